#include "pg_statement.h"

#include "utils/async/detached.h"
#include "utils/async/yield_to_loop.h"
#include "utils/pg/pg_error.h"
#include "utils/pg/pg_failure.h"
#include "utils/pg/pg_read_budget.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <poll.h>

namespace quarrow {

namespace {

using namespace std::chrono_literals;

qint64 inMs(std::chrono::milliseconds span) { return span.count(); }

using Phase = PgFailure::Phase;
using Kind = PgFailure::Kind;

PgFailure withTimeLimit(PgFailure failure, std::chrono::milliseconds limit)
{
    failure.timeLimit = limit;
    return failure;
}

PgFailure withByteLimit(PgFailure failure, qint64 limit)
{
    failure.byteLimit = limit;
    return failure;
}

// Longest stretch of reading and converting rows between two returns to the event loop.
constexpr qint64 sliceMs = 4;

// Rows taken between two looks at the slice's clock: a row of a few short values takes well
// under a microsecond, its clock read about as long. Wide rows look at every one of them.
constexpr int rowsPerClockRead = 64;
constexpr int wideRowValues = 64;

// How many times over a whole result (PgRowReading::Whole) counts its bytes against the cap:
// libpq holds a value of a few bytes in some 24 bytes of its result.
constexpr qint64 wholeResultOverhead = 4;

// What a cancelled statement may still send before its connection is given up instead of read
// to the end: what was already on its way when the cancel came (the sockets' buffers), not a
// server that goes on sending.
constexpr qint64 drainBudget = qint64(16) << 20;

qint64 valueBytes(const PGresult *result)
{
    qint64 bytes = 0;
    for (int row = 0; row < PQntuples(result); ++row)
        for (int column = 0; column < PQnfields(result); ++column)
            bytes += PQgetlength(result, row, column);
    return bytes;
}

// Whether the socket has bytes (or its end) to read now, without waiting.
bool socketReadable(PGconn *pg)
{
    pollfd socket{.fd = PQsocket(pg), .events = POLLIN, .revents = 0};
    return socket.fd >= 0 && ::poll(&socket, 1, 0) > 0;
}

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
            qCDebug(lcPgConnection).noquote() << "cancel request failed:" << logExcerpt(trimmedText(error));
    });
}

} // namespace

PgStatement::PgStatement(std::shared_ptr<PgLink> link, TurnQueue::Turn turn, std::chrono::milliseconds timeout,
                         PgResultLimits limits)
    : m_link(std::move(link)), m_turn(std::move(turn)), m_timeout(timeout), m_limits(limits)
{
    m_rows.expectRows(m_limits.maxRows);
}

PgStatement::PgStatement(std::shared_ptr<PgLink> link, InPipeline pipeline, std::chrono::milliseconds timeout,
                         PgResultLimits limits)
    : m_link(std::move(link)), m_timeout(timeout), m_limits(limits), m_pipeline(pipeline)
{
    m_rows.expectRows(m_limits.maxRows);
}

PgStatement::~PgStatement() { m_link->setInterruptible(false); }

void PgStatement::begin()
{
    if (!(m_link->isOpen() || (m_whileClosing && m_link->isLive())))
        throw PgError(m_link->closedFailure(), m_link->closedMessage());
    m_link->traffic() = PgTraffic{};
    // The socket's bytes of a statement that others follow hold theirs too: its cap counts
    // its own rows instead.
    if (!m_pipeline || m_pipeline->last)
        m_readAtStart = m_link->bytesRead();
    m_readAtLastResult = m_readNow = m_link->bytesRead().value_or(0);
}

QCoro::Task<PgResult> PgStatement::run(QString sql)
{
    begin();
    if (m_stop == Stop::Interrupted)
        throwStopped();
    send(sql);
    co_return co_await readResults();
}

bool PgStatement::send(PgLink &link, const QList<QString> &statements)
{
    PGconn *pg = link.conn();
    if (!link.isOpen() || PQpipelineStatus(pg) != PQ_PIPELINE_OFF)
        return false;
    for (const QString &sql : statements)
        if (sql.contains(QChar(0)))
            return false;
    if (!PQenterPipelineMode(pg))
        return false;
    const PgReadBudget budget = link.readBudget();
    for (const QString &sql : statements) {
        const QByteArray query = sql.toUtf8();
        // Text results, no parameters: the statement goes out unchanged, as PQsendQuery's would.
        if (!PQsendQueryParams(pg, query.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0) || !PQpipelineSync(pg)) {
            // What was queued is read as each statement's failure.
            link.checkLost();
            return true;
        }
    }
    return true;
}

