#pragma once

#include "quarrow_export.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace quarrow {

struct SshHostKey {
    QString type;        // e.g. "ssh-ed25519"
    QString fingerprint; // "SHA256:…", as ssh-keygen -l -E sha256 prints it
    bool operator==(const SshHostKey &) const = default;
};

struct SshTunnelSettings {
    QString sshHost;
    quint16 sshPort = 22;
    QString username;
    QString password;
    QString targetHost; // as the SSH server sees it
    quint16 targetPort = 5432;
    std::optional<SshHostKey> knownKey; // the key recorded for sshHost:sshPort, if any
    std::chrono::milliseconds handshakeTimeout{15000}; // key exchange and authentication together
    std::chrono::milliseconds keepAliveInterval{10000};
};

struct SshOpenResult {
    bool ok = false;
    QString error;
    SshHostKey hostKey; // the key the server presented (when the key exchange got that far)
};

struct SshListenResult {
    quint16 port = 0; // 0: failed
    QString error;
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

    // Algorithm lists as offered to the server (names libssh lacks are left out).
    struct Algorithms {
        QString kex, hostKeys, ciphers, macs;
        QStringList leftOut;
    };
    static const Algorithms &algorithms();

Q_SIGNALS:
    // Diagnostic lines of the forwarding, emitted on this object's thread.
    void logLine(const QString &message);
    void replied(quint64 id);

private:
    struct Reply {
        bool ok = false;
        QString error;
        SshHostKey hostKey;
        quint16 port = 0;
    };
    QCoro::Task<Reply> request(int command);
    void deliver(quint64 id, Reply reply);

    class Worker;
    std::unique_ptr<Worker> m_worker;
    SshTunnelSettings m_settings;
    QHash<quint64, Reply> m_replies;
    quint64 m_nextId = 1;
    bool m_closed = false;
};

} // namespace quarrow
