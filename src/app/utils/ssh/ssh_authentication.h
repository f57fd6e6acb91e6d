#pragma once

#include "utils/ssh/ssh_handles.h"
#include "utils/ssh/ssh_tunnel.h"

#include <libssh/libssh.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quarrow {

// The login, once the host key passed: the password, or the agent's identities and then the key
// file. Runs on the tunnel's I/O thread, one non-blocking step per round of its poll loop, on
// the session that the worker owns.
class SshAuthentication {
public:
    using Clock = std::chrono::steady_clock;
    using Log = std::function<void(const QString &warning)>;

    struct Step {
        enum class State { Waiting, Authenticated, Failed };
        State state = State::Waiting;
        // When it failed: the log line, why, and the server's, libssh's or our own words.
        QString error{};
        SshOpenFailure failure = SshOpenFailure::None;
        QString reason{};
    };

    // `settings` must outlive this; `serverName` is how the texts name the SSH server.
    SshAuthentication(const SshTunnelSettings &settings, QString serverName, Log log);
    SshAuthentication(const SshAuthentication &) = delete;
    SshAuthentication &operator=(const SshAuthentication &) = delete;

    // `deadline` also ends an agent that stops answering.
    Step step(ssh_session session, Clock::time_point deadline);
    // Drops the key and ends the agent's watch; before the session is freed, since freeing it
    // closes the agent's socket.
    void finish();

private:
    Step withPassword(ssh_session session);
    Step withKey(ssh_session session, Clock::time_point deadline);
    bool withAgent(ssh_session session, Step &step);
    bool loadUserKey(Step &step);
    bool connectAgent(ssh_session session, Clock::time_point deadline);
    Step failed(QString error, SshOpenFailure failure, QString reason = {}) const;

    const SshTunnelSettings &m_settings;
    const QString m_serverName;
    const Log m_log;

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
};

} // namespace quarrow
