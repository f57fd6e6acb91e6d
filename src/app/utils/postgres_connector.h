#pragma once

#include "pg_client.h"
#include "quarrow_export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

namespace quarrow {

// The one interface through which screens reach a database. Subclasses open and close;
// the browsing queries live here. Connectors are held by std::shared_ptr: whoever awaits
// one of its tasks keeps a copy alive until the task completes.
// Note: connect()/disconnect() hide QObject's names; use QObject::connect explicitly here.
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

protected:
    explicit PostgresConnector(QObject *parent = nullptr);

private:
    struct PendingConnect;
    std::shared_ptr<PendingConnect> m_pendingConnect;
};

} // namespace quarrow
