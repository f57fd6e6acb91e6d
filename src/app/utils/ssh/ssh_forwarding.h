#pragma once

#include "utils/ssh/ssh_handles.h"
#include "utils/ssh/unique_fd.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <vector>

#include <poll.h>

namespace quarrow {

// The loopback listener and the sockets it accepted, each carried over its own direct-tcpip
// channel in both directions, with half-closes passed on. Lives on the tunnel's I/O thread
// and is driven by its poll loop; the worker releases every forward before it frees the
// session, since freeing a session frees its channels.
class SshForwarding {
public:
    // A line for the log, and what it tells: a socket accepted, a channel that could not be
    // opened (`error` in the SSH server's or libssh's words), or another fault of a forward.
    struct LogLine {
        enum class Kind { NewConnection, PortForwardFailed, TunnelError };
        Kind kind;
        QString text;
        QString error{};
    };
    using Log = std::function<void(const LogLine &line)>;

    struct Listening {
        quint16 port = 0; // 0: failed
        QString error{};
    };

    SshForwarding(QString targetHost, quint16 targetPort, Log log);
    ~SshForwarding();
    SshForwarding(const SshForwarding &) = delete;
    SshForwarding &operator=(const SshForwarding &) = delete;

    // Listens on 127.0.0.1 with a port the system picks.
    Listening listen();
    // The error text, empty on success or when nothing listened.
    QString closeListener();

    // Adds the listener's and the forwards' descriptors to the poll round.
    void addPollFds(std::vector<pollfd> &fds);
    // After the poll round: accepts new sockets, moves data both ways and drops the forwards
    // that ended. `session` is null unless the session is authenticated and running.
    void afterPoll(const std::vector<pollfd> &fds, ssh_session session);
    // A forward that waits on the session rather than on its socket: a channel the server has
    // not confirmed yet, or data that the peer's window held back.
    bool waitsOnSession() const;
    // The session ended: every forward still running ends, with a line that says why.
    void sessionLost(const QString &error);
    // Closes every channel and socket; the listener stays.
    void releaseForwards();

private:
    struct Forward;

    void acceptAll(ssh_session session);
    void service(Forward &f, short revents, bool mayRead, ssh_session session);
    bool confirmChannel(Forward &f, ssh_session session);
    void localFailed(const QString &line, int error);
    void portForwardFailed(const QString &error);
    void tunnelError(const QString &line);
    static int channelData(ssh_session session, ssh_channel channel, void *data, uint32_t len, int isStderr,
                           void *userdata);
    bool channelToLocal(Forward &f, ssh_session session);
    bool readChannel(Forward &f, ssh_session session, size_t &moved, bool &more);
    bool sendLocal(Forward &f, const char *data, size_t size);
    bool flushLocal(Forward &f);
    bool localToChannel(Forward &f, ssh_session session, bool mayRead);
    qint64 takeIntoChannel(Forward &f, ssh_session session, const char *data, size_t size);
    bool writeChannel(Forward &f, ssh_session session, const char *data, size_t size);
    bool flushChannel(Forward &f, ssh_session session);
    void reap();
    static void release(Forward &f);
    static short pollEvents(const Forward &f);

    const QString m_targetHost;
    const quint16 m_targetPort;
    const Log m_log;
    UniqueFd m_listenFd;
    std::list<Forward> m_forwards;
    std::vector<char> m_localChunk;   // one socket read, before the channel takes it
    std::vector<char> m_channelChunk; // one channel read, before the socket takes it
    int m_listenIndex = -1;         // of the listener in the current poll round
    size_t m_firstForwardIndex = 0;
};

} // namespace quarrow