QCoro::Task<PgResult> PgStatement::runSent()
{
    begin();
    // Chosen for each statement of a pipeline as its results come up.
    if (!PQsetSingleRowMode(m_link->conn()))
        fail();
    if (m_stop == Stop::Interrupted) {
        co_await drainInPipeline();
        throwStopped();
    }
    co_return co_await readResults();
}

void PgStatement::endPipeline(PgLink &link)
{
    PGconn *pg = link.conn();
    if (!link.isLive() || PQpipelineStatus(pg) == PQ_PIPELINE_OFF)
        return;
    if (!PQexitPipelineMode(pg))
        link.abandon(PgFailure::other(Phase::Lost, link.errorText()), link.errorText());
}

QCoro::Task<PgResult> PgStatement::readResults()
{
    m_link->setInterruptible(true);
    m_link->startDeadline(m_timeout);
    m_slice.start();
    co_await flush();
    if (m_stop == Stop::None)
        co_await collect();
    if (m_pipeline && m_stop == Stop::None)
        co_await readSync();
    m_link->setInterruptible(false);
    if (m_stop == Stop::None) {
        m_link->stopDeadline();
        co_return finish();
    }
    if (m_pipeline)
        co_await drainInPipeline();
    else
        cancelInBackground();
    if (m_stop != Stop::EnoughRows)
        throwStopped();
    // The rows asked for are all here; the server's further rows are not the caller's concern.
    co_return m_rows.take();
}

// The sync that ends a pipelined statement's results.
QCoro::Task<void> PgStatement::readSync()
{
    PGconn *pg = m_link->conn();
    co_await readUntilIdle();
    if (m_stop != Stop::None)
        co_return;
    const PgResultPtr sync(PQgetResult(pg));
    if (PQstatus(pg) == CONNECTION_BAD)
        failLost();
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) {
        const QString order = QStringLiteral("the server's answers came out of order");
        m_link->abandon(PgFailure::other(Phase::Lost, order), order);
        throw PgError(PgFailure::other(Phase::Lost, order), order);
    }
}

// A stopped statement of a pipeline: the statements after it wait for its rest, so it is read
// away here, up to its sync, and the cancel answered before the next one's results are read.
QCoro::Task<void> PgStatement::drainInPipeline()
{
    std::optional<QFuture<void>> cancel = sendCancel(m_link->conn());
    const Drain drain{.readAtStart = m_readAtStart, .budget = drainBudget, .grace = m_limits.cancelGrace};
    m_link->startDeadline(drain.grace);
    bool ended = co_await readCancelledToEnd(*m_link, drain, true);
    if (ended && cancel && m_link->isLive())
        ended = co_await awaitCancelAnswer(*m_link, *cancel, drain.grace);
    if (ended) {
        m_link->stopDeadline();
        m_link->checkLost();
    }
    m_link->traffic().finished = true;
}

void PgStatement::send(const QString &sql)
{
    // libpq takes a C string: a NUL would silently cut the statement short.
    if (sql.contains(QChar(0)))
        throw PgError(PgFailure::of(Phase::Statement, Kind::NulInStatement),
                      QStringLiteral("the statement contains a NUL character"));
    const QByteArray query = sql.toUtf8();
    const PgReadBudget budget = m_link->readBudget();
    if (!PQsendQuery(m_link->conn(), query.constData()))
        fail();
    // Rows one by one, so that reading can stop after enough of them, or at the byte cap. A
    // whole result is left to libpq only where the socket's count keeps it within the cap.
    if (m_limits.reading == PgRowReading::Whole && m_readAtStart)
        return;
    m_limits.reading = PgRowReading::OneByOne;
    if (!PQsetSingleRowMode(m_link->conn()))
        fail();
}

QCoro::Task<void> PgStatement::flush()
{
    for (int flushed = m_link->flush(); flushed != 0; flushed = m_link->flush()) {
        if (flushed < 0)
            fail();
        const Wake why = co_await m_link->arm(PgLink::Readable | PgLink::Writable);
        if (why != Wake::Ready) {
            stopFor(why);
            co_return;
        }
        if (!m_link->consumeInput())
            failLost();
        // A server that answers before it has read the statement counts as any other.
        countRead();
        if (m_stop != Stop::None)
            co_return;
    }
}

