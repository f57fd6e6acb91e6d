#include "pg_client.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroTimer>

#include <libpq-fe.h>
#include <openssl/x509.h>

#include <atomic>
#include <coroutine>
#include <deque>
#include <utility>
#include <vector>

namespace quarrow {

Q_LOGGING_CATEGORY(lcPgConnection, "PgConnection")

namespace {

using namespace std::chrono_literals;

// How long a statement that was cancelled after its time limit may take to end before the
// connection is given up (PQcancel reaches the server on a separate connection, or never).
constexpr auto cancelGrace = 10s;
constexpr auto cancelPollInterval = 5ms;
// Longest stretch of row conversion between two returns to the event loop.
constexpr qint64 conversionSliceMs = 4;
// Results larger than this are freed on a worker thread.
constexpr qint64 largeResultBytes = 8 << 20;

// One-shot wake-up of one waiting coroutine. The resumption is posted to the event loop, so
// whoever fires it (a socket notifier, a timer) has returned before the coroutine runs on and
// perhaps drops the last reference to the object that fired. Copies share one state (QCoro
// may copy an awaitable into the frame).
class Wakeup {
public:
    enum Reason { None, Ready, TimedOut };

    Wakeup() : m_state(std::make_shared<State>()) {}

    void fire(Reason reason) const
    {
        if (m_state->reason != None)
            return;
        m_state->reason = reason;
        if (auto handle = std::exchange(m_state->handle, {}))
            QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    bool await_ready() const noexcept { return m_state->reason != None; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { m_state->handle = handle; }
    Reason await_resume() const noexcept { return m_state->reason; }

private:
    struct State {
        std::coroutine_handle<> handle;
        Reason reason = None;
    };
    std::shared_ptr<State> m_state;
};

// Lets the event loop run once before the coroutine goes on.
struct YieldToLoop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept
    {
        QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

struct ResultDeleter {
    void operator()(PGresult *result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

QString trimmedText(const char *text) { return QString::fromUtf8(text).trimmed(); }

// libpq needs the trust store named explicitly: without sslrootcert it reads only
// ~/.postgresql/root.crt. This is where OpenSSL itself looks (SSL_CERT_FILE first).
QByteArray systemCaFile()
{
    const QByteArray fromEnv = qgetenv(X509_get_default_cert_file_env());
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QByteArray(X509_get_default_cert_file());
}

enum class Phase { Connect, Tls, Startup };

Phase phaseOf(ConnStatusType status)
{
    switch (status) {
    case CONNECTION_STARTED:
        return Phase::Connect;
    case CONNECTION_SSL_STARTUP:
    case CONNECTION_GSS_STARTUP:
        return Phase::Tls;
    default:
        return Phase::Startup;
    }
}

QString phaseName(Phase phase)
{
    switch (phase) {
    case Phase::Connect:
        return QStringLiteral("the TCP connect");
    case Phase::Tls:
        return QStringLiteral("the TLS handshake");
    case Phase::Startup:
        return QStringLiteral("start-up and authentication");
    }
    return {};
}

QString serverLabel(const QString &name, const QString &address, int port)
{
    const QString where = name == address ? QStringLiteral("\"%1\"").arg(name)
                                          : QStringLiteral("\"%1\" (%2)").arg(name, address);
    return QStringLiteral("connection to server at %1, port %2 failed: ").arg(where).arg(port);
}

} // namespace

// ---------------------------------------------------------------------------------------------

PgError::PgError(const QString &message, const QString &sqlState)
    : std::runtime_error(message.toStdString()), m_sqlState(sqlState)
{
}

QString PgError::message() const { return QString::fromStdString(what()); }

PgRow::PgRow(std::shared_ptr<const QStringList> columns, QList<std::optional<QString>> values)
    : m_columns(std::move(columns)), m_values(std::move(values))
{
}

const std::optional<QString> &PgRow::value(qsizetype index) const
{
    static const std::optional<QString> absent;
    if (index < 0 || index >= m_values.size())
        return absent;
    return m_values.at(index);
}

std::optional<QString> PgRow::value(const QString &column) const
{
    if (!m_columns)
        return std::nullopt;
    const qsizetype index = m_columns->indexOf(column);
    return index < 0 ? std::nullopt : value(index);
}

const QStringList &PgRow::columns() const
{
    static const QStringList none;
    return m_columns ? *m_columns : none;
}

QList<QPair<QString, std::optional<QString>>> PgRow::columnMap() const
{
    QList<QPair<QString, std::optional<QString>>> map;
    const QStringList &names = columns();
    map.reserve(m_values.size());
    for (qsizetype i = 0; i < m_values.size(); ++i)
        map.append({i < names.size() ? names.at(i) : QString(), m_values.at(i)});
    return map;
}

// ---------------------------------------------------------------------------------------------

struct PgConnection::Private {
    explicit Private(PgConnection *owner) : q(owner)
    {
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer); // a coarse timer may end a time limit 5 % early
        QObject::connect(&deadline, &QTimer::timeout, q, [this] { onDeadline(); });
    }

    ~Private()
    {
        // Never deleted from inside a notifier's own signal: the handlers only post wake-ups.
        delete readNotifier;
        delete writeNotifier;
    }

    PgConnection *q;
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn{nullptr, &PQfinish};
    int socket = -1;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    QTimer deadline;                 // the current connect phase or statement
    bool deadlinePassed = false;     // also seen by a coroutine that re-arms after the timer fired
    std::optional<Wakeup> waiter;    // the coroutine waiting for the socket or the deadline
    bool open = false;
    bool closing = false;
    bool finished = false;           // PQfinish done
    bool closedEmitted = false;
    int backendPid = 0;
    QString lastNotice;
    QString lostError;

    // Statements (and close) take turns in the order they asked.
    bool busy = false;
    std::deque<Wakeup> turns;

    QString errorText() const { return conn ? trimmedText(PQerrorMessage(conn.get())) : QString(); }

    QString closedMessage() const
    {
        if (lostError.isEmpty())
            return QStringLiteral("connection is closed");
        return QStringLiteral("connection is closed: %1").arg(lostError);
    }

    // libpq may replace its socket (another address, a retry without TLS) or drop it.
    void syncSocket()
    {
        const int current = conn ? PQsocket(conn.get()) : -1;
        if (current == socket)
            return;
        dropNotifiers();
        socket = current;
        if (socket < 0)
            return;
        readNotifier = new QSocketNotifier(socket, QSocketNotifier::Read);
        writeNotifier = new QSocketNotifier(socket, QSocketNotifier::Write);
        readNotifier->setEnabled(false);
        writeNotifier->setEnabled(false);
        QObject::connect(readNotifier, &QSocketNotifier::activated, q, [this] { onSocket(); });
        QObject::connect(writeNotifier, &QSocketNotifier::activated, q, [this] { onSocket(); });
    }

    void dropNotifiers()
    {
        // May run inside a notifier's signal (a connection lost while idle): delete later.
        for (QSocketNotifier *n : {readNotifier, writeNotifier}) {
            if (n) {
                n->setEnabled(false);
                n->deleteLater();
            }
        }
        readNotifier = writeNotifier = nullptr;
        socket = -1;
    }

    void watch(bool read, bool write)
    {
        syncSocket();
        if (readNotifier)
            readNotifier->setEnabled(read);
        if (writeNotifier)
            writeNotifier->setEnabled(write);
    }

    void startDeadline(std::chrono::milliseconds limit)
    {
        deadlinePassed = false;
        deadline.start(limit);
    }

    void stopDeadline()
    {
        deadline.stop();
        deadlinePassed = false;
    }

    Wakeup arm(bool read, bool write)
    {
        Wakeup w;
        if (deadlinePassed) {
            w.fire(Wakeup::TimedOut);
            return w;
        }
        waiter = w;
        watch(read, write);
        if (!readNotifier && !writeNotifier)
            w.fire(Wakeup::Ready); // no socket: the caller's next libpq call reports why
        return w;
    }

    // Hands the waiting coroutine its wake-up and forgets it.
    std::optional<Wakeup> takeWaiter() { return std::exchange(waiter, std::nullopt); }

    void onSocket()
    {
        watch(false, false);
        if (auto w = takeWaiter()) {
            w->fire(Wakeup::Ready);
            return;
        }
        if (busy || !open)
            return;
        // Idle: the server speaks only to say goodbye (a terminated backend, a shutdown).
        bool alive = PQconsumeInput(conn.get()) != 0;
        if (alive) {
            PQisBusy(conn.get()); // parses what came: a FATAL message reaches the notice processor
            alive = PQstatus(conn.get()) != CONNECTION_BAD;
        }
        if (!alive) {
            QString reason = errorText();
            if (!lastNotice.isEmpty())
                reason = lastNotice + QLatin1Char('\n') + reason;
            markLost(reason);
            return;
        }
        while (PGnotify *n = PQnotifies(conn.get()))
            PQfreemem(n);
        watchIdle();
    }

    void onDeadline()
    {
        deadlinePassed = true;
        if (auto w = takeWaiter()) {
            watch(false, false);
            w->fire(Wakeup::TimedOut);
        }
    }

    void watchIdle()
    {
        if (open && !busy && !finished)
            watch(true, false);
    }

    void markLost(const QString &reason)
    {
        if (!open)
            return;
        open = false;
        lostError = reason.trimmed();
        stopDeadline();
        dropNotifiers();
        qCDebug(lcPgConnection) << "connection lost:" << lostError;
        if (!closing && !closedEmitted) {
            closedEmitted = true;
            QMetaObject::invokeMethod(q, [q = q] { Q_EMIT q->closed(); }, Qt::QueuedConnection);
        }
    }

    void checkLost()
    {
        if (conn && PQstatus(conn.get()) == CONNECTION_BAD)
            markLost(errorText());
    }

    Wakeup takeTurn()
    {
        Wakeup w;
        if (!busy) {
            busy = true;
            watch(false, false);
            w.fire(Wakeup::Ready);
        } else {
            turns.push_back(w);
        }
        return w;
    }

    void releaseTurn()
    {
        if (!turns.empty()) {
            const Wakeup next = turns.front();
            turns.pop_front();
            next.fire(Wakeup::Ready);
            return;
        }
        busy = false;
        watchIdle();
    }

    // Set by the worker once the server has taken the cancel request.
    std::shared_ptr<std::atomic<bool>> cancelDelivered;

    void sendCancel()
    {
        PGcancel *cancel = PQgetCancel(conn.get());
        if (!cancel)
            return;
        auto delivered = std::make_shared<std::atomic<bool>>(false);
        cancelDelivered = delivered;
        // PQcancel blocks (a second TCP connection, no time limit of its own): never on this thread.
        (void)QtConcurrent::run([cancel, delivered] {
            char error[256];
            if (!PQcancel(cancel, error, sizeof error))
                qCDebug(lcPgConnection) << "cancel request failed:" << trimmedText(error);
            PQfreeCancel(cancel);
            delivered->store(true);
        });
    }

    static void noticeProcessor(void *arg, const char *message)
    {
        auto *self = static_cast<Private *>(arg);
        self->lastNotice = trimmedText(message);
        qCDebug(lcPgConnection).noquote() << self->lastNotice;
    }

    // Releases the turn when the statement's coroutine ends, unless it was handed on.
    class TurnGuard {
    public:
        explicit TurnGuard(Private *d) : m_d(d) {}
        ~TurnGuard()
        {
            if (m_d)
                m_d->releaseTurn();
        }
        TurnGuard(const TurnGuard &) = delete;
        TurnGuard &operator=(const TurnGuard &) = delete;
        void handOver() { m_d = nullptr; }

    private:
        Private *m_d;
    };
};

PgConnection::PgConnection() : d(std::make_unique<Private>(this)) {}

PgConnection::~PgConnection() = default;

bool PgConnection::isOpen() const { return d->open && !d->closing; }

int PgConnection::backendPid() const { return d->backendPid; }

QCoro::Task<std::shared_ptr<PgConnection>> PgConnection::open(PgConnectParams params)
{
    std::shared_ptr<PgConnection> self(new PgConnection);
    Private *d = self->d.get();
    const auto limit = params.connectTimeout;
    const QString certHost = params.certHost.isEmpty() ? params.host : params.certHost;

    if (params.host.trimmed().isEmpty())
        throw PgError(QStringLiteral("no host given"));

    // libpq resolves names synchronously: hand it addresses found without blocking.
    QStringList addresses;
    if (QHostAddress literal; literal.setAddress(params.host)) {
        addresses << literal.toString();
    } else {
        const Wakeup resolved;
        auto info = std::make_shared<QHostInfo>();
        const int lookupId = QHostInfo::lookupHost(params.host, self.get(), [resolved, info](const QHostInfo &result) {
            *info = result;
            resolved.fire(Wakeup::Ready);
        });
        d->waiter = resolved;
        d->startDeadline(limit);
        const Wakeup::Reason why = co_await resolved;
        d->stopDeadline();
        d->waiter.reset();
        if (why == Wakeup::TimedOut) {
            QHostInfo::abortHostLookup(lookupId);
            throw PgError(QStringLiteral("could not translate host name \"%1\" to address: timeout expired").arg(params.host));
        }
        if (info->error() != QHostInfo::NoError || info->addresses().isEmpty())
            throw PgError(QStringLiteral("could not translate host name \"%1\" to address: %2")
                              .arg(params.host, info->errorString()));
        for (const QHostAddress &a : info->addresses()) {
            const QString text = a.toString();
            if (!addresses.contains(text))
                addresses << text;
        }
    }

    // One entry per address: libpq tries them in order; host stays the name to verify.
    QStringList hostNames;
    for (qsizetype i = 0; i < addresses.size(); ++i)
        hostNames << certHost;

    const QString label = serverLabel(certHost, addresses.join(QStringLiteral(", ")), params.port);
    // A SQL_ASCII database holds bytes in no particular encoding, and the server refuses to
    // send bytes that are not valid UTF-8 to a UTF-8 client. For such a database the
    // connection is made again asking for the bytes as they are; decoding then turns
    // invalid sequences into replacement characters instead of failing whole statements.
    QByteArray clientEncoding("UTF8");
    for (;;) {
        std::vector<std::pair<const char *, QByteArray>> settings = {
            {"host", hostNames.join(QLatin1Char(',')).toUtf8()},
            {"hostaddr", addresses.join(QLatin1Char(',')).toUtf8()},
            {"port", QByteArray::number(params.port)},
            {"dbname", params.database.toUtf8()},
            {"user", params.user.toUtf8()},
            {"password", params.password.toUtf8()},
            {"sslmode", params.useSSL ? "verify-full" : "disable"},
            {"gssencmode", "disable"},
            {"keepalives", "1"},
            {"keepalives_idle", "60"},
            {"keepalives_interval", "10"},
            {"keepalives_count", "6"},
            {"client_encoding", clientEncoding},
            {"options", "-c TimeZone=UTC"},
            {"application_name", "Quarrow"},
        };
        if (params.useSSL)
            settings.emplace_back("sslrootcert", systemCaFile());
        std::vector<const char *> keywords, values;
        for (const auto &[key, value] : settings) {
            keywords.push_back(key);
            values.push_back(value.constData());
        }
        keywords.push_back(nullptr);
        values.push_back(nullptr);

        d->conn.reset(PQconnectStartParams(keywords.data(), values.data(), 0));
        if (!d->conn)
            throw PgError(QStringLiteral("out of memory"));
        PQsetNoticeProcessor(d->conn.get(), &Private::noticeProcessor, d);
        if (PQstatus(d->conn.get()) == CONNECTION_BAD)
            throw PgError(d->errorText());

        Phase phase = phaseOf(PQstatus(d->conn.get()));
        d->startDeadline(limit);
        PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
        while (polling != PGRES_POLLING_OK) {
            if (polling == PGRES_POLLING_FAILED) {
                d->stopDeadline();
                throw PgError(d->errorText());
            }
            auto w = d->arm(polling == PGRES_POLLING_READING, polling == PGRES_POLLING_WRITING);
            if (co_await w == Wakeup::TimedOut)
                throw PgError(label + QStringLiteral("timeout expired: %1 took longer than %2 ms")
                                          .arg(phaseName(phase))
                                          .arg(limit.count()));
            polling = PQconnectPoll(d->conn.get());
            const Phase now = phaseOf(PQstatus(d->conn.get()));
            if (now != phase) {
                phase = now;
                d->startDeadline(limit); // each step has its own time limit
            }
        }
        d->stopDeadline();
        d->waiter.reset();
        const char *serverEncoding = PQparameterStatus(d->conn.get(), "server_encoding");
        if (clientEncoding == "SQL_ASCII" || qstrcmp(serverEncoding, "SQL_ASCII") != 0)
            break;
        clientEncoding = "SQL_ASCII";
        d->dropNotifiers(); // of the socket that PQfinish closes next
    }

    if (PQsetnonblocking(d->conn.get(), 1) != 0)
        throw PgError(d->errorText());
    d->open = true;
    d->backendPid = PQbackendPID(d->conn.get());
    d->lastNotice.clear();
    d->watchIdle();
    co_return self;
}

QCoro::Task<PgResult> PgConnection::execute(QString sql, std::chrono::milliseconds timeout)
{
    auto self = shared_from_this();
    auto turn = d->takeTurn();
    co_await turn;
    Private::TurnGuard guard(d.get());
    if (!isOpen())
        throw PgError(d->closedMessage());
    PGconn *pg = d->conn.get();

    // libpq takes a C string: a NUL would silently cut the statement short.
    if (sql.contains(QChar(0)))
        throw PgError(QStringLiteral("the statement contains a NUL character"));
    const QByteArray query = sql.toUtf8();
    if (!PQsendQuery(pg, query.constData())) {
        const QString error = d->errorText();
        d->checkLost();
        throw PgError(error);
    }
    d->startDeadline(timeout);
    bool timedOut = false;

    for (int flushed = PQflush(pg); flushed != 0 && !timedOut; flushed = PQflush(pg)) {
        if (flushed < 0) {
            const QString error = d->errorText();
            d->checkLost();
            throw PgError(error);
        }
        auto w = d->arm(true, true);
        if (co_await w == Wakeup::TimedOut) {
            timedOut = true;
        } else if (!PQconsumeInput(pg)) {
            const QString lost = d->errorText();
            d->markLost(lost);
            throw PgError(lost);
        }
    }

    ResultPtr result;
    QString error;
    QString sqlState;
    while (!timedOut) {
        while (PQisBusy(pg)) {
            auto w = d->arm(true, false);
            if (co_await w == Wakeup::TimedOut) {
                timedOut = true;
                break;
            }
            if (!PQconsumeInput(pg)) {
                const QString lost = error.isEmpty() ? d->errorText() : error;
                d->markLost(lost);
                throw PgError(lost, sqlState);
            }
        }
        if (timedOut)
            break;
        ResultPtr next(PQgetResult(pg));
        if (!next)
            break;
        switch (PQresultStatus(next.get())) {
        case PGRES_TUPLES_OK:
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:
            if (error.isEmpty())
                result = std::move(next);
            break;
        case PGRES_COPY_IN:
        case PGRES_COPY_OUT:
        case PGRES_COPY_BOTH:
            // Nothing here speaks COPY; the protocol state cannot be recovered cheaply.
            d->stopDeadline();
            d->markLost(QStringLiteral("COPY is not supported"));
            throw PgError(QStringLiteral("COPY is not supported"));
        default:
            if (error.isEmpty()) {
                error = trimmedText(PQresultErrorMessage(next.get()));
                sqlState = QString::fromLatin1(PQresultErrorField(next.get(), PG_DIAG_SQLSTATE));
                if (error.isEmpty())
                    error = d->errorText();
            }
            break;
        }
        if (PQstatus(pg) == CONNECTION_BAD)
            break;
    }

    if (timedOut) {
        d->sendCancel();
        // The cancelled statement's last messages are read in the background; the turn
        // passes to that drain so the next statement starts on a quiet connection.
        guard.handOver();
        drainCancelled(self);
        throw PgError(QStringLiteral("canceling statement due to statement timeout (%1 ms)").arg(timeout.count()),
                      QStringLiteral("57014"));
    }
    d->stopDeadline();
    if (PQstatus(pg) == CONNECTION_BAD) {
        if (error.isEmpty())
            error = d->errorText();
        d->markLost(error);
        throw PgError(error, sqlState);
    }
    if (!error.isEmpty())
        throw PgError(error, sqlState);

    PgResult out;
    if (!result)
        co_return out;
    PGresult *r = result.get();
    const int fields = PQnfields(r);
    const int tuples = PQntuples(r);
    out.columns.reserve(fields);
    for (int c = 0; c < fields; ++c)
        out.columns.append(QString::fromUtf8(PQfname(r, c)));
    const auto columns = std::make_shared<const QStringList>(out.columns);
    out.rows.reserve(tuples);
    QElapsedTimer slice;
    slice.start();
    qint64 bytes = 0;
    for (int row = 0; row < tuples; ++row) {
        QList<std::optional<QString>> values;
        values.reserve(fields);
        for (int c = 0; c < fields; ++c) {
            if (PQgetisnull(r, row, c)) {
                values.emplace_back(std::nullopt);
            } else {
                const int length = PQgetlength(r, row, c);
                bytes += length;
                values.emplace_back(QString::fromUtf8(PQgetvalue(r, row, c), length));
            }
        }
        out.rows.emplace_back(columns, std::move(values));
        if (slice.elapsed() >= conversionSliceMs) {
            co_await YieldToLoop{};
            slice.restart();
        }
    }
    // Freeing hundreds of megabytes takes a tenth of a second: not on this thread.
    if (bytes > largeResultBytes)
        (void)QtConcurrent::run([doomed = result.release()] { PQclear(doomed); });
    co_return out;
}

QCoro::Task<void> PgConnection::drainCancelled(std::shared_ptr<PgConnection> self)
{
    Private *d = self->d.get();
    Private::TurnGuard guard(d);
    PGconn *pg = d->conn.get();
    d->startDeadline(cancelGrace);
    for (;;) {
        while (PQisBusy(pg)) {
            auto w = d->arm(true, false);
            if (co_await w == Wakeup::TimedOut) {
                d->markLost(QStringLiteral("a cancelled statement did not end within %1 ms")
                                .arg(std::chrono::milliseconds(cancelGrace).count()));
                co_return;
            }
            if (!PQconsumeInput(pg)) {
                d->markLost(d->errorText());
                co_return;
            }
        }
        ResultPtr next(PQgetResult(pg));
        if (!next || PQstatus(pg) == CONNECTION_BAD)
            break;
    }
    // A cancel request that reaches the server late would cancel the next statement instead;
    // one that arrives while the backend is idle does nothing. So the next statement waits
    // until the server has taken the request (PQcancel returns only then).
    while (d->cancelDelivered && !d->cancelDelivered->load() && d->open) {
        if (d->deadlinePassed) {
            d->markLost(QStringLiteral("a cancel request was not answered within %1 ms")
                            .arg(std::chrono::milliseconds(cancelGrace).count()));
            co_return;
        }
        co_await QCoro::sleepFor(cancelPollInterval);
    }
    d->cancelDelivered.reset();
    d->stopDeadline();
    d->checkLost();
}

QCoro::Task<void> PgConnection::close()
{
    auto self = shared_from_this();
    d->closing = true;
    auto turn = d->takeTurn();
    co_await turn;
    Private::TurnGuard guard(d.get());
    if (d->finished)
        co_return;
    d->finished = true;
    d->open = false;
    d->stopDeadline();
    d->dropNotifiers();
    d->conn.reset(); // PQfinish: Terminate, then the socket closes
}

} // namespace quarrow
