#pragma once

#include "quarrow_export.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quarrow {

// Raised by PgConnection::open/execute; connectors catch it and log what().
class QUARROW_EXPORT PgError : public std::runtime_error {
public:
    explicit PgError(const QString &message, const QString &sqlState = {});
    QString message() const;
    QString sqlState() const { return m_sqlState; }

private:
    QString m_sqlState;
};

struct PgConnectParams {
    QString host;        // where to connect: a name (resolved without blocking) or an address
    int port = 5432;
    QString database;
    QString user;
    QString password;
    bool useSSL = true;
    QString certHost;    // the name the server certificate must carry; empty: host
    std::chrono::milliseconds connectTimeout{15000}; // each of TCP connect, TLS, start-up
};

// One result row: values by position (NULL absent), column names shared by all rows.
class QUARROW_EXPORT PgRow {
public:
    PgRow() = default;
    PgRow(std::shared_ptr<const QStringList> columns, QList<std::optional<QString>> values);

    qsizetype size() const { return m_values.size(); }
    const std::optional<QString> &value(qsizetype index) const;
    std::optional<QString> value(const QString &column) const;
    const QList<std::optional<QString>> &values() const { return m_values; }
    const QStringList &columns() const;
    // Column name -> value, in column order (NULL absent from the value, not the list).
    QList<QPair<QString, std::optional<QString>>> columnMap() const;

private:
    std::shared_ptr<const QStringList> m_columns;
    QList<std::optional<QString>> m_values;
};

struct PgResult {
    QStringList columns;
    QList<PgRow> rows;
};

// A libpq connection driven by the event loop: never blocks the calling thread.
// Always held by std::shared_ptr (open() makes it so); a running statement or close keeps it alive.
class QUARROW_EXPORT PgConnection : public QObject, public std::enable_shared_from_this<PgConnection> {
    Q_OBJECT
public:
    ~PgConnection() override;

    // Throws PgError when the connection cannot be opened.
    static QCoro::Task<std::shared_ptr<PgConnection>> open(PgConnectParams params);

    // Runs one statement; statements wait for each other in the order issued.
    // Throws PgError; after the time limit the statement is cancelled on the server.
    QCoro::Task<PgResult> execute(QString sql, std::chrono::milliseconds timeout = std::chrono::minutes(5));

    bool isOpen() const;
    // Lets a running statement finish, sends Terminate and closes the socket.
    // Statements still waiting for their turn fail.
    QCoro::Task<void> close();

    // Process id of the server backend (for diagnostics and tests); 0 when never opened.
    int backendPid() const;

Q_SIGNALS:
    // Emitted once when the connection stops being open on its own (lost socket, fatal
    // server error, a cancelled statement that never ended); not emitted by close().
    void closed();

private:
    PgConnection();
    static QCoro::Task<void> drainCancelled(std::shared_ptr<PgConnection> self);
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace quarrow
