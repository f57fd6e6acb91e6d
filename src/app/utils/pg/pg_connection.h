#pragma once

#include "quarrow_export.h"
#include "utils/pg/pg_result.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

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

// How a statement's rows come from libpq.
enum class PgRowReading {
    OneByOne, // a libpq result per row, so that reading can stop after maxRows
    // One libpq result for all of them, as a plain PQexec, given as PgResult::table: each row of
    // its own costs libpq three allocations, more than a short catalogue row itself. Every row is
    // kept (maxRows is not looked at), and libpq holds several times the bytes that it reads for
    // small values, so the byte cap counts them that many times over. Where the system does not
    // count the socket's bytes, rows come one by one all the same.
    Whole,
};

// How much of a result a statement keeps. Rows arrive one by one: once maxRows have come, the
// rest is cancelled on the server and read away unkept; past byteCap bytes read, or when one
// message grows past messageCap(), the statement is cancelled and fails.
struct PgResultLimits {
    qint64 maxRows = -1; // negative: every row
    qint64 byteCap = defaultResultByteCap();
    PgRowReading reading = PgRowReading::OneByOne;
    // How long a statement stopped at these limits may take to end, and its cancel request to
    // be answered, before the connection is given up: PQcancel reaches the server on a
    // separate connection, or never, and a server may also ignore it and go on sending.
    std::chrono::milliseconds cancelGrace = std::chrono::seconds(2);

    // libpq holds a message whole in its input buffer before it becomes a result, and a large
    // row keeps that result: one row costs twice its size, and its values once more when they
    // are shown. A quarter of the cap keeps a single huge row, in all its copies, under the cap.
    qint64 messageCap() const { return byteCap / 4; }

    // The build's cap (QUARROW_RESULT_BYTE_CAP, 1 GiB unless set otherwise).
    static QUARROW_EXPORT qint64 defaultResultByteCap();
};

// The client's own account of what the last statement took from the server, its drain included.
struct PgTraffic {
    qint64 bytesRead = 0;   // from the socket (where the system counts them; else the rows' bytes)
    qint64 rowsKept = 0;
    qint64 bytesKept = 0;   // of the kept rows' values
    qint64 rowsDropped = 0; // rows past maxRows and rows of a cancelled statement: read and freed
    bool finished = false;  // the statement ended, and a cancelled rest was read away (or the
                            // connection given up)
};

// A libpq connection driven by the event loop: never blocks the calling thread.
// Always held by std::shared_ptr (open() makes it so); a running statement or close keeps it alive.
class QUARROW_EXPORT PgConnection : public QObject, public std::enable_shared_from_this<PgConnection> {
    Q_OBJECT
public:
    ~PgConnection() override;

    // Throws PgError when the connection cannot be opened.
    static QCoro::Task<std::shared_ptr<PgConnection>> open(PgConnectParams params);

    // Runs one statement; statements wait for each other in the order issued. Statements issued
    // in the same turn of the event loop, or while others run, go out together in one write
    // (libpq's pipeline mode) and are answered in that order, each with its own result, time
    // limit and failure: one round trip for all of them.
    // Throws PgError; after the time limit, or past the byte cap, the statement is cancelled on
    // the server. A server that has not ended a cancelled statement within 2 s loses its
    // connection.
    QCoro::Task<PgResult> execute(QString sql, std::chrono::milliseconds timeout = std::chrono::minutes(5),
                                  PgResultLimits limits = {});

    // Cancels on the server what was issued so far: the running statement and those waiting
    // or sent behind it fail (SQLSTATE 57014); the connection stays open for the next ones.
    void cancelIssued();

    bool isOpen() const;
    // Lets a running statement finish, sends Terminate and closes the socket.
    // Statements still waiting for their turn fail.
    QCoro::Task<void> close();
    // The same, but a running statement is cancelled on the server first (it fails with SQLSTATE
    // 57014): done as soon as it has ended, within 2 s whatever the server does.
    QCoro::Task<void> cancelAndClose();

    // What the last statement took from the server; complete once its drain (if any) ended.
    PgTraffic lastTraffic() const;

    // Process id of the server backend (for diagnostics and tests); 0 when never opened.
    int backendPid() const;

Q_SIGNALS:
    // Emitted once when the connection stops being open on its own (lost socket, fatal
    // server error, a cancelled statement that never ended); not emitted by close().
    void closed();

private:
    PgConnection();
    struct Queued;
    static QCoro::Task<void> runQueued(std::shared_ptr<PgConnection> self);
    // Issued and not yet sent; the first one's runner takes the turn for all.
    std::vector<std::shared_ptr<Queued>> m_queued;
    quint64 m_issued = 0;       // statements issued so far
    quint64 m_cancelledUpTo = 0; // those issued up to this one are cancelled
    // Shared with the reader of a cancelled statement, which may outlive this object.
    std::shared_ptr<PgLink> m_link;
};

} // namespace quarrow
