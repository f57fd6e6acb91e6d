#include "ssh_tunnel.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QFuture>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QPromise>

#include <libssh/libssh.h>
#include <libssh/server.h> // ssh_send_keepalive, which works on a client session too

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quarrow {

namespace {

using Clock = std::chrono::steady_clock;

// Receive window of every forwarding channel. libssh 0.10 opens a direct-tcpip channel with
// a fixed initial window of 64000 bytes and a maximum packet of 32768 (its open call takes
// no sizes, and the call that does is internal); a read that asks for more than the window
// announces grows it by a WINDOW_ADJUST, so the first read after the open widens it to
// kWindow before the database has answered, and later reads keep it there.
constexpr uint32_t kWindow = 2097152;
constexpr size_t kLocalChunk = 256 * 1024;

enum Command { OpenCmd, ListenCmd, CloseListenerCmd, CloseCmd };

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

struct SessionDeleter {
    void operator()(ssh_session s) const { ssh_free(s); }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionDeleter>;
struct ChannelDeleter {
    void operator()(ssh_channel c) const { ssh_channel_free(c); }
};
using ChannelPtr = std::unique_ptr<ssh_channel_struct, ChannelDeleter>;
struct EventDeleter {
    void operator()(ssh_event e) const { ssh_event_free(e); }
};
using EventPtr = std::unique_ptr<ssh_event_struct, EventDeleter>;

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Gives close()'s result for the descriptor it let go.
    int reset(int fd = -1)
    {
        const int rc = m_fd >= 0 ? ::close(m_fd) : 0;
        m_fd = fd;
        return rc;
    }

private:
    int m_fd = -1;
};

// The names of one list that this libssh accepts, in the order given.
QStringList supported(ssh_session scratch, ssh_options_e option, const QStringList &names, QStringList &leftOut)
{
    QStringList kept;
    for (const QString &name : names) {
        if (ssh_options_set(scratch, option, name.toUtf8().constData()) == SSH_OK)
            kept << name;
        else
            leftOut << name;
    }
    return kept;
}

} // namespace

const SshTunnel::Algorithms &SshTunnel::algorithms()
{
    static const Algorithms lists = [] {
        Algorithms a;
        SessionPtr scratch(ssh_new());
        const QStringList kex = {"curve25519-sha256", "curve25519-sha256@libssh.org", "ecdh-sha2-nistp521",
                                 "ecdh-sha2-nistp384", "ecdh-sha2-nistp256", "diffie-hellman-group-exchange-sha256",
                                 "diffie-hellman-group14-sha256", "diffie-hellman-group14-sha1",
                                 "diffie-hellman-group-exchange-sha1", "diffie-hellman-group1-sha1"};
        const QStringList hostKeys = {"ssh-ed25519", "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa",
                                      "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp256"};
        const QStringList ciphers = {"aes128-ctr", "aes128-cbc", "aes256-ctr", "aes256-cbc"};
        const QStringList macs = {"hmac-sha2-256-96", "hmac-sha2-512-96", "hmac-sha2-256-etm@openssh.com",
                                  "hmac-sha2-512-etm@openssh.com", "hmac-sha1", "hmac-sha2-256", "hmac-sha2-512",
                                  "hmac-md5"};
        a.kex = supported(scratch.get(), SSH_OPTIONS_KEY_EXCHANGE, kex, a.leftOut).join(',');
        a.hostKeys = supported(scratch.get(), SSH_OPTIONS_HOSTKEYS, hostKeys, a.leftOut).join(',');
        a.ciphers = supported(scratch.get(), SSH_OPTIONS_CIPHERS_C_S, ciphers, a.leftOut).join(',');
        a.macs = supported(scratch.get(), SSH_OPTIONS_HMAC_C_S, macs, a.leftOut).join(',');
        return a;
    }();
    return lists;
}

// Runs on the I/O thread: one poll loop over the session socket, the listener, the
// forwarded sockets and a wake-up descriptor through which requests arrive.
class SshTunnel::Worker {
public:
    Worker(SshTunnel *owner, SshTunnelSettings settings) : m_owner(owner), m_settings(std::move(settings))
    {
        m_wakeFd.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    }

    ~Worker()
    {
        if (m_thread.joinable()) {
            post(CloseCmd, 0, {});
            m_thread.join();
        }
    }

    void start()
    {
        m_thread = std::thread([this] { run(); });
        pthread_setname_np(m_thread.native_handle(), "quarrow-ssh");
    }

    void post(int command, quint64 id, std::vector<sockaddr_storage> addresses)
    {
        {
            std::lock_guard lock(m_mutex);
            m_commands.push_back({command, id, std::move(addresses)});
        }
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wakeFd.get(), &one, sizeof one);
    }

    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    struct Pending {
        int command;
        quint64 id;
        std::vector<sockaddr_storage> addresses;
    };

    enum class Phase { Idle, TcpConnecting, Handshaking, Authenticating, Ready, Dead };

    struct Forward {
        UniqueFd fd;
        ChannelPtr channel;
        bool open = false;             // the server confirmed the channel
        std::vector<char> toLocal;     // channel data is read here; [toLocalPos, toLocalEnd)
        size_t toLocalPos = 0;         // still waits for the socket
        size_t toLocalEnd = 0;
        std::vector<char> toChannel;   // read from the socket, not yet taken by the channel
        size_t toChannelPos = 0;
        uint64_t readSinceGrow = kWindow; // forces the first read to widen the window
        bool localEof = false, eofSent = false;
        bool channelEof = false, localShut = false;
        bool done = false;
    };

    void run()
    {
        while (!m_stop) {
            std::vector<pollfd> fds;
            fds.push_back({m_wakeFd.get(), POLLIN, 0});
            const int sshIndex = addSessionFd(fds);
            const int listenIndex = m_listenFd ? int(fds.size()) : -1;
            if (m_listenFd)
                fds.push_back({m_listenFd.get(), POLLIN, 0});
            const size_t firstForward = fds.size();
            for (Forward &f : m_forwards)
                fds.push_back({f.fd.get(), forwardEvents(f), 0});

            if (m_phase == Phase::Ready && sshIndex >= 0) {
                // sshd leaves Nagle on for sessions without a terminal: its last partial
                // segment of a reply waits for our ACK, which delayed ACK holds back ~40 ms.
                // Linux clears quick-ACK mode as it sees fit, so it is asked for anew.
                const int one = 1;
                ::setsockopt(fds[sshIndex].fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            }
            if (::poll(fds.data(), fds.size(), pollTimeout()) < 0) {
                // EINTR, or a shortage that may pass: requests must still be answered.
                if (errno != EINTR)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
            advanceHandshake();
            if (m_phase == Phase::Ready) {
                pump();
                keepAlive();
            }
            if (listenIndex >= 0 && (fds[listenIndex].revents & POLLIN) && m_listenFd)
                acceptAll();
            size_t i = firstForward;
            for (Forward &f : m_forwards) {
                const short revents = i < fds.size() && fds[i].fd == f.fd.get() ? fds[i].revents : 0;
                ++i;
                service(f, revents);
            }
            reap();
        }
        teardown();
    }

    int addSessionFd(std::vector<pollfd> &fds)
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
            if (ssh_get_poll_flags(m_session.get()) & SSH_WRITE_PENDING)
                events |= POLLOUT;
            fds.push_back({fd, events, 0});
            return int(fds.size()) - 1;
        }
        return -1;
    }

    static short forwardEvents(const Forward &f)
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

    int pollTimeout() const
    {
        Clock::time_point next = Clock::time_point::max();
        if (m_phase == Phase::Handshaking || m_phase == Phase::Authenticating)
            next = m_deadline;
        if (m_phase == Phase::Ready)
            next = std::min(next, m_nextKeepAlive);
        // Channels still waiting for confirmation, or pending sends held back by the
        // peer's window, make progress when the session socket turns readable; the
        // bounded wait only guards against a missed edge.
        for (const Forward &f : m_forwards) {
            if (!f.open || f.toChannelPos < f.toChannel.size()) {
                next = std::min(next, Clock::now() + std::chrono::milliseconds(50));
                break;
            }
        }
        if (next == Clock::time_point::max())
            return -1;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        return int(std::clamp<long long>(ms + 1, 0, 60000));
    }

    void takeCommands()
    {
        std::vector<Pending> commands;
        {
            std::lock_guard lock(m_mutex);
            commands.swap(m_commands);
        }
        for (Pending &c : commands) {
            switch (c.command) {
            case OpenCmd:
                startOpen(c.id, std::move(c.addresses));
                break;
            case ListenCmd:
                startListening(c.id);
                break;
            case CloseListenerCmd:
                reply(c.id, closeListener());
                break;
            case CloseCmd:
                teardown();
                if (c.id)
                    reply(c.id, {true, {}, {}, 0});
                m_stop = true;
                break;
            }
        }
    }

    void reply(quint64 id, Reply r)
    {
        QPointer<SshTunnel> owner = m_owner;
        QMetaObject::invokeMethod(
            m_owner, [owner, id, r = std::move(r)]() mutable {
                if (owner)
                    owner->deliver(id, std::move(r));
            },
            Qt::QueuedConnection);
    }

    void log(const QString &line)
    {
        QPointer<SshTunnel> owner = m_owner;
        QMetaObject::invokeMethod(
            m_owner, [owner, line] {
                if (owner)
                    Q_EMIT owner->logLine(line);
            },
            Qt::QueuedConnection);
    }

    QString serverName() const { return QStringLiteral("%1:%2").arg(m_settings.sshHost).arg(m_settings.sshPort); }

    // ---- opening ----

    void startOpen(quint64 id, std::vector<sockaddr_storage> addresses)
    {
        if (m_phase != Phase::Idle) {
            reply(id, {false, QStringLiteral("SSH session already opened"), {}, 0});
            return;
        }
        m_openId = id;
        m_addresses = std::move(addresses);
        m_nextAddress = 0;
        m_lastConnectError.clear();
        connectNextAddress();
    }

    void connectNextAddress()
    {
        while (m_nextAddress < m_addresses.size()) {
            const sockaddr_storage &addr = m_addresses[m_nextAddress++];
            const socklen_t len = addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
            const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                m_lastConnectError = errnoText(errno);
                continue;
            }
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), len) == 0 || errno == EINPROGRESS) {
                m_tcpFd.reset(fd);
                m_phase = Phase::TcpConnecting;
                return;
            }
            m_lastConnectError = errnoText(errno);
            ::close(fd);
        }
        failOpen(QStringLiteral("Could not connect to SSH server %1: %2")
                     .arg(serverName(), m_lastConnectError.isEmpty() ? QStringLiteral("no address") : m_lastConnectError));
    }

    void tcpConnected()
    {
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(m_tcpFd.get(), SOL_SOCKET, SO_ERROR, &error, &len) < 0)
            error = errno;
        if (error == EINPROGRESS || error == EALREADY)
            return;
        if (error != 0) {
            m_lastConnectError = errnoText(error);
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

    bool createSession()
    {
        const Algorithms &algos = algorithms();
        m_session.reset(ssh_new());
        ssh_session s = m_session.get();
        const int no = 0, yes = 1;
        const unsigned int port = m_settings.sshPort;
        char numeric[INET6_ADDRSTRLEN] = {};
        sockaddr_storage peer{};
        socklen_t peerLen = sizeof peer;
        ::getpeername(m_tcpFd.get(), reinterpret_cast<sockaddr *>(&peer), &peerLen);
        if (peer.ss_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_addr, numeric, sizeof numeric);
        else
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&peer)->sin_addr, numeric, sizeof numeric);
        const QByteArray user = m_settings.username.toUtf8();
        const QByteArray kex = algos.kex.toUtf8(), hostKeys = algos.hostKeys.toUtf8();
        const QByteArray ciphers = algos.ciphers.toUtf8(), macs = algos.macs.toUtf8();
        const socket_t fd = m_tcpFd.get();
        // The user's ssh_config and known_hosts files stay out of it: the host keys this
        // system trusts live in its preference store.
        const bool ok = ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_HOST, numeric) == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_PORT, &port) == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_USER, user.constData()) == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, kex.constData()) == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, hostKeys.constData()) == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, ciphers.constData()) == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, ciphers.constData()) == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_HMAC_C_S, macs.constData()) == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_HMAC_S_C, macs.constData()) == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_COMPRESSION_C_S, "none") == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_COMPRESSION_S_C, "none") == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_PUBKEY_AUTH, &no) == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_KBDINT_AUTH, &no) == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_GSSAPI_AUTH, &no) == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_PASSWORD_AUTH, &yes) == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_NODELAY, &yes) == SSH_OK
            && ssh_options_set(s, SSH_OPTIONS_FD, &fd) == SSH_OK;
        if (!ok) {
            const QString error = QString::fromUtf8(ssh_get_error(s));
            m_session.reset();
            failOpen(QStringLiteral("Could not set up the SSH session: %1").arg(error));
            return false;
        }
        // libssh uses a socket handed over this way but never closes it: closeSession does,
        // after the session is freed.
        ssh_set_blocking(s, 0);
        m_counter = {};
        // The packet counter: the socket counter counts bytes only, its packet fields stay 0.
        ssh_set_counters(s, nullptr, &m_counter);
        return true;
    }

    void advanceHandshake()
    {
        if (m_phase != Phase::Handshaking && m_phase != Phase::Authenticating)
            return;
        ssh_session s = m_session.get();
        if (m_phase == Phase::Handshaking) {
            const int rc = ssh_connect(s);
            if (rc == SSH_ERROR) {
                failOpen(QStringLiteral("SSH handshake with %1 failed: %2").arg(serverName(), QString::fromUtf8(ssh_get_error(s))));
                return;
            }
            if (rc == SSH_OK) {
                if (!checkHostKey())
                    return;
                m_phase = Phase::Authenticating;
            }
        }
        if (m_phase == Phase::Authenticating) {
            // The only place the password leaves this process, after the host key passed.
            const QByteArray password = m_settings.password.toUtf8();
            const int rc = ssh_userauth_password(s, nullptr, password.constData());
            if (rc == SSH_AUTH_SUCCESS) {
                m_phase = Phase::Ready;
                m_event.reset(ssh_event_new());
                ssh_event_add_session(m_event.get(), s);
                m_nextKeepAlive = Clock::now() + m_settings.keepAliveInterval;
                reply(m_openId, {true, {}, m_hostKey, 0});
                m_openId = 0;
                return;
            }
            if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
                failOpen(QStringLiteral("SSH authentication of %1 at %2 failed: password refused")
                             .arg(m_settings.username, serverName()));
                return;
            }
            if (rc == SSH_AUTH_ERROR) {
                failOpen(QStringLiteral("SSH authentication at %1 failed: %2").arg(serverName(), QString::fromUtf8(ssh_get_error(s))));
                return;
            }
        }
        if (Clock::now() >= m_deadline) {
            failOpen(QStringLiteral("SSH server %1 did not complete the handshake and authentication within %2 ms")
                         .arg(serverName())
                         .arg(m_settings.handshakeTimeout.count()));
        }
    }

    bool checkHostKey()
    {
        ssh_key key = nullptr;
        if (ssh_get_server_publickey(m_session.get(), &key) != SSH_OK || !key) {
            failOpen(QStringLiteral("SSH server %1 presented no host key").arg(serverName()));
            return false;
        }
        unsigned char *hash = nullptr;
        size_t hashLen = 0;
        const int rc = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLen);
        m_hostKey.type = QString::fromUtf8(ssh_key_type_to_char(ssh_key_type(key)));
        ssh_key_free(key);
        if (rc != SSH_OK) {
            failOpen(QStringLiteral("Could not hash the host key of SSH server %1").arg(serverName()));
            return false;
        }
        char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLen);
        m_hostKey.fingerprint = QString::fromUtf8(text);
        ssh_string_free_char(text);
        ssh_clean_pubkey_hash(&hash);
        if (m_settings.knownKey && *m_settings.knownKey != m_hostKey) {
            failOpen(QStringLiteral("The host key of SSH server %1 differs from the recorded one "
                                    "(recorded %2 %3, presented %4 %5); the connection was closed")
                         .arg(serverName(), m_settings.knownKey->type, m_settings.knownKey->fingerprint,
                              m_hostKey.type, m_hostKey.fingerprint));
            return false;
        }
        return true;
    }

    void failOpen(const QString &error)
    {
        closeSession();
        m_phase = Phase::Dead;
        if (m_openId) {
            reply(m_openId, {false, error, m_hostKey, 0});
            m_openId = 0;
        }
    }

    // ---- listening and forwarding ----

    void startListening(quint64 id)
    {
        if (m_phase != Phase::Ready) {
            reply(id, {false, QStringLiteral("SSH session is not open"), {}, 0});
            return;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 || ::listen(fd, 16) < 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) < 0) {
            const QString error = errnoText(errno);
            if (fd >= 0)
                ::close(fd);
            reply(id, {false, QStringLiteral("Could not listen on 127.0.0.1: %1").arg(error), {}, 0});
            return;
        }
        m_listenFd.reset(fd);
        reply(id, {true, {}, {}, ntohs(addr.sin_port)});
    }

    Reply closeListener()
    {
        if (!m_listenFd)
            return {true, {}, {}, 0};
        if (m_listenFd.reset() < 0)
            return {false, errnoText(errno), {}, 0};
        return {true, {}, {}, 0};
    }

    void acceptAll()
    {
        for (;;) {
            const int fd = ::accept4(m_listenFd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            log(QStringLiteral("New local connection, forwarding to %1:%2...").arg(m_settings.targetHost).arg(m_settings.targetPort));
            if (!m_session) {
                ::close(fd);
                continue;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Forward &f = m_forwards.emplace_back();
            f.fd.reset(fd);
            if (m_phase == Phase::Ready)
                f.channel.reset(ssh_channel_new(m_session.get()));
            if (!f.channel) {
                log(QStringLiteral("Port forward failed: %1").arg(sessionError(QStringLiteral("SSH session is closed"))));
                f.done = true;
            }
        }
    }

    QString sessionError(const QString &fallback) const
    {
        const char *e = m_session ? ssh_get_error(m_session.get()) : nullptr;
        return e && *e ? QString::fromUtf8(e) : fallback;
    }

    void pump()
    {
        // Each pass reads what the session socket holds and runs libssh's packet handling;
        // channel data then waits in the channels' buffers for service().
        for (int i = 0; i < 256; ++i) {
            if (ssh_event_dopoll(m_event.get(), 0) != SSH_OK)
                break;
        }
        const int status = ssh_get_status(m_session.get());
        if ((status & (SSH_CLOSED | SSH_CLOSED_ERROR)) || !ssh_is_connected(m_session.get()))
            sessionLost();
    }

    void sessionLost()
    {
        const QString error = sessionError(QStringLiteral("SSH session closed by the server"));
        for (Forward &f : m_forwards) {
            if (f.done)
                continue;
            if (f.open)
                log(QStringLiteral("Tunnel read error: %1").arg(error));
            else
                log(QStringLiteral("Port forward failed: %1").arg(error));
            f.done = true;
        }
        reap();
        closeSession();
        m_phase = Phase::Dead;
    }

    void keepAlive()
    {
        if (m_phase != Phase::Ready || Clock::now() < m_nextKeepAlive)
            return;
        m_nextKeepAlive = Clock::now() + m_settings.keepAliveInterval;
        // In non-blocking mode a call whose previous request has been answered only
        // collects that answer; a second call then sends the new request.
        const uint64_t before = m_counter.out_packets;
        ssh_send_keepalive(m_session.get());
        if (m_counter.out_packets == before)
            ssh_send_keepalive(m_session.get());
    }

    void service(Forward &f, short revents)
    {
        if (f.done)
            return;
        if (!f.channel) {
            f.done = true;
            return;
        }
        if (m_phase != Phase::Ready) {
            f.done = true;
            return;
        }
        if (!f.open) {
            const QByteArray host = m_settings.targetHost.toUtf8();
            const int rc = ssh_channel_open_forward(f.channel.get(), host.constData(), m_settings.targetPort, "localhost", 0);
            if (rc == SSH_AGAIN)
                return;
            if (rc != SSH_OK) {
                log(QStringLiteral("Port forward failed: %1").arg(sessionError(QStringLiteral("channel refused"))));
                f.done = true;
                return;
            }
            f.open = true;
        }
        if (revents & (POLLERR | POLLNVAL)) {
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(f.fd.get(), SOL_SOCKET, SO_ERROR, &error, &len);
            localFailed(QStringLiteral("Tunnel read error: %1"), error ? error : EPIPE);
            f.done = true;
            return;
        }
        if (!channelToLocal(f) || !localToChannel(f))
            f.done = true;
        if (f.done)
            return;
        if (f.localShut && f.eofSent)
            f.done = true;
        else if (ssh_channel_is_closed(f.channel.get()) && f.toLocalPos >= f.toLocalEnd && f.localShut)
            f.done = true;
    }

    // A client that closes or resets its own connection ends the forward; that is its
    // choice, not a failure of the tunnel, so only other socket errors are logged.
    void localFailed(const QString &line, int error)
    {
        if (error != EPIPE && error != ECONNRESET)
            log(line.arg(errnoText(error)));
    }

    // Flushes what the socket would not take, then moves channel data to the socket.
    bool channelToLocal(Forward &f)
    {
        if (!flushLocal(f))
            return false;
        size_t moved = 0;
        if (f.toLocal.empty())
            f.toLocal.resize(kWindow);
        while (f.toLocalPos >= f.toLocalEnd && !f.channelEof && moved < 4 * kWindow) {
            // Reading all that is buffered keeps libssh from shifting a large remainder
            // to the front of its buffer after every read.
            const int available = ssh_channel_poll(f.channel.get(), 0);
            const bool grow = f.readSinceGrow >= kWindow / 2;
            if (available == 0 && !grow)
                break;
            const uint32_t count = grow ? kWindow : uint32_t(std::clamp<int>(available, 1, int(kWindow)));
            const int n = ssh_channel_read_timeout(f.channel.get(), f.toLocal.data(), count, 0, 0);
            if (grow)
                f.readSinceGrow = 0;
            if (n == SSH_ERROR) {
                log(QStringLiteral("Tunnel read error: %1").arg(sessionError(QStringLiteral("channel read failed"))));
                return false;
            }
            if (n <= 0) {
                if (ssh_channel_is_eof(f.channel.get()) || ssh_channel_is_closed(f.channel.get()))
                    f.channelEof = true;
                break;
            }
            f.readSinceGrow += uint64_t(n);
            moved += size_t(n);
            f.toLocalPos = 0;
            f.toLocalEnd = size_t(n);
            if (!flushLocal(f))
                return false;
        }
        if (f.channelEof && f.toLocalPos >= f.toLocalEnd && !f.localShut) {
            ::shutdown(f.fd.get(), SHUT_WR);
            f.localShut = true;
        }
        return true;
    }

    bool flushLocal(Forward &f)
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
    bool localToChannel(Forward &f)
    {
        if (!flushChannel(f))
            return false;
        while (f.toChannelPos >= f.toChannel.size() && !f.localEof && !f.eofSent) {
            if (ssh_channel_is_closed(f.channel.get())) {
                f.localEof = true;
                break;
            }
            const ssize_t n = ::recv(f.fd.get(), m_local.data(), m_local.size(), MSG_DONTWAIT);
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
            f.toChannel.assign(m_local.data(), m_local.data() + n);
            f.toChannelPos = 0;
            if (!flushChannel(f))
                return false;
        }
        if (f.localEof && f.toChannelPos >= f.toChannel.size() && !f.eofSent) {
            if (!ssh_channel_is_closed(f.channel.get()))
                ssh_channel_send_eof(f.channel.get());
            f.eofSent = true;
        }
        return true;
    }

    bool flushChannel(Forward &f)
    {
        while (f.toChannelPos < f.toChannel.size()) {
            if (ssh_channel_is_closed(f.channel.get())) {
                log(QStringLiteral("Tunnel write error: %1").arg(QStringLiteral("channel closed by the SSH server")));
                return false;
            }
            const uint32_t len = uint32_t(f.toChannel.size() - f.toChannelPos);
            const int n = ssh_channel_write(f.channel.get(), f.toChannel.data() + f.toChannelPos, len);
            if (n == SSH_ERROR) {
                log(QStringLiteral("Tunnel write error: %1").arg(sessionError(QStringLiteral("channel write failed"))));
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

    void reap()
    {
        for (auto it = m_forwards.begin(); it != m_forwards.end();) {
            if (!it->done) {
                ++it;
                continue;
            }
            releaseForward(*it);
            it = m_forwards.erase(it);
        }
    }

    void releaseForward(Forward &f)
    {
        if (f.channel && m_session && f.open && !ssh_channel_is_closed(f.channel.get()))
            ssh_channel_close(f.channel.get());
        f.channel.reset(); // before the session: freeing the session frees its channels
        f.fd.reset();
    }

    void closeSession()
    {
        for (Forward &f : m_forwards)
            releaseForward(f);
        m_forwards.clear();
        if (m_event && m_session)
            ssh_event_remove_session(m_event.get(), m_session.get());
        m_event.reset();
        if (m_session) {
            ssh_disconnect(m_session.get());
            m_session.reset();
        }
        m_tcpFd.reset(); // the session's socket
    }

    void teardown()
    {
        closeListener();
        closeSession();
        if (m_openId) {
            reply(m_openId, {false, QStringLiteral("SSH session closed while opening"), m_hostKey, 0});
            m_openId = 0;
        }
        m_phase = Phase::Dead;
    }

    SshTunnel *m_owner;
    SshTunnelSettings m_settings;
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
    UniqueFd m_tcpFd;
    SessionPtr m_session;
    EventPtr m_event;
    ssh_counter_struct m_counter{};
    SshHostKey m_hostKey;
    Clock::time_point m_deadline;
    Clock::time_point m_nextKeepAlive;

    UniqueFd m_listenFd;
    std::list<Forward> m_forwards;
    std::vector<char> m_local = std::vector<char>(kLocalChunk);
};

SshTunnel::SshTunnel(SshTunnelSettings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings))
{
    m_worker = std::make_unique<Worker>(this, m_settings);
    m_worker->start();
}

SshTunnel::~SshTunnel()
{
    m_worker.reset(); // closes what is open and joins the I/O thread
}

void SshTunnel::deliver(quint64 id, Reply reply)
{
    m_replies.insert(id, std::move(reply));
    Q_EMIT replied(id);
}

QCoro::Task<SshTunnel::Reply> SshTunnel::request(int command)
{
    const quint64 id = m_nextId++;
    if (m_closed) {
        co_return Reply{command == CloseCmd || command == CloseListenerCmd, command == CloseCmd || command == CloseListenerCmd ? QString() : QStringLiteral("SSH session is closed"), {}, 0};
    }
    std::vector<sockaddr_storage> addresses;
    if (command == OpenCmd) {
        QHostAddress literal;
        QList<QHostAddress> found;
        if (literal.setAddress(m_settings.sshHost)) {
            found << literal;
        } else {
            QPromise<QHostInfo> promise;
            QFuture<QHostInfo> future = promise.future();
            auto shared = std::make_shared<QPromise<QHostInfo>>(std::move(promise));
            shared->start();
            QHostInfo::lookupHost(m_settings.sshHost, this, [shared](const QHostInfo &info) {
                shared->addResult(info);
                shared->finish();
            });
            const QHostInfo info = co_await future;
            if (info.error() != QHostInfo::NoError)
                co_return Reply{false, QStringLiteral("Could not resolve SSH server %1: %2").arg(m_settings.sshHost, info.errorString()), {}, 0};
            found = info.addresses();
        }
        for (const QHostAddress &a : std::as_const(found)) {
            sockaddr_storage ss{};
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                auto *in = reinterpret_cast<sockaddr_in *>(&ss);
                in->sin_family = AF_INET;
                in->sin_port = htons(m_settings.sshPort);
                in->sin_addr.s_addr = htonl(a.toIPv4Address());
            } else if (a.protocol() == QAbstractSocket::IPv6Protocol) {
                auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
                in6->sin6_family = AF_INET6;
                in6->sin6_port = htons(m_settings.sshPort);
                const Q_IPV6ADDR bytes = a.toIPv6Address();
                std::memcpy(&in6->sin6_addr, bytes.c, 16);
                in6->sin6_scope_id = a.scopeId().toUInt();
            } else {
                continue;
            }
            addresses.push_back(ss);
        }
    }
    if (command == CloseCmd)
        m_closed = true;
    m_worker->post(command, id, std::move(addresses));
    while (!m_replies.contains(id))
        co_await qCoro(this, &SshTunnel::replied);
    Reply reply = m_replies.take(id);
    if (command == CloseCmd)
        m_worker->join();
    co_return reply;
}

QCoro::Task<SshOpenResult> SshTunnel::open()
{
    const Reply r = co_await request(OpenCmd);
    co_return SshOpenResult{r.ok, r.error, r.hostKey};
}

QCoro::Task<SshListenResult> SshTunnel::listen()
{
    const Reply r = co_await request(ListenCmd);
    co_return SshListenResult{r.ok ? r.port : quint16(0), r.error};
}

QCoro::Task<QString> SshTunnel::closeListener()
{
    const Reply r = co_await request(CloseListenerCmd);
    co_return r.ok ? QString() : r.error;
}

QCoro::Task<QString> SshTunnel::close()
{
    const Reply r = co_await request(CloseCmd);
    co_return r.ok ? QString() : r.error;
}

} // namespace quarrow
