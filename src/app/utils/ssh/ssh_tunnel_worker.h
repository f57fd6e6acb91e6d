#pragma once

#include "utils/ssh/ssh_authentication.h"
#include "utils/ssh/ssh_forwarding.h"
#include "utils/ssh/ssh_handles.h"
#include "utils/ssh/ssh_keep_alive.h"
#include "utils/ssh/ssh_tunnel.h"
#include "utils/ssh/unique_fd.h"

#include <libssh/libssh.h>

#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quarrow {

// Runs on the tunnel's I/O thread: one poll loop over the session socket, the listener, the
// forwarded sockets and a wake-up descriptor through which the tunnel's requests arrive.
// Every answer and log line crosses back to the tunnel's thread by a queued call.
class SshTunnel::Worker {
public:
    Worker(SshTunnel *owner, SshTunnelSettings settings);
    ~Worker();
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    void start();
    // Any thread; `addresses` only for Command::Open.
    void post(Command command, quint64 id, std::vector<sockaddr_storage> addresses = {});
    void join();

private:
    using Clock = std::chrono::steady_clock;

    struct Pending {
        Command command;
        quint64 id;
        std::vector<sockaddr_storage> addresses;
    };

    enum class Phase { Idle, TcpConnecting, Handshaking, Authenticating, Ready, Dead };

    void run();
    int addSessionFd(std::vector<pollfd> &fds);
    int pollTimeout() const;
    void takeCommands();
    void reply(quint64 id, Reply r);
    void log(SshTunnel::LogLevel level, const QString &line);
    void noteForwardFailure(const QString &error);
    QString serverName() const;

    void startOpen(quint64 id, std::vector<sockaddr_storage> addresses);
    void connectNextAddress();
    void tcpConnected();
    void tcpConnectTimedOut();
    bool createSession();
    bool configure(ssh_session session, const QByteArray &numericHost);
    void advanceHandshake();
    bool handshake();
    void authenticate();
    void authenticated();
    void failOpen(const QString &error, SshOpenFailure failure, const QString &reason = {}, int systemError = 0);

    void startListening(quint64 id);
    Reply closeListener();
    void pump();
    void sessionLost();
    void keepAlive();
    void closeSession();
    void teardown();

    SshTunnel *m_owner;
    const SshTunnelSettings m_settings;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Pending> m_commands;
    UniqueFd m_wakeFd;
    bool m_stop = false;

    Phase m_phase = Phase::Idle;
    quint64 m_openId = 0;
    std::vector<sockaddr_storage> m_addresses;
    size_t m_nextAddress = 0;
    QString m_lastConnectError;  // for the log
    int m_lastConnectErrno = 0;  // for the failure
    bool m_lastConnectTimedOut = false;
    // Before the session, which counts its packets into it.
    SshKeepAlive m_keepAlive;
    UniqueFd m_tcpFd;
    SshSessionPtr m_session;
    SshEventPtr m_event;
    SshHostKey m_hostKey;
    std::optional<SshHostKey> m_listedKey; // the key known_hosts lists, when it refused the presented one
    Clock::time_point m_deadline; // of the current TCP connect, or of the handshake and authentication
    SshAuthentication m_authentication;

    SshForwarding m_forwarding;
};

} // namespace quarrow
