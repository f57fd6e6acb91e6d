#include "pg_connection.h"

#include "build_config.h"
#include "utils/pg/pg_link.h"
#include "utils/pg/pg_startup.h"
#include "utils/pg/pg_statement.h"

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

QCoro::Task<PgResult> PgConnection::execute(QString sql, std::chrono::milliseconds timeout, PgResultLimits limits)
{
    const auto self = shared_from_this();
    TurnQueue::Turn turn = co_await m_link->turns().take();
    PgStatement statement(m_link, std::move(turn), timeout, limits);
    co_return co_await statement.run(std::move(sql));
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
