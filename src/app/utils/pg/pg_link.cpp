#include "pg_link.h"

#include "utils/pg/pg_error.h"
#include "utils/pg/pg_failure.h"
#include "utils/pg/pg_read_budget.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

namespace quarrow {

Q_LOGGING_CATEGORY(lcPgConnection, "PgConnection")

namespace {
// What a server may send while no statement runs before its connection is given up: between
// statements it says goodbye, reports a changed setting or relays a notice, never megabytes;
// libpq would hold an endless message whole.
constexpr qint64 idleInputCap = qint64(16) << 20;
} // namespace

QString trimmedText(const char *text) { return serverText(text); }

PgLink::PgLink()
{
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer); // a coarse timer may end a time limit 5 % early
    QObject::connect(&m_deadline, &QTimer::timeout, &m_deadline, [this] { onDeadline(); });
    // While a statement or close holds the connection, input is theirs to read.
    m_turns.onBusyChanged([this](bool busy) {
        if (busy) {
            watch({});
        } else {
            beginIdle();
            watchIdle();
        }
    });
}

PgLink::~PgLink()
{
    closeWatch();
    // A turn may end after the link (the queue's state is shared with it).
    m_turns.onBusyChanged({});
    // The notifiers still held go now, not later: never from inside their own signal, whose
    // handlers only post wake-ups.
}

void PgLink::closeWatch()
{
    if (m_watch >= 0)
        ::close(m_watch);
    m_watch = -1;
}

void PgLink::adopt(PgConnPtr conn)
{
    closeWatch();
    dropNotifiers();
    m_conn = std::move(conn);
    m_taken = 0;
    if (m_conn)
        PQsetNoticeReceiver(m_conn.get(), &PgLink::noticeReceiver, this);
}

QString PgLink::errorText() const { return m_conn ? trimmedText(PQerrorMessage(m_conn.get())) : QString(); }

QString PgLink::closedMessage() const
{
    if (m_lostError.isEmpty())
        return QStringLiteral("connection is closed");
    return QStringLiteral("connection is closed: %1").arg(m_lostError);
}

PgFailure PgLink::closedFailure() const { return m_lostFailure; }

void PgLink::markOpen(const PgLiveness &liveness)
{
#ifdef __linux__
    // libpq's own keep-alive settings apply from the connect on; these shorter ones only to
    // an open connection, so that the connect phases keep their own limits and causes.
    if (const int socket = PQsocket(m_conn.get()); socket >= 0) {
        const int on = 1, idle = int(liveness.idle.count()), interval = int(liveness.interval.count()),
                  count = liveness.count;
        const unsigned unacknowledged = unsigned(liveness.unacknowledged.count());
        setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
        setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged);
    }
#else
    Q_UNUSED(liveness);
#endif
    closeWatch();
    if (const int socket = PQsocket(m_conn.get()); socket >= 0)
        m_watch = fcntl(socket, F_DUPFD_CLOEXEC, 0);
    m_state = State::Open;
    m_backendPid = PQbackendPID(m_conn.get());
    m_lastNotice.clear();
    m_goodbye.reset();
    beginIdle();
    watchIdle();
}

void PgLink::markLostAsLibpqSays()
{
    const QString message = errorText();
    markLost(libpqFailure(message, PgFailure::Phase::Lost), message);
}

