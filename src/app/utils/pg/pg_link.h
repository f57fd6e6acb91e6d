#pragma once

#include "utils/async/one_shot.h"
#include "utils/async/turn_queue.h"
#include "utils/pg/pg_connection.h"
#include "utils/pg/pg_error.h"
#include "utils/pg/pg_handles.h"
#include "utils/pg/pg_read_budget.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quarrow {

// The link, its start-up and its statements are parts of PgConnection and log under its name.
Q_DECLARE_LOGGING_CATEGORY(lcPgConnection)

// libpq's messages end with a newline; a server's part in them is cut as serverText() cuts it.
QString trimmedText(const char *text);

// Bytes that the system has handed from the socket to its reader (libpq), where it counts
// them; absent elsewhere.
std::optional<qint64> socketBytesTaken(int socket);

// Why a coroutine that waited on the link runs on: Interrupted when close() asks the running
// statement to give up.
enum class Wake { Ready, TimedOut, Interrupted };

// How soon an open connection whose peer went silent is given up: keep-alive probes after
// `idle` without traffic, `count` of them `interval` apart; data unacknowledged for
// `unacknowledged` ends it too (TCP_USER_TIMEOUT), so a request sent into a dead link
// fails in about that time and an idle one within idle + count x interval.
struct PgLiveness {
    std::chrono::seconds idle{5};
    std::chrono::seconds interval{2};
    int count = 3;
    std::chrono::milliseconds unacknowledged{10000};
};

// The libpq connection as the event loop drives it: the socket's notifiers, the time limit of
// the current step, the one coroutine waiting for either, the turns that statements and close
// take, and how far the connection's life has come.
class PgLink {
public:
    enum class State {
        Opening, // start-up under way
        Open,
        Closing, // close() asked for; the running statement still finishes
        Lost,    // ended on its own (also while closing)
        Closed,  // PQfinish done
    };

    // What a wait on the socket waits for.
    enum SocketEvent { Readable = 0x1, Writable = 0x2 };
    Q_DECLARE_FLAGS(SocketEvents, SocketEvent)

    PgLink();
    ~PgLink();
    PgLink(const PgLink &) = delete;
    PgLink &operator=(const PgLink &) = delete;

    PGconn *conn() const { return m_conn.get(); }
    // Takes over a connection that PQconnectStartParams began; the previous one is finished.
    void adopt(PgConnPtr conn);
    TurnQueue &turns() { return m_turns; }

    bool isOpen() const { return m_state == State::Open; }
    // The server is still there to talk to: open, or closing behind the last statement.
    bool isLive() const { return m_state == State::Open || m_state == State::Closing; }
    int backendPid() const { return m_backendPid; }
    // The account of the statement that holds the turn, or of the last one.
    PgTraffic &traffic() { return m_traffic; }
    QString errorText() const;
    QString closedMessage() const;
    // Why the connection is not open, for a statement that finds it so (phase Lost).
    PgFailure closedFailure() const;

    // Told when an open connection is lost; not when it is lost while closing.
    void onLost(std::function<void()> handler) { m_lostHandler = std::move(handler); }
    // Open from now on; the socket gets the liveness limits.
    void markOpen(const PgLiveness &liveness = {});
    // `reason` is the text for the log, `why` what it means.
    void markLost(PgFailure why, const QString &reason);
    // Lost for the reason that libpq's message gives.
    void markLostAsLibpqSays();
    // The system gave the connection up because the server stopped answering (probes or data
    // unacknowledged), as the failed call that led to markLost() left errno.
    bool stoppedAnswering() const { return m_stoppedAnswering; }
    void checkLost();
    void beginClose();
    // Sends Terminate and closes the socket; false when that was done already.
    bool finish();
    // Gives the connection up at once: lost, and the socket closed (a server that goes on
    // sending is not read any further).
    void abandon(PgFailure why, const QString &reason);
    // Asks the statement that holds the connection to stop: its wait (or its next one, if it
    // is busy elsewhere) ends with Interrupted, once. Only while a statement says it can be
    // interrupted: a cancelled statement's drain already ends within its own limit.
    void interrupt();
    void setInterruptible(bool interruptible);
    // Bytes taken from the socket (what libpq holds or has parsed), counted from a point of its
    // own: only differences mean anything. Where the budgets see libpq's reads, the reads
    // under them are counted as they go; else the system's count, where it keeps one; absent
    // elsewhere.
    std::optional<qint64> bytesRead() const;

    // PQconsumeInput and PQflush (which reads when a send would block), each taking at most
    // PgReadBudget::perCall from the socket.
    bool consumeInput();
    int flush();
    // The budget for any other libpq call that may read the socket (one that sends).
    PgReadBudget readBudget();

    void startDeadline(std::chrono::milliseconds limit);
    void stopDeadline();
    // Ready once the socket is ready for one of `events`; TimedOut at the deadline.
    OneShot<Wake> arm(SocketEvents events);
    // Only the deadline fires it (TimedOut): the caller fires it Ready when its own wait ends.
    OneShot<Wake> armDeadline();
    // What a wait would end with at once (a passed deadline, an interrupt), for a coroutine that
    // goes on without waiting; consumes an interrupt like a wait does.
    std::optional<Wake> pendingWake();
    void disarm() { m_waiter.reset(); }
    void dropNotifiers();

private:
    void syncSocket();
    std::unique_ptr<QSocketNotifier> makeNotifier(QSocketNotifier::Type type);
    void watch(SocketEvents events);
    // From here on the server's input is the idle reader's, up to a bound.
    void beginIdle();
    void watchIdle();
    std::optional<OneShot<Wake>> takeWaiter();
    void onSocket();
    void onIdleInput();
    void onDeadline();
    static void noticeReceiver(void *arg, const PGresult *notice);

    PgConnPtr m_conn;
    State m_state = State::Opening;
    int m_socket = -1;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QTimer m_deadline;                     // the current connect phase or statement
    bool m_deadlinePassed = false;         // also seen by a coroutine that re-arms after the timer fired
    bool m_interruptible = false;
    bool m_interrupted = false;            // interrupt() came while nobody waited
    std::optional<OneShot<Wake>> m_waiter; // the coroutine waiting for the socket or the deadline
    TurnQueue m_turns;
    int m_backendPid = 0;
    PgTraffic m_traffic;
    std::optional<qint64> m_idleReadFrom; // the socket's count when the connection last fell idle
    qint64 m_taken = 0;                   // by the reads under the link's budgets
    QString m_lastNotice;
    std::optional<PgFailure> m_goodbye; // the server's last notice, when it was FATAL or PANIC
    QString m_lostError;
    PgFailure m_lostFailure = PgFailure::of(PgFailure::Phase::Lost, PgFailure::Kind::ConnectionLost);
    bool m_stoppedAnswering = false;
    // A second descriptor of the open connection's socket: libpq closes its own when the
    // connection fails, and the kernel's account of why (retransmissions, probes) goes with
    // it. Closed as soon as the connection is lost or finished, so that it never holds a
    // socket open that libpq has let go.
    int m_watch = -1;
    void closeWatch();
    std::function<void()> m_lostHandler;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(PgLink::SocketEvents)

} // namespace quarrow
