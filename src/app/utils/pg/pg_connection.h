#pragma once

#include "quarrow_export.h"
#include "utils/pg/pg_result.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace quarrow {

class PgLink;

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
    // Shared with the reader of a cancelled statement, which may outlive this object.
    std::shared_ptr<PgLink> m_link;
};

} // namespace quarrow