void PgLink::markLost(PgFailure why, const QString &reason)
{
    // What the failed read or write left: a connection the system timed out (probes or data
    // unanswered) ends with ETIMEDOUT, a reset or a close with something else.
    const int cause = errno;
    if (!isLive())
        return;
    m_stoppedAnswering = cause == ETIMEDOUT;
#ifdef __linux__
    // The system ended the connection after its retransmissions or keep-alive probes went
    // unanswered; a reset or a close that the server sent needs neither.
    tcp_info info{};
    socklen_t length = sizeof info;
    if (m_watch >= 0 && getsockopt(m_watch, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) {
        int error = 0;
        socklen_t errorLength = sizeof error;
        getsockopt(m_watch, SOL_SOCKET, SO_ERROR, &error, &errorLength);
        if (error == ETIMEDOUT
            || (info.tcpi_state == 7 /* TCP_CLOSE */ && (info.tcpi_retransmits > 0 || info.tcpi_probes > 0 || info.tcpi_backoff > 0)))
            m_stoppedAnswering = true;
    }
#endif
    closeWatch();
    const bool closing = m_state == State::Closing;
    m_state = State::Lost;
    m_lostError = reason.trimmed();
    why.phase = PgFailure::Phase::Lost;
    // The kernel's account outweighs libpq's words, which only say the read or write failed.
    if (m_stoppedAnswering)
        why.kind = PgFailure::Kind::StoppedAnswering;
    m_lostFailure = std::move(why);
    stopDeadline();
    dropNotifiers();
    qCDebug(lcPgConnection).noquote() << "connection lost:" << logExcerpt(m_lostError);
    if (!closing && m_lostHandler)
        m_lostHandler();
}

void PgLink::checkLost()
{
    if (m_conn && PQstatus(m_conn.get()) == CONNECTION_BAD)
        markLostAsLibpqSays();
}

void PgLink::beginClose()
{
    if (m_state == State::Open)
        m_state = State::Closing;
}

bool PgLink::finish()
{
    if (m_state == State::Closed)
        return false;
    m_state = State::Closed;
    stopDeadline();
    dropNotifiers();
    if (m_conn) {
        // Terminate goes out unread: a send that would block makes libpq read first.
        const PgReadBudget nothing(PQsocket(m_conn.get()), 0);
        m_conn.reset();
    }
    closeWatch();
    return true;
}

void PgLink::abandon(PgFailure why, const QString &reason)
{
    markLost(std::move(why), reason);
    finish();
}

void PgLink::interrupt()
{
    if (!m_interruptible)
        return;
    if (const auto waiter = takeWaiter()) {
        watch({});
        waiter->fire(Wake::Interrupted);
        return;
    }
    m_interrupted = true;
}

void PgLink::setInterruptible(bool interruptible)
{
    m_interruptible = interruptible;
    if (!interruptible)
        m_interrupted = false;
}

std::optional<qint64> PgLink::bytesRead() const
{
    const int socket = m_conn ? PQsocket(m_conn.get()) : -1;
    if (socket >= 0 && PgReadBudget::seesReads())
        return m_taken;
    return socketBytesTaken(socket);
}

std::optional<qint64> socketBytesTaken(int socket)
{
#ifdef __linux__
    if (socket < 0)
        return std::nullopt;
    tcp_info info{};
    socklen_t length = sizeof info;
    constexpr socklen_t needed = offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received;
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || length < needed)
        return std::nullopt;
    int unread = 0; // still in the kernel's buffer
    if (ioctl(socket, FIONREAD, &unread) != 0)
        return std::nullopt;
    return qint64(info.tcpi_bytes_received) - unread;
#else
    Q_UNUSED(socket);
    return std::nullopt;
#endif
}

PgReadBudget PgLink::readBudget() { return PgReadBudget(PQsocket(m_conn.get()), PgReadBudget::perCall, &m_taken); }

bool PgLink::consumeInput()
{
    const PgReadBudget budget = readBudget();
    return PQconsumeInput(m_conn.get()) != 0;
}

int PgLink::flush()
{
    const PgReadBudget budget = readBudget();
    return PQflush(m_conn.get());
}

void PgLink::startDeadline(std::chrono::milliseconds limit)
{
    m_deadlinePassed = false;
    m_deadline.start(limit);
}

void PgLink::stopDeadline()
{
    m_deadline.stop();
    m_deadlinePassed = false;
}

OneShot<Wake> PgLink::arm(SocketEvents events)
{
    const OneShot<Wake> wake = armDeadline();
    if (wake.isFired())
        return wake;
    watch(events);
    if (!m_readNotifier && !m_writeNotifier)
        wake.fire(Wake::Ready); // no socket: the caller's next libpq call reports why
    return wake;
}

OneShot<Wake> PgLink::armDeadline()
{
    const OneShot<Wake> wake;
    if (const std::optional<Wake> now = pendingWake()) {
        wake.fire(*now);
        return wake;
    }
    m_waiter = wake;
    watch({});
    return wake;
}

std::optional<Wake> PgLink::pendingWake()
{
    if (m_deadlinePassed)
        return Wake::TimedOut;
    if (std::exchange(m_interrupted, false))
        return Wake::Interrupted;
    return std::nullopt;
}

