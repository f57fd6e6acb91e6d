#pragma once

#include "utils/pg/pg_client.h"
#include "quarrow_export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace quarrow {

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

    QCoro::Task<Connection> ensureConnected();
    QCoro::Task<QStringList> fetchTables();
    QCoro::Task<qint64> countRows(QString table);
    QCoro::Task<std::optional<QList<PgRow>>> fetchRows(QString table, bool descending, qint64 limit, QString orderBy);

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

private:
    struct PendingConnect;
    static QCoro::Task<void> runPendingConnect(PostgresConnector *self, std::shared_ptr<PendingConnect> pending);
    std::shared_ptr<PendingConnect> m_pendingConnect;
    std::chrono::milliseconds m_statementTimeout = std::chrono::minutes(5);
    qint64 m_resultByteCap = PgResultLimits::defaultResultByteCap();
};

} // namespace quarrow
