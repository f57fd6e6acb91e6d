#pragma once

#include "utils/async/turn_queue.h"
#include "utils/pg/pg_connection.h"
#include "utils/pg/pg_handles.h"
#include "utils/pg/pg_link.h"
#include "utils/pg/pg_result_conversion.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFuture>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace quarrow {

// One statement on a link, holding the link's turn while it lives: sends the statement and
// reads its rows one by one as they arrive, converting them on the way. When it stops before
// the end (its time limit, close(), the byte cap, enough rows) it asks the server to cancel the
// statement and hands the turn to a reader that reads the rest away unkept, so that the next
// statement starts on a quiet connection; a server that does not end the statement within the
// grace loses its connection.
class PgStatement {
public:
    PgStatement(std::shared_ptr<PgLink> link, TurnQueue::Turn turn, std::chrono::milliseconds timeout,
                PgResultLimits limits);
    // One of statements that went out together (send()): they share the caller's turn, and
    // each reads its own results in the order sent. `last`: no other statement's bytes follow
    // this one's on the socket, so they count against its cap as read.
    struct InPipeline {
        bool last = false;
    };
    PgStatement(std::shared_ptr<PgLink> link, InPipeline pipeline, std::chrono::milliseconds timeout,
                PgResultLimits limits);
    ~PgStatement();
    PgStatement(const PgStatement &) = delete;
    PgStatement &operator=(const PgStatement &) = delete;

    // The rows of the last result set (the first limits.maxRows of them). Throws PgError: the
    // server's error, a lost connection, the time limit or close() (SQLSTATE 57014), the byte
    // cap (54000).
    QCoro::Task<PgResult> run(QString sql);
    // Runs also when a close has begun since it was issued (it held its turn before).
    void runWhileClosing() { m_whileClosing = true; }
    // Cancelled before its turn came: fails without being sent, or, sent in a pipeline, has its
    // rest read away.
    void cancelBeforeRun() { m_stop = Stop::Interrupted; }

    // Sends the statements in one write, each followed by a sync, so that one's failure leaves
    // the next to run; each is then read by a statement InPipeline, in the same order. False,
    // with nothing sent, when the connection cannot take them so (a NUL in one, no pipeline).
    static bool send(PgLink &link, const QList<QString> &statements);
    // The results of a statement that send() sent. The same throws as run().
    QCoro::Task<PgResult> runSent();
    // After the last statement's results: the connection back to one statement at a time.
    static void endPipeline(PgLink &link);

private:
    // Why reading ended before the statement's end.
    enum class Stop { None, TimedOut, Interrupted, TooLarge, RowTooLarge, EnoughRows };

    void send(const QString &sql);
    void begin();
    QCoro::Task<PgResult> readResults();
    QCoro::Task<void> readSync();
    QCoro::Task<void> drainInPipeline();
    QCoro::Task<void> flush();
    QCoro::Task<void> collect();
    QCoro::Task<void> readUntilIdle();
    bool sliceSpent() const;
    // Lets the loop run once; a deadline or interrupt met there stops.
    QCoro::Task<void> yieldToLoop();
    void stopFor(Wake why);
    void countRead();
    void take(PgResultPtr next);
    void takeRow(PgResultPtr row);
    PgResult finish();
    [[noreturn]] void throwStopped();
    void cancelInBackground();
    [[noreturn]] void fail();
    [[noreturn]] void failLost();

    // What a cancelled statement's rest is read with: the socket's count when the statement was
    // sent, and how much may still come before the connection is given up instead.
    struct Drain {
        std::optional<qint64> readAtStart;
        qint64 budget = 0;
        std::chrono::milliseconds grace{0};
    };
    static QCoro::Task<void> drainCancelled(std::shared_ptr<PgLink> link, TurnQueue::Turn turn,
                                            std::optional<QFuture<void>> cancel, Drain drain);
    // Up to the end of the statement's results; in a pipeline, up to its sync.
    static QCoro::Task<bool> readCancelledToEnd(PgLink &link, Drain drain, bool untilSync = false);
    static QCoro::Task<bool> awaitCancelAnswer(PgLink &link, QFuture<void> cancel, std::chrono::milliseconds grace);

    std::shared_ptr<PgLink> m_link;
    TurnQueue::Turn m_turn;
    std::chrono::milliseconds m_timeout;
    PgResultLimits m_limits;
    Stop m_stop = Stop::None;
    std::optional<InPipeline> m_pipeline;
    bool m_whileClosing = false;
    std::optional<qint64> m_readAtStart; // the socket's count when the statement was sent
    qint64 m_readAtLastResult = 0;       // libpq's count when it last gave a result
    qint64 m_readNow = 0;                // libpq's count at the last read
    PgRowConverter m_rows;               // of the result set that is arriving
    std::optional<PgResult> m_result;    // the last complete result set
    QElapsedTimer m_slice;               // work since the last return to the event loop
    int m_rowsSinceClock = 0;    // rows taken since the slice's clock was last read
    QString m_error;             // the first error result's message; later results are read but ignored
    PgFailure m_errorFailure;    // what that result says
};

} // namespace quarrow
