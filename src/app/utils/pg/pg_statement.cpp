#include "pg_statement.h"

#include "utils/pg/pg_error.h"
#include "utils/pg/pg_link.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace quarrow {

namespace {

using namespace std::chrono_literals;

// How long a statement that was cancelled after its time limit may take to end before the
// connection is given up (PQcancel reaches the server on a separate connection, or never).
constexpr auto cancelGrace = 10s;

qint64 graceMs() { return std::chrono::milliseconds(cancelGrace).count(); }

// Finishes when PQcancel has returned, whether the server took the request or not.
std::optional<QFuture<void>> sendCancel(PGconn *conn)
{
    PgCancelPtr cancel(PQgetCancel(conn));
    if (!cancel)
        return std::nullopt;
    // PQcancel blocks (a second TCP connection, no time limit of its own): never on this thread.
    return QtConcurrent::run([cancel = std::move(cancel)] {
        char error[256];
        if (!PQcancel(cancel.get(), error, sizeof error))
            qCDebug(lcPgConnection) << "cancel request failed:" << trimmedText(error);
    });
}

} // namespace

PgStatement::PgStatement(std::shared_ptr<PgLink> link, TurnQueue::Turn turn, std::chrono::milliseconds timeout)
    : m_link(std::move(link)), m_turn(std::move(turn)), m_timeout(timeout)
{
}

QCoro::Task<PgResultPtr> PgStatement::run(QString sql)
{
    if (!m_link->isOpen())
        throw PgError(m_link->closedMessage());
    send(sql);
    m_link->startDeadline(m_timeout);
    co_await flush();
    if (!m_timedOut)
        co_await collect();
    if (m_timedOut) {
        cancelInBackground();
        throw PgError(QStringLiteral("canceling statement due to statement timeout (%1 ms)").arg(m_timeout.count()),
                      QStringLiteral("57014"));
    }
    m_link->stopDeadline();
    co_return finish();
}

void PgStatement::send(const QString &sql)
{
    // libpq takes a C string: a NUL would silently cut the statement short.
    if (sql.contains(QChar(0)))
        throw PgError(QStringLiteral("the statement contains a NUL character"));
    const QByteArray query = sql.toUtf8();
    if (!PQsendQuery(m_link->conn(), query.constData()))
        fail();
}

QCoro::Task<void> PgStatement::flush()
{
    PGconn *pg = m_link->conn();
    for (int flushed = PQflush(pg); flushed != 0 && !m_timedOut; flushed = PQflush(pg)) {
        if (flushed < 0)
            fail();
        const Wake why = co_await m_link->arm(true, true);
        if (why == Wake::TimedOut)
            m_timedOut = true;
        else if (!PQconsumeInput(pg))
            failLost();
    }
}

QCoro::Task<void> PgStatement::collect()
{
    PGconn *pg = m_link->conn();
    for (;;) {
        co_await readUntilIdle();
        if (m_timedOut)
            co_return;
        PgResultPtr next(PQgetResult(pg));
        if (!next)
            co_return;
        keep(std::move(next));
        if (PQstatus(pg) == CONNECTION_BAD)
            co_return;
    }
}

QCoro::Task<void> PgStatement::readUntilIdle()
{
    PGconn *pg = m_link->conn();
    while (PQisBusy(pg)) {
        const Wake why = co_await m_link->arm(true, false);
        if (why == Wake::TimedOut) {
            m_timedOut = true;
            co_return;
        }
        if (!PQconsumeInput(pg))
            failLost();
    }
}

void PgStatement::keep(PgResultPtr next)
{
    switch (PQresultStatus(next.get())) {
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
    case PGRES_EMPTY_QUERY:
        if (m_error.isEmpty())
            m_result = std::move(next);
        return;
    case PGRES_COPY_IN:
    case PGRES_COPY_OUT:
    case PGRES_COPY_BOTH:
        // Nothing here speaks COPY; the protocol state cannot be recovered cheaply.
        m_link->stopDeadline();
        m_link->markLost(QStringLiteral("COPY is not supported"));
        throw PgError(QStringLiteral("COPY is not supported"));
    default:
        if (m_error.isEmpty()) {
            m_error = trimmedText(PQresultErrorMessage(next.get()));
            m_sqlState = QString::fromLatin1(PQresultErrorField(next.get(), PG_DIAG_SQLSTATE));
            if (m_error.isEmpty())
                m_error = m_link->errorText();
        }
        return;
    }
}

PgResultPtr PgStatement::finish()
{
    if (PQstatus(m_link->conn()) == CONNECTION_BAD)
        failLost();
    if (!m_error.isEmpty())
        throw PgError(m_error, m_sqlState);
    return std::move(m_result);
}

// libpq's error; the connection counts as lost only when libpq says so.
void PgStatement::fail()
{
    const QString error = m_link->errorText();
    m_link->checkLost();
    throw PgError(error);
}

// The server's error, if one came before the connection went, says more than libpq's.
void PgStatement::failLost()
{
    const QString error = m_error.isEmpty() ? m_link->errorText() : m_error;
    m_link->markLost(error);
    throw PgError(error, m_sqlState);
}

void PgStatement::cancelInBackground()
{
    std::optional<QFuture<void>> cancel = sendCancel(m_link->conn());
    drainCancelled(m_link, std::move(m_turn), std::move(cancel));
}

QCoro::Task<void> PgStatement::drainCancelled(std::shared_ptr<PgLink> link, [[maybe_unused]] TurnQueue::Turn turn,
                                              std::optional<QFuture<void>> cancel)
{
    link->startDeadline(cancelGrace);
    const bool ended = co_await readCancelledToEnd(*link);
    if (!ended)
        co_return;
    // A cancel request that reaches the server late would cancel the next statement instead;
    // one that arrives while the backend is idle does nothing. So the next statement waits
    // until the server has taken the request (PQcancel returns only then).
    if (cancel && link->isLive()) {
        const bool answered = co_await awaitCancelAnswer(*link, *cancel);
        if (!answered)
            co_return;
    }
    link->stopDeadline();
    link->checkLost();
}

// False when the connection was given up on the way.
QCoro::Task<bool> PgStatement::readCancelledToEnd(PgLink &link)
{
    PGconn *pg = link.conn();
    for (;;) {
        while (PQisBusy(pg)) {
            const Wake why = co_await link.arm(true, false);
            if (why == Wake::TimedOut) {
                link.markLost(QStringLiteral("a cancelled statement did not end within %1 ms").arg(graceMs()));
                co_return false;
            }
            if (!PQconsumeInput(pg)) {
                link.markLost(link.errorText());
                co_return false;
            }
        }
        const PgResultPtr next(PQgetResult(pg));
        if (!next || PQstatus(pg) == CONNECTION_BAD)
            co_return true;
    }
}

QCoro::Task<bool> PgStatement::awaitCancelAnswer(PgLink &link, QFuture<void> cancel)
{
    if (cancel.isFinished())
        co_return true;
    const OneShot<Wake> answered = link.armDeadline();
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &watcher, [answered] { answered.fire(Wake::Ready); });
    watcher.setFuture(cancel);
    const Wake why = co_await answered;
    link.disarm();
    if (why == Wake::TimedOut) {
        link.markLost(QStringLiteral("a cancel request was not answered within %1 ms").arg(graceMs()));
        co_return false;
    }
    co_return true;
}

} // namespace quarrow
