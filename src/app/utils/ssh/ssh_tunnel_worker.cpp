#include "ssh_tunnel_worker.h"

#include "utils/ssh/ssh_host_key_check.h"

#include <QPointer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>

namespace quarrow {

namespace {

using namespace std::chrono_literals;

// Channels waiting for the server's confirmation, and sends held back by the peer's window,
// make progress when the session socket turns readable; this bounded wait only guards
// against a missed edge.
constexpr auto pendingChannelRecheck = 50ms;
// Longest single wait of the poll loop, however far the next deadline: keeps the count of
// milliseconds well inside poll's int; the loop then simply waits again.
constexpr auto longestPollWait = 60000ms;
// After a poll failure other than EINTR (a shortage that may pass), so that a lasting one
// does not spin a core while requests must still be answered.
constexpr auto pollRetryPause = 10ms;
// Passes of libssh's packet handling per round of the poll loop: enough to drain what a busy
// session socket holds, few enough that the forwarded sockets are served in between.
constexpr int packetPassesPerRound = 256;
// The known_hosts files of libssh stay out of it: the host keys this system trusts live in
// its preference store.
constexpr char noKnownHostsFile[] = "/dev/null";

} // namespace

SshTunnel::Worker::Worker(SshTunnel *owner, SshTunnelSettings settings)
    : m_owner(owner),
      m_settings(std::move(settings)),
      m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_keepAlive(m_settings),
      m_authentication(m_settings, serverName(),
                       [this](const QString &warning) { log(SshTunnel::LogLevel::Warning, warning); }),
      m_forwarding(m_settings.targetHost, m_settings.targetPort, [this](const SshForwarding::LogLine &line) {
          if (line.kind == SshForwarding::LogLine::Kind::PortForwardFailed)
              noteForwardFailure(line.error);
          log(line.kind == SshForwarding::LogLine::Kind::NewConnection ? SshTunnel::LogLevel::Info
                                                                         : SshTunnel::LogLevel::Warning,
              line.text);
      })
{
}

SshTunnel::Worker::~Worker()
{
    if (m_thread.joinable()) {
        post(Command::Close, 0);
        m_thread.join();
    }
}

void SshTunnel::Worker::start()
{
    m_thread = std::thread([this] { run(); });
    pthread_setname_np(m_thread.native_handle(), "quarrow-ssh");
}

void SshTunnel::Worker::post(Command command, quint64 id, std::vector<sockaddr_storage> addresses)
{
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back({command, id, std::move(addresses)});
    }
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wakeFd.get(), &one, sizeof one);
}

