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
    ~PgStatement();
    PgStatement(const PgStatement &) = delete;
    PgStatement &operator=(const PgStatement &) = delete;

    // The rows of the last result set (the first limits.maxRows of them). Throws PgError: the
    // server's error, a lost connection, the time limit or close() (SQLSTATE 57014), the byte
    // cap (54000).
    QCoro::Task<PgResult> run(QString sql);

private:
    // Why reading ended before the statement's end.
    enum class Stop { None, TimedOut, Interrupted, TooLarge, EnoughRows };

    void send(const QString &sql);
    QCoro::Task<void> flush();
    QCoro::Task<void> collect();
    QCoro::Task<void> readUntilIdle();
    // Lets the loop run once the slice is spent; a deadline or interrupt met there stops.
    QCoro::Task<void> yieldIfSpent();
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
    static QCoro::Task<bool> readCancelledToEnd(PgLink &link, Drain drain);
    static QCoro::Task<bool> awaitCancelAnswer(PgLink &link, QFuture<void> cancel, std::chrono::milliseconds grace);

    std::shared_ptr<PgLink> m_link;
    TurnQueue::Turn m_turn;
    std::chrono::milliseconds m_timeout;
    PgResultLimits m_limits;
    Stop m_stop = Stop::None;
    std::optional<qint64> m_readAtStart; // the socket's count when the statement was sent
    PgRowConverter m_rows;               // of the result set that is arriving
    std::optional<PgResult> m_result;    // the last complete result set
    QElapsedTimer m_slice;               // work since the last return to the event loop
    QString m_error;             // the first error result's message; later results are read but ignored
    PgFailure m_errorFailure;    // what that result says
};

} // namespace quarrow
