#include "ssh_forwarding.h"

#include <libssh/callbacks.h>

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
// channelWindow before the database has answered, and a read once half of it has been
// passed on keeps it there. The data callback passes most data on, so only those reads and
// what the socket did not take go through the channel's buffer.
constexpr uint32_t channelWindow = 2097152;
// Once half the window has been passed on, a read asks for all of it again: the server
// never waits for window space while the socket keeps up.
constexpr uint64_t windowRegrowAfter = channelWindow / 2;
// Buffered channel data moved to one socket in one pass of the poll loop, so that one busy
// forward leaves the session and the other forwards their turn.
constexpr size_t channelBytesPerPass = 4 * size_t(channelWindow);
// Most channel data that the data callback gathers before it sends; about what one round of
// the poll loop reads from the session socket.
constexpr uint64_t gatherLimit = 1024 * 1024;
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
    // Hands channel data to the socket as libssh decodes each packet, so the client reads
    // the first rows while later ones are still being decrypted. Set on the channel until
    // release(): a channel that libssh keeps after our close may still receive data.
    ssh_channel_callbacks_struct callbacks{};
    bool callbacksSet = false;
    bool open = false;                       // the server confirmed the channel
    std::vector<char> toLocal;               // channel data from toLocalPos on still waits for the socket
    size_t toLocalPos = 0;
    bool backlog = false;                    // the channel's buffer holds data the socket did not take
    int localError = 0;                      // the socket's errno from a send in the data callback
    std::vector<char> toChannel;             // read from the socket, not yet taken by the channel
    size_t toChannelPos = 0;
    uint64_t readSinceGrow = channelWindow;  // forces the first read to widen the window
    uint64_t answerSent = 0;                 // channel data sent since the socket's last request
    bool localEof = false, eofSent = false;
    bool channelEof = false, localShut = false;
    bool done = false;

    bool localPending() const { return toLocalPos < toLocal.size(); }
};

SshForwarding::SshForwarding(QString targetHost, quint16 targetPort, Log log)
    : m_targetHost(std::move(targetHost)),
      m_targetPort(targetPort),
      m_log(std::move(log)),
      m_localChunk(localReadChunk),
      m_channelChunk(channelWindow)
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
    if (f.localPending() || f.backlog)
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
        const bool polled = i < fds.size() && fds[i].fd == f.fd.get();
        // A socket that this round did not watch for input may hold some all the same.
        const bool mayRead = !polled || !(fds[i].events & POLLIN) || (fds[i].revents & (POLLIN | POLLHUP | POLLERR));
        const short revents = polled ? fds[i].revents : 0;
        ++i;
        service(f, revents, mayRead, session);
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
        m_log({.kind = LogLine::Kind::NewConnection,
               .text = QStringLiteral("New local connection, forwarding to %1:%2...").arg(m_targetHost).arg(m_targetPort)});
        if (!session)
            continue; // no session to forward over: the socket is dropped
        const int one = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Forward &f = m_forwards.emplace_back();
        f.fd = std::move(fd);
        f.channel.reset(ssh_channel_new(session));
        if (!f.channel) {
            portForwardFailed(sshErrorText(session, QStringLiteral("SSH session is closed")));
            f.done = true;
            continue;
        }
        f.callbacks.userdata = &f;
        f.callbacks.channel_data_function = &SshForwarding::channelData;
        ssh_callbacks_init(&f.callbacks);
        f.callbacksSet = ssh_set_channel_callbacks(f.channel.get(), &f.callbacks) == SSH_OK;
        if (!f.callbacksSet) {
            portForwardFailed(sshErrorText(session, QStringLiteral("out of memory")));
            f.done = true;
        }
    }
}

void SshForwarding::service(Forward &f, short revents, bool mayRead, ssh_session session)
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
    if (!channelToLocal(f, session) || !localToChannel(f, session, mayRead)) {
        f.done = true;
        return;
    }
    if (f.localShut && f.eofSent)
        f.done = true;
    else if (ssh_channel_is_closed(f.channel.get()) && !f.localPending() && f.localShut)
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
        portForwardFailed(sshErrorText(session, QStringLiteral("channel refused")));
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
        tunnelError(line.arg(errnoText(error)));
}

