#include "ssh_forwarding.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace quarrow {

namespace {

// Receive window of every forwarding channel. libssh 0.10 opens a direct-tcpip channel with
// a fixed initial window of 64000 bytes and a maximum packet of 32768 (its open call takes
// no sizes, and the call that does is internal); a read that asks for more than the window
// announces grows it by a WINDOW_ADJUST, so the first read after the open widens it to
// channelWindow before the database has answered, and later reads keep it there.
constexpr uint32_t channelWindow = 2097152;
// Once half the window has been read, the next read asks for all of it again: the server
// never waits for window space while the socket keeps up.
constexpr uint64_t windowRegrowAfter = channelWindow / 2;
// Channel data moved to one socket in one pass of the poll loop, so that one busy forward
// leaves the session and the other forwards their turn.
constexpr size_t channelBytesPerPass = 4 * size_t(channelWindow);
// One read from a loopback socket; the channel takes it in pieces as the peer's window allows.
constexpr size_t localReadChunk = 256 * 1024;
// The database client connects once, and once more for each cancel request.
constexpr int listenBacklog = 16;
// What the SSH server is told about the originator of every forwarding channel.
constexpr char originatorHost[] = "localhost";
constexpr int originatorPort = 0;

} // namespace

struct SshForwarding::Forward {
    UniqueFd fd;
    SshChannelPtr channel;
    bool open = false;                       // the server confirmed the channel
    std::vector<char> toLocal;               // channel data is read here; [toLocalPos, toLocalEnd)
    size_t toLocalPos = 0;                   // still waits for the socket
    size_t toLocalEnd = 0;
    std::vector<char> toChannel;             // read from the socket, not yet taken by the channel
    size_t toChannelPos = 0;
    uint64_t readSinceGrow = channelWindow;  // forces the first read to widen the window
    bool localEof = false, eofSent = false;
    bool channelEof = false, localShut = false;
    bool done = false;
};

SshForwarding::SshForwarding(QString targetHost, quint16 targetPort, Log log)
    : m_targetHost(std::move(targetHost)), m_targetPort(targetPort), m_log(std::move(log)), m_localChunk(localReadChunk)
{
}

SshForwarding::~SshForwarding() { releaseForwards(); }

SshForwarding::Listening SshForwarding::listen()
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0
        || ::listen(fd.get(), listenBacklog) < 0 || ::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&addr), &len) < 0) {
        return {.error = QStringLiteral("Could not listen on 127.0.0.1: %1").arg(errnoText(errno))};
    }
    m_listenFd = std::move(fd);
    return {.port = ntohs(addr.sin_port)};
}

QString SshForwarding::closeListener()
{
    if (m_listenFd.reset() < 0)
        return errnoText(errno);
    return {};
}

void SshForwarding::addPollFds(std::vector<pollfd> &fds)
{
    m_listenIndex = m_listenFd ? int(fds.size()) : -1;
    if (m_listenFd)
        fds.push_back({m_listenFd.get(), POLLIN, 0});
    m_firstForwardIndex = fds.size();
    for (const Forward &f : m_forwards)
        fds.push_back({f.fd.get(), pollEvents(f), 0});
}

short SshForwarding::pollEvents(const Forward &f)
{
    if (!f.open)
        return 0;
    short events = 0;
    if (f.toChannelPos >= f.toChannel.size() && !f.localEof)
        events |= POLLIN;
    if (f.toLocalPos < f.toLocalEnd)
        events |= POLLOUT;
    return events;
}

void SshForwarding::afterPoll(const std::vector<pollfd> &fds, ssh_session session)
{
    if (m_listenIndex >= 0 && size_t(m_listenIndex) < fds.size() && (fds[m_listenIndex].revents & POLLIN) && m_listenFd)
        acceptAll(session);
    // The list may have changed since the round began (new sockets, a lost session): a
    // forward gets the events of its own descriptor only.
    size_t i = m_firstForwardIndex;
    for (Forward &f : m_forwards) {
        const short revents = i < fds.size() && fds[i].fd == f.fd.get() ? fds[i].revents : 0;
        ++i;
        service(f, revents, session);
    }
    reap();
}

