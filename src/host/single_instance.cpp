#include "single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSingleInstance, "SingleInstance")

namespace {

constexpr char raiseRequest[] = "raise\n";
constexpr size_t raiseSize = sizeof raiseRequest - 1;

bool addressOf(const QString &path, sockaddr_un &address)
{
    const QByteArray encoded = QFile::encodeName(path);
    address = {};
    address.sun_family = AF_UNIX;
    if (size_t(encoded.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, encoded.constData(), encoded.size());
    return true;
}

// Waits for `events` on `fd` at most `ms`.
bool waitFor(int fd, short events, int ms)
{
    pollfd one{fd, events, 0};
    int ready = 0;
    do
        ready = ::poll(&one, 1, ms);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Holds the lock beside the socket while a launch asks and starts listening. flock, not
// QLockFile: the kernel lets go when its holder ends, so nothing stale stays behind, and no
// data is written, where QLockFile syncs its file to the disk before the window can start.
class LaunchLock {
public:
    LaunchLock(const QString &path, int waitMs)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        const QDeadlineTimer deadline(waitMs);
        while (m_fd >= 0 && !m_locked) {
            m_locked = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
            if (m_locked || (errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired())
                break;
            ::usleep(5000);
        }
    }
    ~LaunchLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // lets go of the lock
    }
    LaunchLock(const LaunchLock &) = delete;
    LaunchLock &operator=(const LaunchLock &) = delete;

    bool locked() const { return m_locked; }

private:
    int m_fd;
    bool m_locked = false;
};

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent) : QObject(parent), m_socketPath(std::move(socketPath)) {}

SingleInstance::~SingleInstance()
{
    m_notifier.reset();
    if (m_listening >= 0) {
        ::close(m_listening);
        ::unlink(QFile::encodeName(m_socketPath).constData());
    }
}

QString SingleInstance::defaultSocketPath()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/quarrow.socket");
    return QDir::tempPath() + QStringLiteral("/quarrow-%1.socket").arg(::getuid());
}

bool SingleInstance::askRunning()
{
    sockaddr_un address;
    if (!addressOf(m_socketPath, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        && ::send(fd, raiseRequest, raiseSize, MSG_NOSIGNAL) == ssize_t(raiseSize)) {
        // The running instance closes once it has read the request: then it has come forward.
        char byte;
        answered = waitFor(fd, POLLIN, answerWaitMs) && ::recv(fd, &byte, 1, 0) == 0;
    }
    ::close(fd);
    return answered;
}

bool SingleInstance::listen()
{
    sockaddr_un address;
    if (!addressOf(m_socketPath, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // Nobody answered on it: a socket left by a process that ended without removing it.
    ::unlink(address.sun_path);
    const mode_t before = ::umask(0077); // only this user may ask
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::umask(before);
    if (!bound || ::listen(fd, 8) != 0) {
        qCWarning(lcSingleInstance).noquote() << "Later launches cannot reach this window:" << std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_listening = fd;
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SingleInstance::answer);
    return true;
}

void SingleInstance::answer()
{
    for (;;) {
        const int peer = ::accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return;
        // A launch writes its request at once; whatever else connects gets a short wait at most.
        char request[raiseSize] = {};
        size_t got = 0;
        while (got < raiseSize && waitFor(peer, POLLIN, 200)) {
            const ssize_t n = ::recv(peer, request + got, raiseSize - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        ::close(peer);
        if (got == raiseSize && std::memcmp(request, raiseRequest, raiseSize) == 0 && m_raise)
            m_raise();
    }
}

SingleInstance::Claim SingleInstance::claim(std::function<void()> raise)
{
    m_raise = std::move(raise);
    const QString lockPath = m_socketPath + QStringLiteral(".lock");
    const LaunchLock starting(lockPath, answerWaitMs * 2);
    if (askRunning())
        return Claim::AnsweredByRunning;
    if (!starting.locked())
        qCWarning(lcSingleInstance).noquote() << "Could not take" << lockPath << "; listening anyway";
    listen();
    return Claim::First;
}
