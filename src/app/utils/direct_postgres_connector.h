#pragma once

#include "utils/connector_settings.h"
#include "utils/postgres_connector.h"
#include "quarrow_export.h"

#include <QString>

#include <chrono>

namespace quarrow {

// Connector for a saved connection without an SSH tunnel: opens the database connection
// straight to the record's server. The settings never change after creation.
class QUARROW_EXPORT DirectPostgresConnector : public PostgresConnector {
    Q_OBJECT
public:
    // Of the limits, the database's connect and statement ones apply.
    explicit DirectPostgresConnector(PgEndpoint endpoint, const ConnectorTimeLimits &limits = {},
                                     QObject *parent = nullptr);
    ~DirectPostgresConnector() override;

    QCoro::Task<Connection> connect() override;
    QCoro::Task<void> disconnect() override;
    bool isConnected() const override;

    const QString &host() const { return m_host; }
    qint64 port() const { return m_port; }
    const QString &database() const { return m_database; }
    const QString &username() const { return m_username; }
    bool useSSL() const { return m_useSSL; }

private:
    const QString m_host;
    const qint64 m_port;
    const QString m_database;
    const QString m_username;
    const QString m_password;
    const bool m_useSSL;
    const std::chrono::milliseconds m_connectTimeout;
    Connection m_connection;
    // Counts disconnects, so that a connect that completes after one knows it was overtaken.
    quint64 m_disconnects = 0;
};

} // namespace quarrow
