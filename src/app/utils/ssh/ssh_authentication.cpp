#include "ssh_authentication.h"

#include "utils/ssh/ssh_user_key.h"
#include "utils/ssh/unique_fd.h"

#include <QFile>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace quarrow {

SshAuthentication::SshAuthentication(const SshTunnelSettings &settings, QString serverName, Log log)
    : m_settings(settings),
      m_serverName(std::move(serverName)),
      m_log(std::move(log))
{
}

SshAuthentication::Step SshAuthentication::step(ssh_session session, Clock::time_point deadline)
{
    if (m_settings.authMethod == SshAuthMethod::Key)
        return withKey(session, deadline);
    return withPassword(session);
}

void SshAuthentication::finish()
{
    m_agentWatch.stop();
    m_userKey.reset();
}

SshAuthentication::Step SshAuthentication::failed(QString error, SshOpenFailure failure, QString reason) const
{
    return Step{
        .state = Step::State::Failed, .error = std::move(error), .failure = failure, .reason = std::move(reason)};
}

SshAuthentication::Step SshAuthentication::withPassword(ssh_session s)
{
    // The only place the password leaves this process, after the host key passed.
    const QByteArray password = m_settings.password.toUtf8();
    const int rc = ssh_userauth_password(s, nullptr, password.constData());
    if (rc == SSH_AUTH_SUCCESS)
        return Step{.state = Step::State::Authenticated};
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
        return failed(QStringLiteral("SSH authentication of %1 at %2 failed: password refused")
                          .arg(m_settings.username, m_serverName),
                      SshOpenFailure::LoginRefused);
    }
    if (rc == SSH_AUTH_ERROR) {
        const QString reason = QString::fromUtf8(ssh_get_error(s));
        return failed(QStringLiteral("SSH authentication at %1 failed: %2").arg(m_serverName, reason),
                      SshOpenFailure::Handshake, reason);
    }
    return Step{};
}

// One step of key authentication: the agent's identities while there is an agent that
// serves, then the key file. The file is read only when the agent did not do.
SshAuthentication::Step SshAuthentication::withKey(ssh_session s, Clock::time_point deadline)
{
    if (m_keyStep == KeyStep::Start) {
        m_keyStep = KeyStep::KeyFile;
        if (m_settings.agentSocket.isEmpty())
            m_agentProblem = QStringLiteral("no SSH agent runs (SSH_AUTH_SOCK is not set)");
        else if (connectAgent(s, deadline))
            m_keyStep = KeyStep::Agent;
    }
    Step step;
    if (m_keyStep == KeyStep::Agent && !withAgent(s, step))
        return step;
    if (!m_userKey && !loadUserKey(step))
        return step;
    const int rc = ssh_userauth_publickey(s, nullptr, m_userKey.get());
    if (rc == SSH_AUTH_AGAIN)
        return Step{};
    if (rc == SSH_AUTH_SUCCESS)
        return Step{.state = Step::State::Authenticated};
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
        return failed(QStringLiteral("SSH login refused: the server did not accept the key %1 for %2 at %3")
                          .arg(m_settings.privateKeyShown, m_settings.username, m_serverName),
                      SshOpenFailure::KeyRefused);
    }
    const QString reason = sshErrorText(s, QStringLiteral("no answer"));
    return failed(QStringLiteral("SSH authentication at %1 failed: %2").arg(m_serverName, reason),
                  SshOpenFailure::Handshake, reason);
}

// One step with the agent's identities. True when the key file is to be tried now; false when
// `step` tells that the attempt ended (authenticated or failed) or waits for the agent or the
// server.
bool SshAuthentication::withAgent(ssh_session s, Step &step)
{
    const int rc = ssh_userauth_agent(s, nullptr);
    if (rc == SSH_AUTH_AGAIN)
        return false;
    const bool silent = m_agentWatch.stop();
    if (rc == SSH_AUTH_SUCCESS) {
        step = Step{.state = Step::State::Authenticated};
        return false;
    }
    if (silent) {
        m_agentProblem = QStringLiteral("the SSH agent did not answer within %1 ms")
                             .arg(m_settings.handshakeTimeout.count());
    } else if (rc == SSH_AUTH_ERROR) {
        m_agentProblem = QStringLiteral("the SSH agent failed: %1")
                             .arg(sshErrorText(s, QStringLiteral("no answer")));
    } else {
        m_agentProblem = QStringLiteral("the SSH agent holds no key that the server accepts");
    }
    m_keyStep = KeyStep::KeyFile;
    if (!ssh_is_connected(s) || silent) {
        step = failed(QStringLiteral("SSH authentication at %1 failed: %2").arg(m_serverName, m_agentProblem),
                      silent ? SshOpenFailure::AgentUnusable : SshOpenFailure::Handshake, m_agentProblem);
        return false;
    }
    if (!m_settings.privateKeyFile.isEmpty())
        m_log(QStringLiteral("SSH agent not used: %1; trying the key file").arg(m_agentProblem));
    return true;
}

// Reads the chosen key file into m_userKey. False, with `step` failed, when there is none or it
// cannot be used.
bool SshAuthentication::loadUserKey(Step &step)
{
    if (m_settings.privateKeyFile.isEmpty()) {
        step = failed(QStringLiteral("SSH authentication at %1 failed: no key file is chosen and %2")
                          .arg(m_serverName, m_agentProblem),
                      SshOpenFailure::AgentUnusable, m_agentProblem);
        return false;
    }
    SshUserKey::Loaded loaded =
        SshUserKey::load(m_settings.privateKeyFile, m_settings.privateKeyShown, m_settings.keyPassphrase);
    if (loaded.readableByOthers) {
        m_log(QStringLiteral("SSH key file %1 is readable by other users; OpenSSH refuses such a key "
                             "(chmod 600 makes it private)")
                  .arg(m_settings.privateKeyShown));
    }
    if (!loaded.key) {
        step = failed(loaded.error, loaded.failure);
        return false;
    }
    m_userKey = std::move(loaded.key);
    return true;
}

// The agent's socket, connected here so that its descriptor can be shut down at the deadline.
bool SshAuthentication::connectAgent(ssh_session session, Clock::time_point deadline)
{
    const QByteArray path = QFile::encodeName(m_settings.agentSocket);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path) {
        m_agentProblem = QStringLiteral("the SSH agent is unreachable: its socket path is too long");
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        m_agentProblem = QStringLiteral("the SSH agent is unreachable: %1").arg(errnoText(errno));
        return false;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    const int raw = fd.get();
    if (ssh_set_agent_socket(session, raw) != SSH_OK) {
        m_agentProblem = QStringLiteral("the SSH agent is unreachable: %1")
                             .arg(sshErrorText(session, QStringLiteral("libssh refused its socket")));
        return false;
    }
    // The session owns the descriptor from here and closes it when it is freed.
    fd.release();
    m_agentWatch.start(raw, deadline);
    return true;
}

void SshAuthentication::AgentWatch::start(int fd, Clock::time_point deadline)
{
    stop();
    m_cancelled = false;
    m_fired = false;
    m_thread = std::thread([this, fd, deadline] {
        std::unique_lock lock(m_mutex);
        if (!m_wake.wait_until(lock, deadline, [this] { return m_cancelled; })) {
            m_fired = true;
            ::shutdown(fd, SHUT_RDWR);
        }
    });
}

bool SshAuthentication::AgentWatch::stop()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    return m_fired;
}

} // namespace quarrow
