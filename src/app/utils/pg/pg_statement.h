#pragma once

#include "utils/async/turn_queue.h"
#include "utils/pg/pg_handles.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace quarrow {

class PgLink;

// One statement on a link, holding the link's turn while it lives: sends the statement and
// reads its results. After the time limit it asks the server to cancel the statement and
// hands the turn to a reader of the cancelled statement's last messages, so that the next
// statement starts on a quiet connection.
class PgStatement {
public:
    PgStatement(std::shared_ptr<PgLink> link, TurnQueue::Turn turn, std::chrono::milliseconds timeout);

    // The last result (null when the statement gave none). Throws PgError: the server's error,
    // a lost connection, or the time limit (SQLSTATE 57014).
    QCoro::Task<PgResultPtr> run(QString sql);

private:
    void send(const QString &sql);
    QCoro::Task<void> flush();
    QCoro::Task<void> collect();
    QCoro::Task<void> readUntilIdle();
    void keep(PgResultPtr next);
    PgResultPtr finish();
    void cancelInBackground();
    [[noreturn]] void fail();
    [[noreturn]] void failLost();

    static QCoro::Task<void> drainCancelled(std::shared_ptr<PgLink> link, TurnQueue::Turn turn,
                                            std::optional<QFuture<void>> cancel);
    static QCoro::Task<bool> readCancelledToEnd(PgLink &link);
    static QCoro::Task<bool> awaitCancelAnswer(PgLink &link, QFuture<void> cancel);

    std::shared_ptr<PgLink> m_link;
    TurnQueue::Turn m_turn;
    std::chrono::milliseconds m_timeout;
    bool m_timedOut = false;
    PgResultPtr m_result;
    QString m_error;    // the first error result's message; later results are read but ignored
    QString m_sqlState;
};

} // namespace quarrow
