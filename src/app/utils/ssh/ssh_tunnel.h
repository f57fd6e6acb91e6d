#pragma once

#include "quarrow_export.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace quarrow {

struct SshHostKey {
    QString type;        // e.g. "ssh-ed25519"
    QString fingerprint; // "SHA256:…", as ssh-keygen -l -E sha256 prints it
    bool operator==(const SshHostKey &) const = default;
};

// Why an SSH session could not be opened, in the steps the user knows.
enum class SshOpenFailure {
    None,
    Unreachable,       // no TCP connection: refused, no route
    HostNotFound,      // the name of the SSH server resolves to no address
    ConnectTimedOut,   // the TCP connect did not complete within its limit
    HandshakeTimedOut, // key exchange and authentication did not complete within their limit
    HostKeyChanged,    // the presented key differs from the recorded one; no password was sent
    LoginRefused,      // the server refused the user name and password
    Handshake,         // the server closed before authentication, or speaks no SSH
    // Key authentication; nothing was sent to the server for the key file in question.
    KeyFileNotFound,     // the chosen key file does not exist
    KeyFileUnreadable,   // it exists but cannot be read
    KeyFormat,           // not a private key that libssh reads (public key, garbage, too large)
    KeyPassphraseNeeded, // encrypted, and no passphrase was given
    KeyPassphraseWrong,  // encrypted, and the passphrase does not open it
    AgentUnusable,       // no key file chosen, and the agent is unreachable, silent or has no accepted key
    KeyRefused,          // the server did not accept the key (nor any of the agent's)
};

// How the session authenticates.
enum class SshAuthMethod {
    Password,
    Key, // the agent's identities first, when there is an agent, then the key file
};

struct SshTunnelSettings {
    static constexpr quint16 standardSshPort = 22;
    static constexpr quint16 standardPostgresPort = 5432;
    // A peer that drops packets would otherwise hold the TCP connect for the system's SYN
    // retries, about two minutes.
    static constexpr std::chrono::seconds defaultConnectTimeout{15};
    // The SSH handshake has no limit of its own elsewhere; the database's connect limit serves.
    static constexpr std::chrono::seconds defaultHandshakeTimeout{15};
    // The interval that the session's keep-alive requests promise once authenticated.
    static constexpr std::chrono::seconds defaultKeepAliveInterval{10};

    QString sshHost;
    quint16 sshPort = standardSshPort;
    QString username;
    QString password;
    SshAuthMethod authMethod = SshAuthMethod::Password;
    QString privateKeyFile;  // the path to open, "~" expanded; empty: none chosen
    QString privateKeyShown; // the path as the user chose it, which the texts name
    QString keyPassphrase;   // empty: none given
    QString agentSocket;     // the ssh-agent's socket; empty: no agent
    // OpenSSH's files whose listed host keys are trusted, and a key that differs refused.
    QStringList knownHostsFiles;
    QString targetHost; // as the SSH server sees it
    quint16 targetPort = standardPostgresPort;
    std::optional<SshHostKey> knownKey; // the key recorded for sshHost:sshPort, if any
    std::chrono::milliseconds connectTimeout = defaultConnectTimeout; // host lookup, and the TCP connect to each address
    std::chrono::milliseconds handshakeTimeout = defaultHandshakeTimeout; // key exchange and authentication together
    std::chrono::milliseconds keepAliveInterval = defaultKeepAliveInterval;
    // A keep-alive not answered within keepAliveWait is a miss; another follows at once, and
    // after keepAliveMisses in a row the server counts as gone. Data sent that nothing answers
    // for keepAliveWait starts the probes early, so a request into a dead link fails in about
    // (1 + keepAliveMisses) x keepAliveWait, an idle session within one interval more.
    std::chrono::milliseconds keepAliveWait{2000};
    int keepAliveMisses = 3;
};