void SshTunnel::Worker::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void SshTunnel::Worker::run()
{
    std::vector<pollfd> fds;
    while (!m_stop) {
        fds.clear();
        fds.push_back({m_wakeFd.get(), POLLIN, 0});
        const int sshIndex = addSessionFd(fds);
        m_forwarding.addPollFds(fds);

        if (m_phase == Phase::Ready && sshIndex >= 0) {
            // sshd leaves Nagle on for sessions without a terminal: its last partial
            // segment of a reply waits for our ACK, which delayed ACK holds back ~40 ms.
            // Linux clears quick-ACK mode as it sees fit, so it is asked for anew.
            const int one = 1;
            ::setsockopt(fds[sshIndex].fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
        if (::poll(fds.data(), fds.size(), pollTimeout()) < 0) {
            if (errno != EINTR)
                std::this_thread::sleep_for(pollRetryPause);
            continue;
        }

        if (fds[0].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] auto n = ::read(m_wakeFd.get(), &count, sizeof count);
            takeCommands();
            if (m_stop)
                break;
        }
        if (m_phase == Phase::TcpConnecting && sshIndex >= 0 && fds[sshIndex].revents)
            tcpConnected();
        if (m_phase == Phase::TcpConnecting && Clock::now() >= m_deadline)
            tcpConnectTimedOut();
        advanceHandshake();
        if (m_phase == Phase::Ready) {
            // Only a session socket with news has packets to handle: libssh handles every
            // complete packet as it reads, so what it keeps waits for more bytes.
            if (sshIndex >= 0 && fds[sshIndex].revents)
                pump();
            keepAlive();
        }
        m_forwarding.afterPoll(fds, m_phase == Phase::Ready ? m_session.get() : nullptr);
    }
    teardown();
}

int SshTunnel::Worker::addSessionFd(std::vector<pollfd> &fds)
{
    if (m_phase == Phase::TcpConnecting) {
        fds.push_back({m_tcpFd.get(), POLLOUT, 0});
        return int(fds.size()) - 1;
    }
    if (m_session && (m_phase == Phase::Handshaking || m_phase == Phase::Authenticating || m_phase == Phase::Ready)) {
        const socket_t fd = ssh_get_fd(m_session.get());
        if (fd < 0)
            return -1;
        short events = POLLIN;
        // Once authenticated, POLLOUT only while output waits in libssh's buffer. libssh's
        // own poll flags ask for it after every write, so that each write would cost a
        // wake-up of its own; a write that meets its "would block" mark buffers, and then
        // the status shows it.
        const bool writePending = m_phase == Phase::Ready ? (ssh_get_status(m_session.get()) & SSH_WRITE_PENDING) != 0
                                                          : (ssh_get_poll_flags(m_session.get()) & SSH_WRITE_PENDING) != 0;
        if (writePending)
            events |= POLLOUT;
        fds.push_back({fd, events, 0});
        return int(fds.size()) - 1;
    }
    return -1;
}

int SshTunnel::Worker::pollTimeout() const
{
    Clock::time_point next = Clock::time_point::max();
    if (m_phase == Phase::TcpConnecting || m_phase == Phase::Handshaking || m_phase == Phase::Authenticating)
        next = m_deadline;
    if (m_phase == Phase::Ready) {
        next = std::min(next, m_keepAlive.nextCheck());
    }
    if (m_forwarding.waitsOnSession())
        next = std::min(next, Clock::now() + pendingChannelRecheck);
    if (next == Clock::time_point::max())
        return -1;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    // One more millisecond, so that the loop wakes after the deadline rather than just before.
    return int(std::clamp<long long>(ms + 1, 0, longestPollWait.count()));
}

void SshTunnel::Worker::takeCommands()
{
    std::vector<Pending> commands;
    {
        std::lock_guard lock(m_mutex);
        commands.swap(m_commands);
    }
    for (Pending &c : commands) {
        switch (c.command) {
        case Command::Open:
            startOpen(c.id, std::move(c.addresses));
            break;
        case Command::Listen:
            startListening(c.id);
            break;
        case Command::CloseListener:
            reply(c.id, closeListener());
            break;
        case Command::Close:
            teardown();
            if (c.id)
                reply(c.id, Reply{.ok = true});
            m_stop = true;
            break;
        }
    }
}

void SshTunnel::Worker::reply(quint64 id, Reply r)
{
    QPointer<SshTunnel> owner = m_owner;
    QMetaObject::invokeMethod(
        m_owner, [owner, id, r = std::move(r)]() mutable {
            if (owner)
                owner->deliver(id, std::move(r));
        },
        Qt::QueuedConnection);
}

void SshTunnel::Worker::noteForwardFailure(const QString &error)
{
    std::lock_guard lock(m_owner->m_forwardMutex);
    m_owner->m_forwardFailure = error;
}

void SshTunnel::Worker::log(SshTunnel::LogLevel level, const QString &line)
{
    {
        std::lock_guard lock(m_owner->m_logMutex);
        m_owner->m_pendingLog.append({level, line});
    }
    QPointer<SshTunnel> owner = m_owner;
    QMetaObject::invokeMethod(
        m_owner, [owner] {
            if (owner)
                owner->deliverLogLines();
        },
        Qt::QueuedConnection);
}

QString SshTunnel::Worker::serverName() const
{
    return QStringLiteral("%1:%2").arg(m_settings.sshHost).arg(m_settings.sshPort);
}

// ---- opening ----

void SshTunnel::Worker::startOpen(quint64 id, std::vector<sockaddr_storage> addresses)
{
    if (m_phase != Phase::Idle) {
        reply(id, Reply::failure(QStringLiteral("SSH session already opened")));
        return;
    }
    m_openId = id;
    m_addresses = std::move(addresses);
    m_nextAddress = 0;
    m_lastConnectError.clear();
    m_lastConnectErrno = 0;
    m_lastConnectTimedOut = false;
    connectNextAddress();
}

void SshTunnel::Worker::connectNextAddress()
{
    while (m_nextAddress < m_addresses.size()) {
        const sockaddr_storage &addr = m_addresses[m_nextAddress++];
        const socklen_t len = addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        UniqueFd fd(::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd) {
            m_lastConnectErrno = errno;
            m_lastConnectError = errnoText(m_lastConnectErrno);
            continue;
        }
        if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), len) == 0 || errno == EINPROGRESS) {
            m_tcpFd = std::move(fd);
            m_phase = Phase::TcpConnecting;
            m_deadline = Clock::now() + m_settings.connectTimeout;
            return;
        }
        m_lastConnectErrno = errno;
        m_lastConnectError = errnoText(m_lastConnectErrno);
        m_lastConnectTimedOut = false;
    }
    const QString reason = m_lastConnectError.isEmpty() ? QStringLiteral("no address") : m_lastConnectError;
    failOpen(QStringLiteral("Could not connect to SSH server %1: %2").arg(serverName(), reason),
             m_lastConnectTimedOut ? SshOpenFailure::ConnectTimedOut : SshOpenFailure::Unreachable,
             m_lastConnectErrno ? QString() : reason, m_lastConnectErrno);
}

