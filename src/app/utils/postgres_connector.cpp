#include "postgres_connector.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <vector>

namespace quarrow {

Q_LOGGING_CATEGORY(lcPostgresConnector, "PostgresConnector")

// One connect attempt that every caller of ensureConnected shares until it completes.
struct PostgresConnector::PendingConnect {
    bool done = false;
    Connection result;
    std::vector<std::coroutine_handle<>> waiters;

    void complete(Connection connection)
    {
        done = true;
        result = std::move(connection);
        // Posted, so that no awaiter runs inside the attempt's own frame.
        for (std::coroutine_handle<> waiter : std::exchange(waiters, {}))
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
    }

    struct Awaiter {
        std::shared_ptr<PendingConnect> pending;
        bool await_ready() const noexcept { return pending->done; }
        void await_suspend(std::coroutine_handle<> waiter) { pending->waiters.push_back(waiter); }
        Connection await_resume() const { return pending->result; }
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
    try {
        connection = co_await self->connect();
    } catch (const std::exception &e) {
        // connect() reports its own failures; this only keeps the awaiters from hanging.
        qCWarning(lcPostgresConnector).noquote() << "connect failed:" << logExcerpt(QString::fromUtf8(e.what()));
    }
    if (guard && guard->m_pendingConnect == pending)
        guard->m_pendingConnect.reset();
    pending->complete(std::move(connection));
}

QCoro::Task<PostgresConnector::Connection> PostgresConnector::ensureConnected()
{
    std::shared_ptr<PendingConnect> pending = m_pendingConnect;
    if (!pending) {
        pending = std::make_shared<PendingConnect>();
        m_pendingConnect = pending;
        runPendingConnect(this, pending); // runs on by itself; the shared state carries its outcome
    }
    PendingConnect::Awaiter outcome{pending};
    Connection connection = co_await outcome;
    co_return connection;
}

QCoro::Task<QStringList> PostgresConnector::fetchTables()
{
    QString error;
    try {
        const Connection connection = co_await ensureConnected();
        if (!connection || !connection->isOpen())
            co_return QStringList();
        const PgResult result = co_await connection->execute(tablesQuery(), m_statementTimeout,
                                                             PgResultLimits{.maxRows = -1, .byteCap = m_resultByteCap});
        qCDebug(lcPostgresConnector).noquote() << QStringLiteral("fetchTables: %1 table(s)").arg(result.rows.size());
        QStringList tables;
        tables.reserve(result.rows.size());
        for (const PgRow &row : result.rows) {
            if (row.size() < 2 || !row.value(0) || !row.value(1))
                throw PgError(QStringLiteral("unexpected catalogue row"));
            tables.append(*row.value(0) + QLatin1Char('.') + *row.value(1));
        }
        co_return tables;
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    qCWarning(lcPostgresConnector).noquote() << QStringLiteral("fetchTables: e: %1").arg(logExcerpt(error));
    co_return QStringList();
}

QCoro::Task<qint64> PostgresConnector::countRows(QString table)
{
    QString error;
    try {
        const Connection connection = co_await ensureConnected();
        if (!connection || !connection->isOpen())
            co_return 0;
        const PgResult result = co_await connection->execute(
            QStringLiteral("SELECT count(*) FROM ") + quoteQualifiedTable(table), m_statementTimeout,
            PgResultLimits{.maxRows = 1, .byteCap = m_resultByteCap});
        if (result.rows.isEmpty() || !result.rows.first().value(0))
            throw PgError(QStringLiteral("the count gave no value"));
        const QString text = *result.rows.first().value(0);
        bool ok = false;
        const qint64 count = text.toLongLong(&ok);
        if (!ok)
            throw PgError(QStringLiteral("the count \"%1\" is not an integer").arg(text));
        co_return count;
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    qCWarning(lcPostgresConnector).noquote() << QStringLiteral("countRows Error: %1").arg(logExcerpt(error));
    co_return 0;
}

QCoro::Task<std::optional<QList<PgRow>>> PostgresConnector::fetchRows(QString table, bool descending, qint64 limit,
                                                                      QString orderBy)
{
    QString error;
    try {
        const Connection connection = co_await ensureConnected();
        if (!connection || !connection->isOpen())
            co_return QList<PgRow>();
        QString sql = QStringLiteral("SELECT * FROM ") + quoteQualifiedTable(table);
        if (!orderBy.isEmpty())
            sql += QLatin1Char(' ') + orderByNoCase(orderBy, descending);
        sql += QStringLiteral(" LIMIT ") + QString::number(limit);
        // A server that sends more rows than the limit asks for gets the rest cancelled.
        PgResult result = co_await connection->execute(sql, m_statementTimeout,
                                                       PgResultLimits{.maxRows = limit, .byteCap = m_resultByteCap});
        co_return std::move(result.rows);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    qCWarning(lcPostgresConnector).noquote() << QStringLiteral("fetchRows Error: %1").arg(logExcerpt(error));
    co_return std::nullopt;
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
