#include "postgres_connector.h"

#include "utils/async/detached.h"
#include "utils/async/yield_to_loop.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <vector>

namespace quarrow {

Q_LOGGING_CATEGORY(lcPostgresConnector, "PostgresConnector")

namespace {

// Longest stretch of work on a large listing between two returns to the event loop.
constexpr qint64 listingSliceMs = 4;

// A result that is not what the statement promises.
[[noreturn]] void unexpectedResult(const QString &what)
{
    throw PgError(PgFailure{.phase = PgFailure::Phase::Statement, .kind = PgFailure::Kind::UnexpectedResult,
                            .detail = what},
                  what);
}

// The catalogue rows as tables. A hundred thousand take tens of milliseconds: they are read in
// slices between which the window answers, and freed on a worker thread.
QCoro::Task<QList<CatalogueTable>> listingOf(PgResult result)
{
    QList<CatalogueTable> tables;
    tables.reserve(result.rows.size());
    QElapsedTimer slice;
    slice.start();
    for (const PgRow &row : std::as_const(result.rows)) {
        if (row.size() < 2 || !row.value(0) || !row.value(1))
            unexpectedResult(QStringLiteral("unexpected catalogue row"));
        tables.append(CatalogueTable{*row.value(0), *row.value(1)});
        if (slice.elapsed() >= listingSliceMs) {
            co_await YieldToLoop{};
            slice.restart();
        }
    }
    (void)QtConcurrent::run([doomed = std::move(result.rows)]() mutable { doomed.clear(); });
    co_return tables;
}

} // namespace

// One connect attempt that every caller of ensureConnected shares until it completes.
struct PostgresConnector::PendingConnect {
    bool done = false;
    Connection result;
    std::optional<ConnectorFailure> failure;
    std::vector<std::coroutine_handle<>> waiters;

    void complete(Connection connection, std::optional<ConnectorFailure> why)
    {
        done = true;
        result = std::move(connection);
        failure = std::move(why);
        // Posted, so that no awaiter runs inside the attempt's own frame.
        for (std::coroutine_handle<> waiter : std::exchange(waiters, {}))
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
    }

