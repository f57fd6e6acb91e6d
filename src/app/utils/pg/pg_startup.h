#pragma once

#include "utils/pg/pg_connection.h"
#include "utils/pg/pg_error.h"
#include "utils/pg/pg_handles.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace quarrow {

class PgLink;

// Opens a link's connection: resolves the host without blocking, then drives libpq through
// the TCP connect, TLS and start-up with a time limit for each.
class PgStartup {
public:
    PgStartup(PgLink &link, PgConnectParams params);

    // Leaves the link open; throws PgError.
    QCoro::Task<void> run();

private:
    using Phase = PgFailure::Phase;

    // How far the exchange came: the step under way when it ended, and whether the server had
    // agreed to TLS by then.
    struct Progress {
        Phase phase = Phase::TcpConnect;
        bool tlsStarted = false;

        void advance(PGconn *pg);
    };

    struct Handshake {
        PostgresPollingStatusType polling = PGRES_POLLING_FAILED;
        std::optional<Phase> timedOut; // the step that did not end within its limit
        std::optional<PgFailure> refused; // the server's error at login, read past libpq
        bool flooded = false;             // the server sent more than start-up needs
        Progress progress;
    };

    using Settings = std::vector<std::pair<const char *, QByteArray>>;

    QCoro::Task<void> resolve();
    static QCoro::Task<void> loadLibraries();
    Settings settings(const QByteArray &clientEncoding) const;
    void start(const QByteArray &clientEncoding);
    QCoro::Task<void> poll();
    QCoro::Task<void> pollOnLoop();
    PgError timedOut(Phase phase) const;
    PgError flooded() const;
    PgError failed(Progress progress) const;
    PgError refusedAtLogin(const PgFailure &refused) const;
    static Handshake handshake(PGconn *pg, std::chrono::milliseconds limit);
    static bool waitForSocket(PGconn *pg, bool read, std::chrono::steady_clock::time_point deadline);

    PgLink &m_link;
    PgConnectParams m_params;
    QString m_certHost;
    QStringList m_addresses;
    QString m_label; // how libpq names the server in its errors
};

} // namespace quarrow