void SshTunnel::Worker::tcpConnectTimedOut()
{
    m_lastConnectError = QStringLiteral("the TCP connect took longer than %1 ms").arg(m_settings.connectTimeout.count());
    m_lastConnectErrno = 0;
    m_lastConnectTimedOut = true;
    m_tcpFd.reset();
    m_phase = Phase::Idle;
    connectNextAddress();
}

void SshTunnel::Worker::tcpConnected()
{
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(m_tcpFd.get(), SOL_SOCKET, SO_ERROR, &error, &len) < 0)
        error = errno;
    if (error == EINPROGRESS || error == EALREADY)
        return;
    if (error != 0) {
        m_lastConnectErrno = error;
        m_lastConnectError = errnoText(error);
        m_lastConnectTimedOut = false;
        m_tcpFd.reset();
        m_phase = Phase::Idle;
        connectNextAddress();
        return;
    }
    const int one = 1;
    ::setsockopt(m_tcpFd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!createSession())
        return;
    m_phase = Phase::Handshaking;
    m_deadline = Clock::now() + m_settings.handshakeTimeout;
}

bool SshTunnel::Worker::createSession()
{
    char numeric[INET6_ADDRSTRLEN] = {};
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    ::getpeername(m_tcpFd.get(), reinterpret_cast<sockaddr *>(&peer), &peerLen);
    if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_addr, numeric, sizeof numeric);
    else
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&peer)->sin_addr, numeric, sizeof numeric);

    m_session.reset(ssh_new());
    if (!m_session || !configure(m_session.get(), QByteArray(numeric))) {
        const QString error = sshErrorText(m_session.get(), QStringLiteral("out of memory"));
        m_session.reset();
        failOpen(QStringLiteral("Could not set up the SSH session: %1").arg(error), SshOpenFailure::Handshake, error);
        return false;
    }
    // libssh uses a socket handed over this way but never closes it: closeSession does,
    // after the session is freed.
    ssh_set_blocking(m_session.get(), 0);
    m_keepAlive.count(m_session.get());
    return true;
}

// The session's options: the offered algorithms, the one authentication method, the user's
// ssh_config and known_hosts files left out, and the connected socket handed over.
bool SshTunnel::Worker::configure(ssh_session s, const QByteArray &numericHost)
{
    const Algorithms &algos = algorithms();
    const int no = 0, yes = 1;
    const unsigned int port = m_settings.sshPort;
    const QByteArray user = m_settings.username.toUtf8();
    const QByteArray kex = algos.kex.toUtf8(), hostKeys = algos.hostKeys.toUtf8();
    const QByteArray ciphers = algos.ciphers.toUtf8(), macs = algos.macs.toUtf8();
    const socket_t fd = m_tcpFd.get();
    const int byKey = m_settings.authMethod == SshAuthMethod::Key ? 1 : 0;
    const int byPassword = byKey ? 0 : 1;
    return ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_HOST, numericHost.constData()) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_PORT, &port) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_USER, user.constData()) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, noKnownHostsFile) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, noKnownHostsFile) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, kex.constData()) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, hostKeys.constData()) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, ciphers.constData()) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, ciphers.constData()) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_HMAC_C_S, macs.constData()) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_HMAC_S_C, macs.constData()) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_COMPRESSION_C_S, "none") == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_COMPRESSION_S_C, "none") == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_PUBKEY_AUTH, &byKey) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_KBDINT_AUTH, &no) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_GSSAPI_AUTH, &no) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_PASSWORD_AUTH, &byPassword) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_NODELAY, &yes) == SSH_OK
        && ssh_options_set(s, SSH_OPTIONS_FD, &fd) == SSH_OK;
}

void SshTunnel::Worker::advanceHandshake()
{
    if (m_phase != Phase::Handshaking && m_phase != Phase::Authenticating)
        return;
    if (m_phase == Phase::Handshaking && !handshake())
        return;
    if (m_phase == Phase::Authenticating) {
        authenticate();
        if (m_phase != Phase::Authenticating)
            return;
    }
    if (Clock::now() >= m_deadline) {
        failOpen(QStringLiteral("SSH server %1 did not complete the handshake and authentication within %2 ms")
                     .arg(serverName())
                     .arg(m_settings.handshakeTimeout.count()),
                 SshOpenFailure::HandshakeTimedOut);
    }
}