// libpq may replace its socket (another address, a retry without TLS) or drop it.
void PgLink::syncSocket()
{
    const int current = m_conn ? PQsocket(m_conn.get()) : -1;
    if (current == m_socket)
        return;
    dropNotifiers();
    m_socket = current;
    if (m_socket < 0)
        return;
    m_readNotifier = makeNotifier(QSocketNotifier::Read);
    m_writeNotifier = makeNotifier(QSocketNotifier::Write);
}

std::unique_ptr<QSocketNotifier> PgLink::makeNotifier(QSocketNotifier::Type type)
{
    auto notifier = std::make_unique<QSocketNotifier>(m_socket, type);
    notifier->setEnabled(false);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] { onSocket(); });
    return notifier;
}

void PgLink::dropNotifiers()
{
    // May run inside a notifier's signal (a connection lost while idle): delete later.
    for (std::unique_ptr<QSocketNotifier> *notifier : {&m_readNotifier, &m_writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            notifier->release()->deleteLater();
        }
    }
    m_socket = -1;
}

void PgLink::watch(SocketEvents events)
{
    syncSocket();
    if (m_readNotifier)
        m_readNotifier->setEnabled(events.testFlag(Readable));
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(events.testFlag(Writable));
}

void PgLink::beginIdle() { m_idleReadFrom = bytesRead(); }

void PgLink::watchIdle()
{
    if (isLive() && !m_turns.isBusy())
        watch(Readable);
}

// Hands the waiting coroutine its wake-up and forgets it; one already woken waits no more.
std::optional<OneShot<Wake>> PgLink::takeWaiter()
{
    std::optional<OneShot<Wake>> waiter = std::exchange(m_waiter, std::nullopt);
    if (waiter && waiter->isFired())
        return std::nullopt;
    return waiter;
}

void PgLink::onSocket()
{
    watch({});
    if (const auto waiter = takeWaiter()) {
        waiter->fire(Wake::Ready);
        return;
    }
    if (!m_turns.isBusy() && isLive())
        onIdleInput();
}

// Idle: the server speaks only to say goodbye (a terminated backend, a shutdown).
void PgLink::onIdleInput()
{
    bool alive = consumeInput();
    if (const std::optional<qint64> now = bytesRead(); alive && now && m_idleReadFrom && *now - *m_idleReadFrom > idleInputCap) {
        const QString flood =
            QStringLiteral("the server sent more than %1 while no statement ran").arg(byteSizeText(idleInputCap));
        abandon(PgFailure::other(PgFailure::Phase::Lost, flood), flood);
        return;
    }
    if (alive) {
        PQisBusy(m_conn.get()); // parses what came: a FATAL message reaches the notice processor
        alive = PQstatus(m_conn.get()) != CONNECTION_BAD;
    }
    if (!alive) {
        QString reason = errorText();
        if (!m_lastNotice.isEmpty())
            reason = m_lastNotice + QLatin1Char('\n') + reason;
        // The server says why it leaves before it does; libpq only that it left.
        markLost(m_goodbye.value_or(libpqFailure(errorText(), PgFailure::Phase::Lost)), reason);
        return;
    }
    while (PGnotify *notification = PQnotifies(m_conn.get()))
        PQfreemem(notification);
    watchIdle();
}

void PgLink::onDeadline()
{
    m_deadlinePassed = true;
    if (const auto waiter = takeWaiter()) {
        watch({});
        waiter->fire(Wake::TimedOut);
    }
}

// libpq hands an error that comes while no statement runs to the notice receiver: the
// server's goodbye before it ends the connection.
void PgLink::noticeReceiver(void *arg, const PGresult *notice)
{
    auto *link = static_cast<PgLink *>(arg);
    link->m_lastNotice = trimmedText(PQresultErrorMessage(notice));
    const QByteArray severity(PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED));
    if (severity == "FATAL" || severity == "PANIC")
        link->m_goodbye = resultFailure(notice, PgFailure::Phase::Lost);
    else
        link->m_goodbye.reset();
    qCDebug(lcPgConnection).noquote() << logExcerpt(link->m_lastNotice);
}

} // namespace quarrow
