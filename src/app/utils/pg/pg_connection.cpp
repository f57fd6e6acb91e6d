#include "pg_connection.h"

#include "build_config.h"
#include "utils/pg/pg_link.h"
#include "utils/pg/pg_startup.h"
#include "utils/pg/pg_statement.h"

#include "utils/async/detached.h"
#include "utils/async/one_shot.h"
#include "utils/async/yield_to_loop.h"

#include <exception>

namespace quarrow {

PgConnection::PgConnection() : m_link(std::make_shared<PgLink>())
{
    m_link->onLost([this] { QMetaObject::invokeMethod(this, [this] { Q_EMIT closed(); }, Qt::QueuedConnection); });
}

PgConnection::~PgConnection() { m_link->onLost({}); }

bool PgConnection::isOpen() const { return m_link->isOpen(); }

int PgConnection::backendPid() const { return m_link->backendPid(); }

QCoro::Task<std::shared_ptr<PgConnection>> PgConnection::open(PgConnectParams params)
{
    std::shared_ptr<PgConnection> self(new PgConnection);
    PgStartup startup(*self->m_link, std::move(params));
    co_await startup.run();
    co_return self;
}

qint64 PgResultLimits::defaultResultByteCap() { return QUARROW_RESULT_BYTE_CAP; }

PgTraffic PgConnection::lastTraffic() const { return m_link->traffic(); }

struct PgConnection::Queued {
    QString sql;
    std::chrono::milliseconds timeout;
    PgResultLimits limits;
    quint64 serial = 0;
    bool issuedOpen = false; // the connection was open, not yet closing, when it was issued
    OneShot<bool> done{};
    std::optional<PgResult> result{};
    std::exception_ptr error{};
};

QCoro::Task<PgResult> PgConnection::execute(QString sql, std::chrono::milliseconds timeout, PgResultLimits limits)
{
    const auto self = shared_from_this();
    auto queued = std::make_shared<Queued>(
        Queued{.sql = std::move(sql), .timeout = timeout, .limits = limits, .serial = ++m_issued, .issuedOpen = m_link->isOpen()});
    m_queued.push_back(queued);
    if (m_queued.size() == 1)
        startDetached(runQueued(self));
    co_await queued->done;
    if (queued->error)
        std::rethrow_exception(queued->error);
    co_return std::move(*queued->result);
}

QCoro::Task<void> PgConnection::runQueued(std::shared_ptr<PgConnection> self)
{
    // The turn is taken first, in the order issued; the statements that their callers issue one
    // after the other (a count and its rows) are all queued by the loop's next turn.
    TurnQueue::Turn turn = co_await self->m_link->turns().take();
    co_await YieldToLoop{};
    std::vector<std::shared_ptr<Queued>> batch = std::exchange(self->m_queued, {});
    // A close that began meanwhile lets the first one run, as it would have, and fails the rest.
    if (batch.size() > 1 && !self->m_link->isOpen() && batch.front()->issuedOpen) {
        for (std::size_t i = 1; i < batch.size(); ++i)
            self->m_queued.push_back(batch[i]);
        batch.resize(1);
        startDetached(runQueued(self));
    }
    QList<QString> statements;
    for (const auto &queued : batch)
        statements.append(queued->sql);
    const bool together = batch.size() > 1 && PgStatement::send(*self->m_link, statements);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Queued &queued = *batch[i];
        const bool cancelled = queued.serial <= self->m_cancelledUpTo;
        try {
            if (together) {
                PgStatement statement(self->m_link, PgStatement::InPipeline{.last = i + 1 == batch.size()},
                                      queued.timeout, queued.limits);
                if (cancelled)
                    statement.cancelBeforeRun();
                queued.result = co_await statement.runSent();
            } else {
                if (i > 0)
                    turn = co_await self->m_link->turns().take();
                PgStatement statement(self->m_link, std::move(turn), queued.timeout, queued.limits);
                if (i == 0 && queued.issuedOpen)
                    statement.runWhileClosing();
                if (cancelled)
                    statement.cancelBeforeRun();
                queued.result = co_await statement.run(queued.sql);
            }
        } catch (...) {
            queued.error = std::current_exception();
        }
        // Each caller goes on as soon as its own statement is answered.
        queued.done.fire(true);
    }
    if (together)
        PgStatement::endPipeline(*self->m_link);
}

void PgConnection::cancelIssued()
{
    m_cancelledUpTo = m_issued;
    m_link->interrupt();
}

QCoro::Task<void> PgConnection::close()
{
    const auto self = shared_from_this();
    m_link->beginClose();
    const TurnQueue::Turn turn = co_await m_link->turns().take();
    m_link->finish(); // PQfinish: Terminate, then the socket closes
}

QCoro::Task<void> PgConnection::cancelAndClose()
{
    const auto self = shared_from_this();
    m_link->beginClose();
    // The running statement, if any, cancels itself and hands its turn to the reader of its
    // rest, which ends within the cancel grace.
    m_link->interrupt();
    const TurnQueue::Turn turn = co_await m_link->turns().take();
    m_link->finish();
}

} // namespace quarrow