// One step of the key exchange, then the host-key check; false once the open has failed.
bool SshTunnel::Worker::handshake()
{
    const int rc = ssh_connect(m_session.get());
    if (rc == SSH_ERROR) {
        const QString reason = QString::fromUtf8(ssh_get_error(m_session.get()));
        failOpen(QStringLiteral("SSH handshake with %1 failed: %2").arg(serverName(), reason), SshOpenFailure::Handshake,
                 reason);
        return false;
    }
    if (rc != SSH_OK)
        return true;
    const SshHostKeyCheck::Outcome check =
        SshHostKeyCheck::run(m_session.get(), m_settings.knownKey, serverName(), m_settings.sshHost.toLower(),
                             m_settings.sshPort, m_settings.knownHostsFiles);
    m_hostKey = check.presented;
    for (const QString &note : check.notes)
        log(SshTunnel::LogLevel::Warning, note);
    if (!check.accepted()) {
        m_listedKey = check.listed;
        failOpen(check.error, check.changed ? SshOpenFailure::HostKeyChanged : SshOpenFailure::Handshake);
        return false;
    }
    m_phase = Phase::Authenticating;
    return true;
}

void SshTunnel::Worker::authenticate()
{
    const SshAuthentication::Step step = m_authentication.step(m_session.get(), m_deadline);
    if (step.state == SshAuthentication::Step::State::Authenticated)
        authenticated();
    else if (step.state == SshAuthentication::Step::State::Failed)
        failOpen(step.error, step.failure, step.reason);
}

void SshTunnel::Worker::authenticated()
{
    m_authentication.finish();
    m_phase = Phase::Ready;
    m_event.reset(ssh_event_new());
    ssh_event_add_session(m_event.get(), m_session.get());
    m_keepAlive.start(Clock::now());
    reply(m_openId, Reply{.ok = true, .hostKey = m_hostKey});
    m_openId = 0;
}

void SshTunnel::Worker::failOpen(const QString &error, SshOpenFailure failure, const QString &reason, int systemError)
{
    closeSession();
    m_phase = Phase::Dead;
    if (m_openId) {
        reply(m_openId, Reply{.ok = false,
                              .error = error,
                              .hostKey = m_hostKey,
                              .openFailure = failure,
                              .systemError = systemError,
                              .reason = reason,
                              .listedKey = m_listedKey});
        m_openId = 0;
    }
}

// ---- the open session ----

void SshTunnel::Worker::startListening(quint64 id)
{
    if (m_phase != Phase::Ready) {
        reply(id, Reply::failure(QStringLiteral("SSH session is not open")));
        return;
    }
    const SshForwarding::Listening listening = m_forwarding.listen();
    reply(id, listening.port ? Reply{.ok = true, .port = listening.port} : Reply::failure(listening.error));
}

SshTunnel::Reply SshTunnel::Worker::closeListener()
{
    const QString error = m_forwarding.closeListener();
    return error.isEmpty() ? Reply{.ok = true} : Reply::failure(error);
}

void SshTunnel::Worker::pump()
{
    // Each pass reads what the session socket holds and runs libssh's packet handling;
    // channel data then waits in the channels' buffers for the forwarding.
    for (int i = 0; i < packetPassesPerRound; ++i) {
        if (ssh_event_dopoll(m_event.get(), 0) != SSH_OK)
            break;
    }
    const int status = ssh_get_status(m_session.get());
    if ((status & (SSH_CLOSED | SSH_CLOSED_ERROR)) || !ssh_is_connected(m_session.get()))
        sessionLost();
}

void SshTunnel::Worker::sessionLost()
{
    m_forwarding.sessionLost(sshErrorText(m_session.get(), QStringLiteral("SSH session closed by the server")));
    closeSession();
    m_phase = Phase::Dead;
}

void SshTunnel::Worker::keepAlive()
{
    if (m_phase != Phase::Ready || m_keepAlive.check(m_session.get(), Clock::now()))
        return;
    m_owner->m_stoppedAnswering = true;
    log(SshTunnel::LogLevel::Warning, QStringLiteral("SSH server %1 stopped answering").arg(serverName()));
    sessionLost();
}

void SshTunnel::Worker::closeSession()
{
    m_authentication.finish(); // before the session closes the agent's socket
    m_forwarding.releaseForwards(); // before the session: freeing the session frees its channels
    if (m_event && m_session)
        ssh_event_remove_session(m_event.get(), m_session.get());
    m_event.reset();
    if (m_session) {
        ssh_disconnect(m_session.get());
        m_session.reset();
    }
    m_tcpFd.reset(); // the session's socket
}

void SshTunnel::Worker::teardown()
{
    closeListener();
    closeSession();
    if (m_openId) {
        reply(m_openId, Reply{.ok = false, .error = QStringLiteral("SSH session closed while opening"), .hostKey = m_hostKey});
        m_openId = 0;
    }
    m_phase = Phase::Dead;
}

} // namespace quarrow