    struct Awaiter {
        std::shared_ptr<PendingConnect> pending;
        bool await_ready() const noexcept { return pending->done; }
        void await_suspend(std::coroutine_handle<> waiter) { pending->waiters.push_back(waiter); }
        ConnectorOutcome<Connection> await_resume() const { return {pending->result, pending->failure}; }
    };
};

PostgresConnector::PostgresConnector(QObject *parent) : QObject(parent) {}

PostgresConnector::~PostgresConnector() = default;

const QString &PostgresConnector::tablesQuery()
{
    static const QString query = QStringLiteral(
        "        SELECT table_schema, table_name\n"
        "        FROM information_schema.tables\n"
        "        WHERE table_type = 'BASE TABLE'\n"
        "        ORDER BY table_schema, table_name;\n"
        "      ");
    return query;
}

QCoro::Task<void> PostgresConnector::runPendingConnect(PostgresConnector *self, std::shared_ptr<PendingConnect> pending)
{
    QPointer<PostgresConnector> guard(self);
    Connection connection;
    std::optional<ConnectorFailure> failure;
    try {
        connection = co_await self->connect();
        if (!connection && guard)
            failure = guard->m_connectFailure.value_or(ConnectorFailure::notConnected());
    } catch (const std::exception &e) {
        // connect() reports its own failures; this only keeps the awaiters from hanging.
        qCWarning(lcPostgresConnector).noquote() << "connect failed:" << logExcerpt(QString::fromUtf8(e.what()));
        failure = ConnectorFailure::notConnected();
    }
    if (guard && guard->m_pendingConnect == pending)
        guard->m_pendingConnect.reset();
    pending->complete(std::move(connection), std::move(failure));
}

QCoro::Task<PostgresConnector::Connection> PostgresConnector::ensureConnected()
{
    const ConnectorOutcome<Connection> outcome = co_await connectOutcome();
    co_return outcome.result;
}

QCoro::Task<ConnectorOutcome<PostgresConnector::Connection>> PostgresConnector::connectOutcome()
{
    std::shared_ptr<PendingConnect> pending = m_pendingConnect;
    if (!pending) {
        pending = std::make_shared<PendingConnect>();
        m_pendingConnect = pending;
        startDetached(runPendingConnect(this, pending)); // the shared state carries its outcome
    }
    PendingConnect::Awaiter awaiter{pending};
    ConnectorOutcome<Connection> outcome = co_await awaiter;
    if (!outcome.failure && (!outcome.result || !outcome.result->isOpen()))
        outcome.failure = ConnectorFailure::notConnected();
    co_return outcome;
}

QCoro::Task<QStringList> PostgresConnector::fetchTables()
{
    auto fetching = fetchTablesOutcome();
    const ConnectorOutcome<QList<CatalogueTable>> outcome = co_await std::move(fetching);
    QStringList names;
    names.reserve(outcome.result.size());
    QElapsedTimer slice;
    slice.start();
    for (const CatalogueTable &table : outcome.result) {
        names.append(table.qualified());
        if (slice.elapsed() >= listingSliceMs) {
            co_await YieldToLoop{};
            slice.restart();
        }
    }
    co_return names;
}

QCoro::Task<qint64> PostgresConnector::countRows(QString table)
{
    const ConnectorOutcome<qint64> outcome = co_await countRowsOutcome(std::move(table));
    co_return outcome.result;
}

QCoro::Task<std::optional<QList<PgRow>>> PostgresConnector::fetchRows(QString table, bool descending, qint64 limit,
                                                                      QString orderBy)
{
    auto fetching = fetchRowsOutcome(std::move(table), std::nullopt, descending, limit, std::move(orderBy));
    ConnectorOutcome<std::optional<QList<PgRow>>> outcome = co_await std::move(fetching);
    co_return std::move(outcome.result);
}

std::optional<CatalogueTable> PostgresConnector::findListed(const QString &qualified) const
{
    // Equal names (schema "a.b" with "c", schema "a" with "b.c") resolve to the one listed first.
    for (const CatalogueTable &table : m_listing) {
        if (table.qualified() == qualified)
            return table;
    }
    return std::nullopt;
}

// A name with one full stop splits one way only. One with more is resolved against the
// catalogue: the pair given, else the latest listing, else the catalogue asked now with its
// own listing query; the split at the first full stop is the last resort.
QCoro::Task<QString> PostgresConnector::quotedTable(Connection connection, QString table,
                                                    std::optional<CatalogueTable> listed)
{
    if (listed)
        co_return quoteIdentifier(listed->schema) + QLatin1Char('.') + quoteIdentifier(listed->table);
    if (table.count(QLatin1Char('.')) < 2)
        co_return quoteQualifiedTable(table);
    std::optional<CatalogueTable> found = findListed(table);
    if (!found) {
        QPointer<PostgresConnector> self(this);
        try {
            PgResult result = co_await connection->execute(
                tablesQuery(), m_statementTimeout, PgResultLimits{.maxRows = -1, .byteCap = m_resultByteCap});
            QList<CatalogueTable> tables = co_await listingOf(std::move(result));
            if (self)
                m_listing = std::move(tables);
        } catch (const std::exception &) {
            // The statement that follows meets the same fault and reports it.
        }
        if (!self)
            co_return quoteQualifiedTable(table);
        found = findListed(table);
    }
    co_return found ? quoteIdentifier(found->schema) + QLatin1Char('.') + quoteIdentifier(found->table)
                    : quoteQualifiedTable(table);
}

ConnectorFailure PostgresConnector::statementFailed(const QString &logLine, const std::exception &e)
{
    const auto *pgError = dynamic_cast<const PgError *>(&e);
    const QString error = pgError ? pgError->message() : QString::fromUtf8(e.what());
    qCWarning(lcPostgresConnector).noquote() << logLine.arg(logExcerpt(error));
    return ConnectorFailure::statement(pgError ? pgError->failure() : PgFailure::other(PgFailure::Phase::Statement, error));
}

QCoro::Task<ConnectorOutcome<QList<CatalogueTable>>> PostgresConnector::fetchTablesOutcome()
{
    std::optional<ConnectorFailure> failure;
    try {
        const ConnectorOutcome<Connection> connected = co_await connectOutcome();
        if (connected.failed())
            co_return ConnectorOutcome<QList<CatalogueTable>>{{}, connected.failure};
        const Connection &connection = connected.result;
        PgResult result = co_await connection->execute(tablesQuery(), m_statementTimeout,
                                                       PgResultLimits{.maxRows = -1, .byteCap = m_resultByteCap});
        qCDebug(lcPostgresConnector).noquote() << QStringLiteral("fetchTables: %1 table(s)").arg(result.rows.size());
        auto listing = listingOf(std::move(result));
        m_listing = co_await std::move(listing);
        co_return ConnectorOutcome<QList<CatalogueTable>>{m_listing, std::nullopt};
    } catch (const std::exception &e) {
        failure = statementFailed(QStringLiteral("fetchTables: e: %1"), e);
    }
    co_return ConnectorOutcome<QList<CatalogueTable>>{{}, failure};
}

QCoro::Task<ConnectorOutcome<qint64>> PostgresConnector::countRowsOutcome(QString table,
                                                                          std::optional<CatalogueTable> listed)
{
    std::optional<ConnectorFailure> failure;
    try {
        const ConnectorOutcome<Connection> connected = co_await connectOutcome();
        if (connected.failed())
            co_return ConnectorOutcome<qint64>{0, connected.failure};
        const Connection &connection = connected.result;
        auto quoting = quotedTable(connection, table, listed);
        const QString quoted = co_await std::move(quoting);
        const PgResult result = co_await connection->execute(QStringLiteral("SELECT count(*) FROM ") + quoted,
                                                             m_statementTimeout,
                                                             PgResultLimits{.maxRows = 1, .byteCap = m_resultByteCap});
        if (result.rows.isEmpty() || !result.rows.first().value(0))
            unexpectedResult(QStringLiteral("the count gave no value"));
        const QString text = *result.rows.first().value(0);
        bool ok = false;
        const qint64 count = text.toLongLong(&ok);
        if (!ok)
            unexpectedResult(QStringLiteral("the count \"%1\" is not an integer").arg(text));
        co_return ConnectorOutcome<qint64>{count, std::nullopt};
    } catch (const std::exception &e) {
        failure = statementFailed(QStringLiteral("countRows Error: %1"), e);
    }
    co_return ConnectorOutcome<qint64>{0, failure};
}

QCoro::Task<ConnectorOutcome<std::optional<QList<PgRow>>>>
PostgresConnector::fetchRowsOutcome(QString table, std::optional<CatalogueTable> listed, bool descending, qint64 limit,
                                    QString orderBy)
{
    using Outcome = ConnectorOutcome<std::optional<QList<PgRow>>>;
    std::optional<ConnectorFailure> failure;
    try {
        const ConnectorOutcome<Connection> connected = co_await connectOutcome();
        if (connected.failed())
            co_return Outcome{QList<PgRow>(), connected.failure};
        const Connection &connection = connected.result;
        auto quoting = quotedTable(connection, table, listed);
        QString sql = QStringLiteral("SELECT * FROM ") + co_await std::move(quoting);
        if (!orderBy.isEmpty())
            sql += QLatin1Char(' ') + orderByNoCase(orderBy, descending);
        sql += QStringLiteral(" LIMIT ") + QString::number(limit);
        // A server that sends more rows than the limit asks for gets the rest cancelled.
        PgResult result = co_await connection->execute(sql, m_statementTimeout,
                                                       PgResultLimits{.maxRows = limit, .byteCap = m_resultByteCap});
        co_return Outcome{std::move(result.rows), std::nullopt};
    } catch (const std::exception &e) {
        failure = statementFailed(QStringLiteral("fetchRows Error: %1"), e);
    }
    co_return Outcome{std::nullopt, failure};
}

QString PostgresConnector::orderByNoCase(const QString &column, bool descending)
{
    return QStringLiteral("ORDER BY ") + quoteIdentifier(column)
        + (descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
}

QString PostgresConnector::quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString PostgresConnector::quoteQualifiedTable(const QString &name)
{
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot <= 0)
        return quoteIdentifier(name);
    return quoteIdentifier(name.left(dot)) + QLatin1Char('.') + quoteIdentifier(name.mid(dot + 1));
}

QCoro::Task<QString> PostgresConnector::closeConnection(Connection connection)
{
    try {
        co_await connection->cancelAndClose();
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return QString();
}

} // namespace quarrow