void SshForwarding::portForwardFailed(const QString &error)
{
    m_log({.kind = LogLine::Kind::PortForwardFailed, .text = QStringLiteral("Port forward failed: %1").arg(error), .error = error});
}

void SshForwarding::tunnelError(const QString &line) { m_log({.kind = LogLine::Kind::TunnelError, .text = line}); }

// Called by libssh for each data packet with all that the channel's buffer holds; returns how
// much the socket took. What it leaves stays in that buffer, and counts against the window,
// until the socket takes more: that is the back-pressure on the server.
int SshForwarding::channelData(ssh_session, ssh_channel, void *data, uint32_t len, int isStderr, void *userdata)
{
    Forward &f = *static_cast<Forward *>(userdata);
    if (isStderr)
        return 0; // a direct-tcpip channel has no second stream; anything on one stays unread
    if (f.done || f.localError || f.localPending()) {
        f.backlog = true; // keeps the order: older bytes go first
        return 0;
    }
    // Right after a request the answer goes out packet by packet, so that the client reads
    // the first rows while later ones are still being decrypted; the longer the answer, the
    // more is gathered per send, up to what one round of the poll loop reads.
    if (len < std::min<uint64_t>(gatherLimit, f.answerSent / 2)) {
        f.backlog = true; // sent with the next packet, or after the round
        return 0;
    }
    size_t sent = 0;
    while (sent < len) {
        const ssize_t n = ::send(f.fd.get(), static_cast<const char *>(data) + sent, len - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += size_t(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            f.localError = errno; // reported by the next service of the forward
        break;
    }
    f.backlog = sent < len;
    f.readSinceGrow += sent;
    f.answerSent += sent;
    return int(sent);
}

// Flushes what the socket would not take, then moves buffered channel data to the socket.
bool SshForwarding::channelToLocal(Forward &f, ssh_session session)
{
    if (f.localError) {
        localFailed(QStringLiteral("Tunnel read error: %1"), f.localError);
        return false;
    }
    if (!flushLocal(f))
        return false;
    size_t moved = 0;
    while (!f.localPending() && !f.channelEof && moved < channelBytesPerPass) {
        bool more = false;
        if (!readChannel(f, session, moved, more))
            return false;
        if (!more)
            break;
    }
    if (f.channelEof && !f.localPending() && !f.localShut) {
        ::shutdown(f.fd.get(), SHUT_WR);
        f.localShut = true;
    }
    return true;
}

// One read of what the data callback left in the channel's buffer, or the read that widens
// the window again, handed on to the socket; `more` when another read may follow.
bool SshForwarding::readChannel(Forward &f, ssh_session session, size_t &moved, bool &more)
{
    ssh_channel channel = f.channel.get();
    const bool grow = f.readSinceGrow >= windowRegrowAfter;
    if (!f.backlog && !grow) {
        // Nothing buffered: these only look at the channel's state.
        if (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel))
            f.channelEof = true;
        return true;
    }
    // With data buffered, neither call waits for the network. Reading it all keeps libssh
    // from shifting a large remainder to the front of its buffer after every read.
    const int available = f.backlog ? ssh_channel_poll(channel, 0) : 0;
    const uint32_t count = grow ? channelWindow : uint32_t(std::clamp<int>(available, 1, int(channelWindow)));
    const int n = ssh_channel_read_timeout(channel, m_channelChunk.data(), count, 0, 0);
    if (grow)
        f.readSinceGrow = 0;
    if (n == SSH_ERROR) {
        tunnelError(QStringLiteral("Tunnel read error: %1").arg(sshErrorText(session, QStringLiteral("channel read failed"))));
        return false;
    }
    f.backlog = n > 0 && uint32_t(n) == count; // a shorter read emptied the buffer
    if (n <= 0) {
        if (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel))
            f.channelEof = true;
        return true;
    }
    f.readSinceGrow += uint64_t(n);
    moved += size_t(n);
    more = true;
    return sendLocal(f, m_channelChunk.data(), size_t(n));
}

