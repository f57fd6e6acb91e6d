#pragma once

#include "utils/ssh/ssh_forwarding.h"
#include "utils/ssh/ssh_handles.h"
#include "utils/ssh/ssh_tunnel.h"
#include "utils/ssh/unique_fd.h"

#include <libssh/libssh.h>

#include <sys/socket.h>

#include <chrono>
#include <mutex>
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
    void log(const QString &line);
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
    void failOpen(const QString &error, SshOpenFailure failure, const QString &reason = {});

    void startListening(quint64 id);
    Reply closeListener();
    void pump();
    void sessionLost();
    void keepAlive();
    void sendKeepAlive(Clock::time_point now);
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
    QString m_lastConnectError;
    bool m_lastConnectTimedOut = false;
    UniqueFd m_tcpFd;
    SshSessionPtr m_session;
    SshEventPtr m_event;
    ssh_counter_struct m_counter{};
    SshHostKey m_hostKey;
    Clock::time_point m_deadline; // of the current TCP connect, or of the handshake and authentication
    Clock::time_point m_nextKeepAlive;
    // What the server was last heard with, and the keep-alive that waits for its answer.
    uint64_t m_heardPackets = 0;
    uint64_t m_sentWhenHeard = 0;
    Clock::time_point m_lastHeard;
    std::optional<Clock::time_point> m_probeSent;
    int m_misses = 0;

    SshForwarding m_forwarding;
};

} // namespace quarrow
