#pragma once

#include "utils/pg/pg_connection.h"
#include "utils/pg/pg_handles.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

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
    using Settings = std::vector<std::pair<const char *, QByteArray>>;

    QCoro::Task<void> resolve();
    Settings settings(const QByteArray &clientEncoding) const;
    void start(const QByteArray &clientEncoding);
    QCoro::Task<void> poll();
    static QCoro::Task<PostgresPollingStatusType> pollOffThread(PGconn *pg);

    PgLink &m_link;
    PgConnectParams m_params;
    QString m_certHost;
    QStringList m_addresses;
    QString m_label; // how libpq names the server in its errors
};

} // namespace quarrow
