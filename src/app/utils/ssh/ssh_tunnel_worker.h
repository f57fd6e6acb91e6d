#pragma once

#include "utils/ssh/ssh_forwarding.h"
#include "utils/ssh/ssh_handles.h"
#include "utils/ssh/ssh_tunnel.h"
#include "utils/ssh/unique_fd.h"

#include <libssh/libssh.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
    void authenticateWithKey();
    bool authenticateWithAgent();
    bool loadUserKey();
    bool connectAgent();
    void authenticated();
    void failOpen(const QString &error, SshOpenFailure failure, const QString &reason = {}, int systemError = 0);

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
    QString m_lastConnectError;  // for the log
    int m_lastConnectErrno = 0;  // for the failure
    bool m_lastConnectTimedOut = false;
    UniqueFd m_tcpFd;
    SshSessionPtr m_session;
    SshEventPtr m_event;
    ssh_counter_struct m_counter{};
    SshHostKey m_hostKey;
    std::optional<SshHostKey> m_listedKey; // the key known_hosts lists, when it refused the presented one
    Clock::time_point m_deadline; // of the current TCP connect, or of the handshake and authentication
    Clock::time_point m_nextKeepAlive;
    // What the server was last heard with, and the keep-alive that waits for its answer.
    uint64_t m_heardPackets = 0;
    uint64_t m_sentWhenHeard = 0;
    Clock::time_point m_lastHeard;
    std::optional<Clock::time_point> m_probeSent;
    int m_misses = 0;

    // Key authentication: the agent's identities, then the key file.
    enum class KeyStep { Start, Agent, KeyFile };
    KeyStep m_keyStep = KeyStep::Start;
    SshKeyPtr m_userKey;
    QString m_agentProblem; // why the agent did not authenticate, for the log and the failure

    // libssh talks to the agent with blocking reads and no limit of its own: an agent that
    // accepts and never answers would hold the I/O thread. At the handshake's deadline this
    // shuts the agent's socket down, which ends libssh's read.
    class AgentWatch {
    public:
        ~AgentWatch() { stop(); }
        void start(int fd, Clock::time_point deadline);
        bool stop(); // true when the deadline had passed
    private:
        std::thread m_thread;
        std::mutex m_mutex;
        std::condition_variable m_wake;
        bool m_cancelled = false;
        std::atomic<bool> m_fired{false};
    };
    AgentWatch m_agentWatch;

    SshForwarding m_forwarding;
};

} // namespace quarrow