QCoro::Task<void> PgStatement::collect()
{
    PGconn *pg = m_link->conn();
    for (;;) {
        // Only a busy connection needs the socket; a row that libpq has already parsed does not.
        if (PQisBusy(pg)) {
            co_await readUntilIdle();
            if (m_stop != Stop::None)
                co_return;
            // A row of thousands of columns costs libpq and the conversion milliseconds of its
            // own: it gets a slice of its own instead of the end of one spent on reading.
            if (sliceSpent()) {
                co_await yieldToLoop();
                if (m_stop != Stop::None)
                    co_return;
            }
        }
        PgResultPtr next(PQgetResult(pg));
        if (!next)
            co_return;
        m_readAtLastResult = m_readNow;
        const int values = PQnfields(next.get());
        take(std::move(next));
        if (m_stop != Stop::None || PQstatus(pg) == CONNECTION_BAD)
            co_return;
        if (++m_rowsSinceClock >= rowsPerClockRead || values >= wideRowValues) {
            m_rowsSinceClock = 0;
            if (sliceSpent()) {
                co_await yieldToLoop();
                if (m_stop != Stop::None)
                    co_return;
            }
        }
    }
}

bool PgStatement::sliceSpent() const { return m_slice.elapsed() >= sliceMs; }

QCoro::Task<void> PgStatement::yieldToLoop()
{
    co_await YieldToLoop{};
    m_slice.restart();
    // Rows that come faster than they are converted never wait for the socket.
    if (const std::optional<Wake> why = m_link->pendingWake())
        stopFor(*why);
}

QCoro::Task<void> PgStatement::readUntilIdle()
{
    PGconn *pg = m_link->conn();
    while (PQisBusy(pg)) {
        // Bytes that are already waiting are read at once: a trip through the event loop for
        // each of libpq's reads (16 kB) cost more than the reads. The loop still runs once per
        // slice, and a passed deadline or an interrupt is seen here as in a wait.
        // The socket is looked at first: a read that found nothing would cost more, through TLS.
        if (m_slice.elapsed() < sliceMs && socketReadable(pg)) {
            if (const std::optional<Wake> why = m_link->pendingWake()) {
                stopFor(*why);
                co_return;
            }
        } else {
            const Wake why = co_await m_link->arm(PgLink::Readable);
            m_slice.restart();
            if (why != Wake::Ready) {
                stopFor(why);
                co_return;
            }
        }
        if (!m_link->consumeInput())
            failLost();
        countRead();
        if (m_stop != Stop::None)
            co_return;
    }
}

void PgStatement::stopFor(Wake why)
{
    m_stop = why == Wake::Interrupted ? Stop::Interrupted : Stop::TimedOut;
}

// What libpq has taken from the socket counts against the cap before it becomes rows, so that
// one endless message cannot grow past it either. What it took since it last gave a result is
// the message it is still assembling (and what a read brought beyond it): libpq grows its
// buffer to hold that message whole, so a message that passes messageCap() stops here, before
// libpq holds it twice. A read takes at most PgReadBudget::perCall, so that is all that the
// counts can be past their limits when they are looked at.
void PgStatement::countRead()
{
    const std::optional<qint64> now = m_link->bytesRead();
    if (!now)
        return;
    m_readNow = *now;
    // A result read whole comes as one piece: the cap below, weighted, bounds it instead.
    // One read may also have brought whole rows, not yet taken: only a message libpq is still
    // waiting to finish is too large.
    if (m_limits.reading != PgRowReading::Whole && *now - m_readAtLastResult > m_limits.messageCap()
        && PQisBusy(m_link->conn()))
        m_stop = Stop::RowTooLarge;
    if (!m_readAtStart)
        return;
    PgTraffic &traffic = m_link->traffic();
    traffic.bytesRead = *now - *m_readAtStart;
    const qint64 weight = m_limits.reading == PgRowReading::Whole ? wholeResultOverhead : 1;
    if (traffic.bytesRead > m_limits.byteCap / weight)
        m_stop = Stop::TooLarge;
}