struct SshOpenResult {
    bool ok = false;
    QString error{};
    SshHostKey hostKey{}; // the key the server presented (when the key exchange got that far)
    SshOpenFailure failure = SshOpenFailure::None;
    int systemError = 0; // Unreachable: the errno value of the last TCP connect, when it gave one
    QString reason{};    // otherwise the server's, libssh's or our own words for the failure, if any
    // HostKeyChanged by known_hosts: the key listed there, to compare.
    std::optional<SshHostKey> listedKey{};
};

struct SshListenResult {
    quint16 port = 0; // 0: failed
    QString error{};
};

// One SSH session with its loopback listener and forwarding channels. Everything that
// touches libssh or the sockets runs on one I/O thread that this object starts and ends
// (libssh sessions are not thread-safe); requests and results cross by queued calls, so the
// caller's thread never waits on the network. Destroying it closes whatever is still open
// and joins the thread.
class QUARROW_EXPORT SshTunnel : public QObject {
    Q_OBJECT
public:
    explicit SshTunnel(SshTunnelSettings settings, QObject *parent = nullptr);
    ~SshTunnel() override;

    // TCP connect, key exchange, host-key check, password authentication.
    QCoro::Task<SshOpenResult> open();
    // Starts listening on 127.0.0.1 with a port the system picks, and forwarding.
    QCoro::Task<SshListenResult> listen();
    // Both give an error text, empty on success.
    QCoro::Task<QString> closeListener();
    // Closes every channel and the session, and ends the I/O thread.
    QCoro::Task<QString> close();

    // The error of the latest forwarding channel that the SSH server refused, if any. Set on
    // the I/O thread before the refused socket is closed, so whoever sees that socket end can
    // read it.
    std::optional<QString> forwardFailure() const;
    // The session ended because the SSH server stopped answering its keep-alives. Set on the
    // I/O thread before the forwarded sockets are closed.
    bool stoppedAnswering() const { return m_stoppedAnswering.load(); }

    // Emits now the log lines that the I/O thread wrote and the loop has not delivered yet:
    // a step that finished without a turn of the loop tells what the tunnel said before it.
    void deliverLogLines();

    // Algorithm lists as offered to the server (names libssh lacks are left out).
    struct Algorithms {
        QString kex, hostKeys, ciphers, macs;
        QStringList leftOut;
    };
    static const Algorithms &algorithms();

    enum class LogLevel { Info, Warning };
    Q_ENUM(LogLevel)

Q_SIGNALS:
    // Diagnostic lines of the forwarding, emitted on this object's thread.
    void logLine(quarrow::SshTunnel::LogLevel level, const QString &message);
    void replied(quint64 id);

private:
    enum class Command { Open, Listen, CloseListener, Close };
    // The I/O thread's answer to one request.
    struct Reply {
        bool ok = false;
        QString error{};
        SshHostKey hostKey{}; // Open: the key the server presented, as far as it got
        quint16 port = 0;   // Listen: the loopback port
        SshOpenFailure openFailure = SshOpenFailure::None; // Open
        int systemError = 0;                           // Open: the TCP connect's errno value
        QString reason{};                              // Open: the server's, libssh's or our words
        std::optional<SshHostKey> listedKey{};         // Open: refused by known_hosts
        static Reply failure(QString message) { return {.ok = false, .error = std::move(message)}; }
    };
    QCoro::Task<Reply> request(Command command);
    void deliver(quint64 id, Reply reply);

    class Worker; // ssh_tunnel_worker.h
    std::unique_ptr<Worker> m_worker;
    SshTunnelSettings m_settings;
    QHash<quint64, Reply> m_replies;
    mutable std::mutex m_forwardMutex;
    std::optional<QString> m_forwardFailure; // guarded by m_forwardMutex
    std::mutex m_logMutex;
    QList<std::pair<LogLevel, QString>> m_pendingLog; // guarded by m_logMutex
    std::atomic<bool> m_stoppedAnswering{false};
    quint64 m_nextId = 1;
    bool m_closed = false;
};

} // namespace quarrow