// Sends to the socket; what it does not take now waits in toLocal.
bool SshForwarding::sendLocal(Forward &f, const char *data, size_t size)
{
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(f.fd.get(), data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += size_t(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        localFailed(QStringLiteral("Tunnel read error: %1"), errno);
        return false;
    }
    f.toLocal.assign(data + sent, data + size);
    f.toLocalPos = 0;
    return true;
}

bool SshForwarding::flushLocal(Forward &f)
{
    while (f.localPending()) {
        const ssize_t sent = ::send(f.fd.get(), f.toLocal.data() + f.toLocalPos, f.toLocal.size() - f.toLocalPos,
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            if (errno == EINTR)
                continue;
            localFailed(QStringLiteral("Tunnel read error: %1"), errno);
            return false;
        }
        f.toLocalPos += size_t(sent);
    }
    f.toLocal.clear();
    f.toLocalPos = 0;
    return true;
}

// Hands pending socket data to the channel (it may take only part: the peer's window),
// then reads more from the socket; the socket's end becomes the channel's EOF.
bool SshForwarding::localToChannel(Forward &f, ssh_session session, bool mayRead)
{
    if (!flushChannel(f, session))
        return false;
    while (mayRead && f.toChannelPos >= f.toChannel.size() && !f.localEof && !f.eofSent) {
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
        if (!writeChannel(f, session, m_localChunk.data(), size_t(n)))
            return false;
        f.answerSent = 0;
        if (size_t(n) < m_localChunk.size())
            break; // the socket is drained: no recv just to hear EAGAIN; poll tells of more
    }
    if (f.localEof && f.toChannelPos >= f.toChannel.size() && !f.eofSent) {
        if (!ssh_channel_is_closed(f.channel.get()))
            ssh_channel_send_eof(f.channel.get());
        f.eofSent = true;
    }
    return true;
}

// Hands data to the channel as far as the peer's window allows: the count taken, -1 on error.
qint64 SshForwarding::takeIntoChannel(Forward &f, ssh_session session, const char *data, size_t size)
{
    size_t written = 0;
    while (written < size) {
        if (ssh_channel_is_closed(f.channel.get())) {
            tunnelError(QStringLiteral("Tunnel write error: %1").arg(QStringLiteral("channel closed by the SSH server")));
            return -1;
        }
        const int n = ssh_channel_write(f.channel.get(), data + written, uint32_t(size - written));
        if (n == SSH_ERROR) {
            tunnelError(QStringLiteral("Tunnel write error: %1").arg(sshErrorText(session, QStringLiteral("channel write failed"))));
            return -1;
        }
        if (n <= 0)
            break; // the peer's window is full; retried when it grows
        written += size_t(n);
    }
    return qint64(written);
}

// Fresh socket data goes to the channel straight from the read; what the window holds back
// waits in toChannel.
bool SshForwarding::writeChannel(Forward &f, ssh_session session, const char *data, size_t size)
{
    const qint64 taken = takeIntoChannel(f, session, data, size);
    if (taken < 0)
        return false;
    f.toChannel.assign(data + taken, data + size);
    f.toChannelPos = 0;
    return true;
}

bool SshForwarding::flushChannel(Forward &f, ssh_session session)
{
    if (f.toChannelPos < f.toChannel.size()) {
        const qint64 taken = takeIntoChannel(f, session, f.toChannel.data() + f.toChannelPos, f.toChannel.size() - f.toChannelPos);
        if (taken < 0)
            return false;
        f.toChannelPos += size_t(taken);
    }
    if (f.toChannelPos >= f.toChannel.size()) {
        f.toChannel.clear();
        f.toChannelPos = 0;
    }
    return true;
}

void SshForwarding::sessionLost(const QString &error)
{
    for (Forward &f : m_forwards) {
        if (f.done)
            continue;
        if (f.open)
            tunnelError(QStringLiteral("Tunnel read error: %1").arg(error));
        else
            portForwardFailed(error);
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
    if (f.channel && f.callbacksSet)
        ssh_remove_channel_callbacks(f.channel.get(), &f.callbacks);
    f.callbacksSet = false;
    if (f.channel && f.open && !ssh_channel_is_closed(f.channel.get()))
        ssh_channel_close(f.channel.get());
    f.channel.reset();
    f.fd.reset();
}

} // namespace quarrow
