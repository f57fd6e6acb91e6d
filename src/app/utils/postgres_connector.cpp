#include "postgres_connector.h"

#include "utils/resume_watch.h"

#include "utils/async/detached.h"
#include "utils/async/yield_to_loop.h"
#include "utils/pg/pg_text.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <vector>

namespace quarrow {

Q_LOGGING_CATEGORY(lcPostgresConnector, "PostgresConnector")

namespace {

// Longest stretch of work on a large listing between two returns to the event loop, and the
// names made between two looks at its clock.
constexpr qint64 listingSliceMs = 4;
constexpr qsizetype namesPerClockRead = 256;

QString text(QByteArrayView bytes) { return PgText::toString(bytes); }

// A result that is not what the statement promises.
[[noreturn]] void unexpectedResult(const QString &what)
{
    throw PgError(PgFailure{.phase = PgFailure::Phase::Statement, .kind = PgFailure::Kind::UnexpectedResult,
                            .detail = what},
                  what);
}

} // namespace

CatalogueListing::CatalogueListing(PgResult result) : m_table(std::move(result.table)), m_rows(std::move(result.rows))
{
    // Every row of a result has its columns. A NULL name (which no catalogue holds) reads as
    // an empty one, which the server then refuses as a table.
    if (size() > 0 && (m_rows.isEmpty() ? m_table.columnCount() : m_rows.first().size()) < 2)
        unexpectedResult(QStringLiteral("unexpected catalogue row"));
}

CatalogueTable CatalogueListing::at(qsizetype index) const
{
    return CatalogueTable{text(bytes(index, 0)), text(bytes(index, 1))};
}

QString CatalogueListing::qualified(qsizetype index) const
{
    const QByteArrayView schema = bytes(index, 0), table = bytes(index, 1);
    QByteArray joined;
    joined.reserve(schema.size() + 1 + table.size());
    joined.append(schema).append('.').append(table);
    return text(joined);
}

std::optional<CatalogueTable> CatalogueListing::find(const QString &qualified) const
{
    const QByteArray wanted = qualified.toUtf8();
    for (qsizetype i = 0; i < size(); ++i) {
        const QByteArrayView schema = bytes(i, 0), table = bytes(i, 1);
        if (schema.size() + 1 + table.size() == wanted.size() && wanted.startsWith(schema)
            && wanted.at(schema.size()) == '.' && wanted.endsWith(table))
            return at(i);
    }
    return std::nullopt;
}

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
        // A connection opened before the system slept may sit on a socket that the other end
        // dropped long ago: it is not asked, it is replaced, which costs what a fresh connect
        // costs instead of the probes' wait.
        if (self->isConnected() && self->m_resumeEpoch != ResumeWatch::epoch())
            co_await self->disconnect();
        if (!guard) {
            pending->complete({}, ConnectorFailure::notConnected());
            co_return;
        }
        const quint64 epoch = ResumeWatch::epoch();
        connection = co_await self->connect();
        if (connection && guard)
            guard->m_resumeEpoch = epoch;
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
    const ConnectorOutcome<CatalogueListing> outcome = co_await fetchTablesOutcome();
    QStringList names;
    names.reserve(outcome.result.size());
    QElapsedTimer slice;
    slice.start();
    for (qsizetype i = 0; i < outcome.result.size(); ++i) {
        names.append(outcome.result.qualified(i));
        if ((i + 1) % namesPerClockRead == 0 && slice.elapsed() >= listingSliceMs) {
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
    // Named before it is awaited: README.md, "Coroutine notes".
    auto fetching = fetchRowsOutcome(std::move(table), std::nullopt, descending, limit, std::move(orderBy));
    ConnectorOutcome<std::optional<QList<PgRow>>> outcome = co_await std::move(fetching);
    co_return std::move(outcome.result);
}

std::optional<CatalogueTable> PostgresConnector::findListed(const QString &qualified) const
{
    // Equal names (schema "a.b" with "c", schema "a" with "b.c") resolve to the one listed first.
    return m_listing.find(qualified);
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
            PgResult result = co_await connection->execute(tablesQuery(), m_statementTimeout, listingLimits());
            CatalogueListing tables(std::move(result));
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

void PostgresConnector::cancelIssued()
{
    if (!isConnected())
        return;
    // An open connection is given at once, before anything else can be issued on it.
    startDetached([](QPointer<PostgresConnector> self) -> QCoro::Task<void> {
        if (!self)
            co_return;
        // Awaited in a statement of its own: GCC miscompiles co_await inside ?:.
        const Connection connection = co_await self->connect();
        if (connection)
            connection->cancelIssued();
    }(this));
}

ConnectorFailure PostgresConnector::statementFailed(const QString &logLine, const std::exception &e) const
{
    const auto *pgError = dynamic_cast<const PgError *>(&e);
    const QString error = pgError ? pgError->message() : QString::fromUtf8(e.what());
    qCWarning(lcPostgresConnector).noquote() << logLine.arg(logExcerpt(error));
    return statementFailure(pgError ? pgError->failure() : PgFailure::other(PgFailure::Phase::Statement, error));
}

QCoro::Task<ConnectorOutcome<CatalogueListing>> PostgresConnector::fetchTablesOutcome()
{
    std::optional<ConnectorFailure> failure;
    try {
        const ConnectorOutcome<Connection> connected = co_await connectOutcome();
        if (connected.failed())
            co_return ConnectorOutcome<CatalogueListing>{{}, connected.failure};
        const Connection &connection = connected.result;
        PgResult result = co_await connection->execute(tablesQuery(), m_statementTimeout, listingLimits());
        m_listing = CatalogueListing(std::move(result));
        qCDebug(lcPostgresConnector).noquote() << QStringLiteral("fetchTables: %1 table(s)").arg(m_listing.size());
        co_return ConnectorOutcome<CatalogueListing>{m_listing, std::nullopt};
    } catch (const std::exception &e) {
        failure = statementFailed(QStringLiteral("fetchTables: e: %1"), e);
    }
    co_return ConnectorOutcome<CatalogueListing>{{}, failure};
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
        const QString quoted = co_await quotedTable(connection, table, listed);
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
        QString sql = QStringLiteral("SELECT * FROM ") + co_await quotedTable(connection, table, listed);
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

ConnectorFailure PostgresConnector::statementFailure(const PgFailure &failure) const
{
    return ConnectorFailure::statement(failure);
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
