#pragma once

#include "utils/connector_failure.h"
#include "utils/pg/pg_client.h"
#include "quarrow_export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace quarrow {

// A base table as the catalogue lists it: its schema and its name, each exactly as stored.
struct QUARROW_EXPORT CatalogueTable {
    QString schema;
    QString table;
    // The qualified name "schema.table" that lists, favourites and titles show.
    QString qualified() const { return schema + QLatin1Char('.') + table; }
    bool operator==(const CatalogueTable &) const = default;
};

// The base tables of one catalogue listing, in its order. The rows stay the server's bytes: a
// table's names become texts only when it is asked for (the few that a list shows), which keeps
// a hundred thousand of them near libpq's own cost.
class QUARROW_EXPORT CatalogueListing {
public:
    CatalogueListing() = default;
    // The result of the listing query (schema, name), read whole or row by row; throws PgError
    // for any other shape.
    explicit CatalogueListing(PgResult result);

    qsizetype size() const { return m_rows.isEmpty() ? m_table.size() : m_rows.size(); }
    bool isEmpty() const { return size() == 0; }
    CatalogueTable at(qsizetype index) const;
    // at(index).qualified(), made in one step.
    QString qualified(qsizetype index) const;
    // The first listed table whose qualified name is `qualified`.
    std::optional<CatalogueTable> find(const QString &qualified) const;

private:
    QByteArrayView bytes(qsizetype row, qsizetype column) const
    {
        return m_rows.isEmpty() ? m_table.bytes(row, column) : m_rows.at(row).bytes(column);
    }

    PgRowTable m_table;
    QList<PgRow> m_rows;
};

// The one interface through which screens reach a database. Subclasses open and close;
// the browsing queries live here. Connectors are held by std::shared_ptr: whoever awaits
// one of its tasks keeps a copy alive until the task completes.
// Note: connect()/disconnect() hide QObject's names; use QObject::connect explicitly here.
// Beware: QCoro 0.8's `co_return x;` moves from a non-const lvalue x, so `co_return m_connection;`
// empties the member. Return a copy: `co_return Connection(m_connection);`.
class QUARROW_EXPORT PostgresConnector : public QObject {
    Q_OBJECT
public:
    using Connection = std::shared_ptr<PgConnection>; // null = absent

    ~PostgresConnector() override;

    virtual QCoro::Task<Connection> connect() = 0;
    virtual QCoro::Task<void> disconnect() = 0;
    virtual bool isConnected() const = 0;

    // Cancels on the server the statements issued so far on the open connection, for a caller
    // that no longer waits for them; the connection stays for the next request.
    void cancelIssued();

    QCoro::Task<Connection> ensureConnected();
    QCoro::Task<QStringList> fetchTables();
    QCoro::Task<qint64> countRows(QString table);
    QCoro::Task<std::optional<QList<PgRow>>> fetchRows(QString table, bool descending, qint64 limit, QString orderBy);

    // The same operations, with the failure behind an empty result. The results are the ones
    // above; the log lines too. `listed`, when given, is the table as the catalogue listed it:
    // a qualified name with several full stops splits more than one way, the pair does not.
    QCoro::Task<ConnectorOutcome<CatalogueListing>> fetchTablesOutcome();
    QCoro::Task<ConnectorOutcome<qint64>> countRowsOutcome(QString table, std::optional<CatalogueTable> listed = {});
    QCoro::Task<ConnectorOutcome<std::optional<QList<PgRow>>>> fetchRowsOutcome(QString table,
                                                                               std::optional<CatalogueTable> listed,
                                                                               bool descending, qint64 limit,
                                                                               QString orderBy);

    // Why the latest connect gave no connection; nothing after a successful one.
    std::optional<ConnectorFailure> lastConnectFailure() const { return m_connectFailure; }

    static QString orderByNoCase(const QString &column, bool descending);
    static QString quoteIdentifier(const QString &name);
    static QString quoteQualifiedTable(const QString &name);

    // The catalogue query of fetchTables, exactly as sent.
    static const QString &tablesQuery();

    // The largest result that one browsing statement may read (the build's cap unless set).
    qint64 resultByteCap() const { return m_resultByteCap; }
    void setResultByteCap(qint64 bytes) { m_resultByteCap = bytes; }

protected:
    explicit PostgresConnector(QObject *parent = nullptr);

    // Time limit of each browsing statement (5 minutes unless a subclass sets another).
    std::chrono::milliseconds statementTimeout() const { return m_statementTimeout; }
    void setStatementTimeout(std::chrono::milliseconds limit) { m_statementTimeout = limit; }

    // Closes a connection the subclass gives up, cancelling a statement that still runs on it
    // (so that a switch to another connection never waits for a lock); the error text, or empty
    // when it closed cleanly.
    static QCoro::Task<QString> closeConnection(Connection connection);

    // Why a browsing statement failed. A silent link is the database server's unless a subclass
    // knows better (the SSH server that carried it).
    virtual ConnectorFailure statementFailure(const PgFailure &failure) const;

    // Subclasses tell why connect() gives absent (nothing: it succeeded), before it completes.
    void setConnectFailure(std::optional<ConnectorFailure> failure) { m_connectFailure = std::move(failure); }

private:
    struct PendingConnect;
    static QCoro::Task<void> runPendingConnect(PostgresConnector *self, std::shared_ptr<PendingConnect> pending);
    // The open connection, or why there is none.
    QCoro::Task<ConnectorOutcome<Connection>> connectOutcome();
    QCoro::Task<QString> quotedTable(Connection connection, QString table, std::optional<CatalogueTable> listed);
    // What the browsing operations do with a statement that failed: the log line (`logLine` with
    // the error for %1) and the cause.
    ConnectorFailure statementFailed(const QString &logLine, const std::exception &e) const;
    std::optional<CatalogueTable> findListed(const QString &qualified) const;
    // The catalogue's rows are many and short: one libpq result holds them all.
    PgResultLimits listingLimits() const
    {
        return PgResultLimits{.maxRows = -1, .byteCap = m_resultByteCap, .reading = PgRowReading::Whole};
    }

    std::shared_ptr<PendingConnect> m_pendingConnect;
    quint64 m_resumeEpoch = 0; // ResumeWatch's epoch when the current connection was opened
    std::optional<ConnectorFailure> m_connectFailure;
    // The latest catalogue listing, to resolve qualified names that split more than one way.
    CatalogueListing m_listing;
    std::chrono::milliseconds m_statementTimeout = std::chrono::minutes(5);
    qint64 m_resultByteCap = PgResultLimits::defaultResultByteCap();
};

} // namespace quarrow