void PgStatement::take(PgResultPtr next)
{
    switch (PQresultStatus(next.get())) {
    case PGRES_SINGLE_TUPLE:
        takeRow(std::move(next));
        return;
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
    case PGRES_EMPTY_QUERY:
        // The end of a result set; it describes the columns also when no row came, and holds
        // every row when they came whole.
        if (m_error.isEmpty() && m_limits.reading == PgRowReading::Whole) {
            m_link->traffic().rowsKept += PQntuples(next.get());
            m_link->traffic().bytesKept += qint64(PQresultMemorySize(next.get()));
            m_result = m_rows.takeWhole(std::move(next));
        } else if (m_error.isEmpty()) {
            m_rows.append(std::move(next));
            m_result = m_rows.take();
        }
        return;
    case PGRES_COPY_IN:
    case PGRES_COPY_OUT:
    case PGRES_COPY_BOTH:
        // Nothing here speaks COPY; the protocol state cannot be recovered cheaply.
        m_link->stopDeadline();
        m_link->markLost(PgFailure::of(Phase::Lost, Kind::CopyUnsupported), QStringLiteral("COPY is not supported"));
        throw PgError(PgFailure::of(Phase::Statement, Kind::CopyUnsupported), QStringLiteral("COPY is not supported"));
    default:
        if (m_error.isEmpty()) {
            m_error = trimmedText(PQresultErrorMessage(next.get()));
            m_errorFailure = resultFailure(next.get(), Phase::Statement);
            if (m_error.isEmpty()) {
                m_error = m_link->errorText();
                m_errorFailure = libpqFailure(m_error, Phase::Statement);
            }
        }
        return;
    }
}

void PgStatement::takeRow(PgResultPtr row)
{
    PgTraffic &traffic = m_link->traffic();
    if (m_limits.maxRows >= 0 && m_rows.rowCount() >= m_limits.maxRows) {
        ++traffic.rowsDropped;
        m_stop = Stop::EnoughRows;
        return;
    }
    const qint64 bytes = m_rows.append(std::move(row));
    ++traffic.rowsKept;
    traffic.bytesKept += bytes;
    if (!m_readAtStart)
        traffic.bytesRead += bytes; // the system does not count the socket's bytes
    if (traffic.bytesRead > m_limits.byteCap)
        m_stop = Stop::TooLarge;
}

PgResult PgStatement::finish()
{
    if (PQstatus(m_link->conn()) == CONNECTION_BAD)
        failLost();
    m_link->traffic().finished = true;
    if (!m_error.isEmpty())
        throw PgError(m_errorFailure, m_error);
    return m_result ? std::move(*m_result) : PgResult();
}

void PgStatement::throwStopped()
{
    // SQLSTATEs as the server would give them for the same stop: query_canceled, program_limit_exceeded.
    PgFailure cancelled = PgFailure::of(Phase::Statement, Kind::Cancelled);
    cancelled.sqlState = QStringLiteral("57014");
    switch (m_stop) {
    case Stop::TimedOut:
        cancelled.kind = Kind::TimedOut;
        throw PgError(withTimeLimit(cancelled, m_timeout),
                      QStringLiteral("canceling statement due to statement timeout (%1 ms)").arg(m_timeout.count()));
    case Stop::Interrupted:
        throw PgError(cancelled, QStringLiteral("canceling statement because the connection is closing"));
    case Stop::TooLarge: {
        PgFailure tooLarge = withByteLimit(PgFailure::of(Phase::Statement, Kind::ResultTooLarge), m_limits.byteCap);
        tooLarge.sqlState = QStringLiteral("54000");
        throw PgError(tooLarge, QStringLiteral("the result is larger than %1").arg(byteSizeText(m_limits.byteCap)));
    }
    case Stop::RowTooLarge: {
        const qint64 limit = m_limits.messageCap();
        PgFailure tooLarge = withByteLimit(PgFailure::of(Phase::Statement, Kind::RowTooLarge), limit);
        tooLarge.sqlState = QStringLiteral("54000");
        throw PgError(tooLarge, QStringLiteral("a row is larger than %1").arg(byteSizeText(limit)));
    }
    case Stop::None:
    case Stop::EnoughRows:
        break;
    }
    const QString stopped = QStringLiteral("the statement stopped");
    throw PgError(PgFailure::other(Phase::Statement, stopped), stopped);
}

// libpq's error; the connection counts as lost only when libpq says so.
void PgStatement::fail()
{
    const QString error = m_link->errorText();
    m_link->checkLost();
    if (m_link->isLive())
        throw PgError(libpqFailure(error, Phase::Statement), error);
    throw PgError(m_link->stoppedAnswering() ? m_link->closedFailure() : libpqFailure(error, Phase::Lost), error);
}