bool SshForwarding::waitsOnSession() const
{
    return std::any_of(m_forwards.begin(), m_forwards.end(),
                       [](const Forward &f) { return !f.open || f.toChannelPos < f.toChannel.size(); });
}

void SshForwarding::acceptAll(ssh_session session)
{
    for (;;) {
        UniqueFd fd(::accept4(m_listenFd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd)
            return;
        m_log(QStringLiteral("New local connection, forwarding to %1:%2...").arg(m_targetHost).arg(m_targetPort));
        if (!session)
            continue; // no session to forward over: the socket is dropped
        const int one = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Forward &f = m_forwards.emplace_back();
        f.fd = std::move(fd);
        f.channel.reset(ssh_channel_new(session));
        if (!f.channel) {
            m_log(QStringLiteral("Port forward failed: %1").arg(sshErrorText(session, QStringLiteral("SSH session is closed"))));
            f.done = true;
        }
    }
}

void SshForwarding::service(Forward &f, short revents, ssh_session session)
{
    if (f.done)
        return;
    if (!f.channel || !session || !confirmChannel(f, session)) {
        f.done = true;
        return;
    }
    if (!f.open)
        return;
    if (revents & (POLLERR | POLLNVAL)) {
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(f.fd.get(), SOL_SOCKET, SO_ERROR, &error, &len);
        localFailed(QStringLiteral("Tunnel read error: %1"), error ? error : EPIPE);
        f.done = true;
        return;
    }
    if (!channelToLocal(f, session) || !localToChannel(f, session)) {
        f.done = true;
        return;
    }
    if (f.localShut && f.eofSent)
        f.done = true;
    else if (ssh_channel_is_closed(f.channel.get()) && f.toLocalPos >= f.toLocalEnd && f.localShut)
        f.done = true;
}

// Opens the channel, or goes on waiting for the server's answer; false when it refused.
bool SshForwarding::confirmChannel(Forward &f, ssh_session session)
{
    if (f.open)
        return true;
    const QByteArray host = m_targetHost.toUtf8();
    const int rc = ssh_channel_open_forward(f.channel.get(), host.constData(), m_targetPort, originatorHost, originatorPort);
    if (rc == SSH_AGAIN)
        return true;
    if (rc != SSH_OK) {
        m_log(QStringLiteral("Port forward failed: %1").arg(sshErrorText(session, QStringLiteral("channel refused"))));
        return false;
    }
    f.open = true;
    return true;
}

// A client that closes or resets its own connection ends the forward; that is its
// choice, not a failure of the tunnel, so only other socket errors are logged.
void SshForwarding::localFailed(const QString &line, int error)
{
    if (error != EPIPE && error != ECONNRESET)
        m_log(line.arg(errnoText(error)));
}

// Flushes what the socket would not take, then moves channel data to the socket.
bool SshForwarding::channelToLocal(Forward &f, ssh_session session)
{
    if (!flushLocal(f))
        return false;
    if (f.toLocal.empty())
        f.toLocal.resize(channelWindow);
    size_t moved = 0;
    while (f.toLocalPos >= f.toLocalEnd && !f.channelEof && moved < channelBytesPerPass) {
        bool more = false;
        if (!readChannel(f, session, moved, more))
            return false;
        if (!more)
            break;
    }
    if (f.channelEof && f.toLocalPos >= f.toLocalEnd && !f.localShut) {
        ::shutdown(f.fd.get(), SHUT_WR);
        f.localShut = true;
    }
    return true;
}

// One read from the channel, handed on to the socket; `more` when another read may follow.
bool SshForwarding::readChannel(Forward &f, ssh_session session, size_t &moved, bool &more)
{
    // Reading all that is buffered keeps libssh from shifting a large remainder to the
    // front of its buffer after every read.
    const int available = ssh_channel_poll(f.channel.get(), 0);
    const bool grow = f.readSinceGrow >= windowRegrowAfter;
    if (available == 0 && !grow)
        return true;
    const uint32_t count = grow ? channelWindow : uint32_t(std::clamp<int>(available, 1, int(channelWindow)));
    const int n = ssh_channel_read_timeout(f.channel.get(), f.toLocal.data(), count, 0, 0);
    if (grow)
        f.readSinceGrow = 0;
    if (n == SSH_ERROR) {
        m_log(QStringLiteral("Tunnel read error: %1").arg(sshErrorText(session, QStringLiteral("channel read failed"))));
        return false;
    }
    if (n <= 0) {
        if (ssh_channel_is_eof(f.channel.get()) || ssh_channel_is_closed(f.channel.get()))
            f.channelEof = true;
        return true;
    }
    f.readSinceGrow += uint64_t(n);
    moved += size_t(n);
    f.toLocalPos = 0;
    f.toLocalEnd = size_t(n);
    more = true;
    return flushLocal(f);
}

bool SshForwarding::flushLocal(Forward &f)
{
    while (f.toLocalPos < f.toLocalEnd) {
        const ssize_t sent = ::send(f.fd.get(), f.toLocal.data() + f.toLocalPos, f.toLocalEnd - f.toLocalPos,
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            localFailed(QStringLiteral("Tunnel read error: %1"), errno);
            return false;
        }
        f.toLocalPos += size_t(sent);
    }
    f.toLocalPos = f.toLocalEnd = 0;
    return true;
}

// Hands pending socket data to the channel (it may take only part: the peer's window),
// then reads more from the socket; the socket's end becomes the channel's EOF.
bool SshForwarding::localToChannel(Forward &f, ssh_session session)
{
    if (!flushChannel(f, session))
        return false;
    while (f.toChannelPos >= f.toChannel.size() && !f.localEof && !f.eofSent) {
        if (ssh_channel_is_closed(f.channel.get())) {
            f.localEof = true;
            break;
        }
        const ssize_t n = ::recv(f.fd.get(), m_localChunk.data(), m_localChunk.size(), MSG_DONTWAIT);
        if (n == 0) {
            f.localEof = true;
            break;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                break;
            localFailed(QStringLiteral("Tunnel write error: %1"), errno);
            return false;
        }
        f.toChannel.assign(m_localChunk.data(), m_localChunk.data() + n);
        f.toChannelPos = 0;
        if (!flushChannel(f, session))
            return false;
    }
    if (f.localEof && f.toChannelPos >= f.toChannel.size() && !f.eofSent) {
        if (!ssh_channel_is_closed(f.channel.get()))
            ssh_channel_send_eof(f.channel.get());
        f.eofSent = true;
    }
    return true;
}

bool SshForwarding::flushChannel(Forward &f, ssh_session session)
{
    while (f.toChannelPos < f.toChannel.size()) {
        if (ssh_channel_is_closed(f.channel.get())) {
            m_log(QStringLiteral("Tunnel write error: %1").arg(QStringLiteral("channel closed by the SSH server")));
            return false;
        }
        const uint32_t len = uint32_t(f.toChannel.size() - f.toChannelPos);
        const int n = ssh_channel_write(f.channel.get(), f.toChannel.data() + f.toChannelPos, len);
        if (n == SSH_ERROR) {
            m_log(QStringLiteral("Tunnel write error: %1").arg(sshErrorText(session, QStringLiteral("channel write failed"))));
            return false;
        }
        if (n <= 0)
            return true; // the peer's window is full; retried when it grows
        f.toChannelPos += size_t(n);
    }
    f.toChannel.clear();
    f.toChannelPos = 0;
    return true;
}

void SshForwarding::sessionLost(const QString &error)
{
    for (Forward &f : m_forwards) {
        if (f.done)
            continue;
        if (f.open)
            m_log(QStringLiteral("Tunnel read error: %1").arg(error));
        else
            m_log(QStringLiteral("Port forward failed: %1").arg(error));
        f.done = true;
    }
    reap();
}

void SshForwarding::reap()
{
    for (auto it = m_forwards.begin(); it != m_forwards.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        release(*it);
        it = m_forwards.erase(it);
    }
}

void SshForwarding::releaseForwards()
{
    for (Forward &f : m_forwards)
        release(f);
    m_forwards.clear();
}

void SshForwarding::release(Forward &f)
{
    if (f.channel && f.open && !ssh_channel_is_closed(f.channel.get()))
        ssh_channel_close(f.channel.get());
    f.channel.reset();
    f.fd.reset();
}

} // namespace quarrow