// The server's error, if one came before the connection went, says more than libpq's.
void PgStatement::failLost()
{
    const QString error = m_error.isEmpty() ? m_link->errorText() : m_error;
    PgFailure why = m_error.isEmpty() ? libpqFailure(error, Phase::Lost) : m_errorFailure;
    why.phase = Phase::Lost;
    m_link->markLost(why, error);
    m_link->traffic().finished = true;
    throw PgError(m_link->stoppedAnswering() ? m_link->closedFailure() : why, error);
}

void PgStatement::cancelInBackground()
{
    std::optional<QFuture<void>> cancel = sendCancel(m_link->conn());
    startDetached(drainCancelled(m_link, std::move(m_turn), std::move(cancel),
                                 Drain{.readAtStart = m_readAtStart, .budget = drainBudget, .grace = m_limits.cancelGrace}));
}

QCoro::Task<void> PgStatement::drainCancelled(std::shared_ptr<PgLink> link, [[maybe_unused]] TurnQueue::Turn turn,
                                              std::optional<QFuture<void>> cancel, Drain drain)
{
    link->startDeadline(drain.grace);
    bool ended = co_await readCancelledToEnd(*link, drain);
    // A cancel request that reaches the server late would cancel the next statement instead;
    // one that arrives while the backend is idle does nothing. So the next statement waits
    // until the server has taken the request (PQcancel returns only then).
    if (ended && cancel && link->isLive())
        ended = co_await awaitCancelAnswer(*link, *cancel, drain.grace);
    if (ended) {
        link->stopDeadline();
        link->checkLost();
    }
    link->traffic().finished = true;
}

// Reads and frees whatever the cancelled statement still sends. False when the connection was
// given up on the way.
QCoro::Task<bool> PgStatement::readCancelledToEnd(PgLink &link, Drain drain, bool untilSync)
{
    bool endOfResults = false;
    PGconn *pg = link.conn();
    PgTraffic &traffic = link.traffic();
    const qint64 readBefore = traffic.bytesRead;
    for (;;) {
        while (PQisBusy(pg)) {
            PgLink::SocketEvents wanted = PgLink::Readable;
            wanted.setFlag(PgLink::Writable, link.flush() > 0); // a statement stopped while it was being sent
            const Wake why = co_await link.arm(wanted);
            if (why == Wake::TimedOut) {
                link.abandon(withTimeLimit(PgFailure::of(Phase::Lost, Kind::CancelIgnored), drain.grace),
                             QStringLiteral("a cancelled statement did not end within %1 ms").arg(inMs(drain.grace)));
                co_return false;
            }
            if (!link.consumeInput()) {
                link.markLostAsLibpqSays();
                co_return false;
            }
            if (const std::optional<qint64> now = link.bytesRead(); now && drain.readAtStart)
                traffic.bytesRead = *now - *drain.readAtStart;
            if (traffic.bytesRead - readBefore > drain.budget) {
                link.abandon(withByteLimit(PgFailure::of(Phase::Lost, Kind::CancelFlooded), drain.budget),
                             QStringLiteral("a cancelled statement sent more than %1 after the cancel")
                                 .arg(byteSizeText(drain.budget)));
                co_return false;
            }
        }
        const PgResultPtr next(PQgetResult(pg));
        if (PQstatus(pg) == CONNECTION_BAD)
            co_return true;
        if (!next) {
            // In a pipeline the end of a statement's results comes once before its sync; a
            // second end means nothing more is queued.
            if (!untilSync || endOfResults)
                co_return true;
            endOfResults = true;
            continue;
        }
        endOfResults = false;
        if (PQresultStatus(next.get()) == PGRES_PIPELINE_SYNC)
            co_return true;
        if (PQresultStatus(next.get()) == PGRES_SINGLE_TUPLE) {
            ++traffic.rowsDropped;
            if (!drain.readAtStart)
                traffic.bytesRead += valueBytes(next.get());
        }
    }
}

QCoro::Task<bool> PgStatement::awaitCancelAnswer(PgLink &link, QFuture<void> cancel, std::chrono::milliseconds grace)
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
        link.abandon(withTimeLimit(PgFailure::of(Phase::Lost, Kind::CancelUnanswered), grace),
                     QStringLiteral("a cancel request was not answered within %1 ms").arg(inMs(grace)));
        co_return false;
    }
    co_return true;
}

} // namespace quarrow
