#include "direct_postgres_connector.h"

#include <QLoggingCategory>
#include <QPointer>

namespace quarrow {

Q_LOGGING_CATEGORY(lcDirectPostgresConnector, "DirectPostgresConnector")

DirectPostgresConnector::DirectPostgresConnector(PgEndpoint endpoint, const ConnectorTimeLimits &limits,
                                                 QObject *parent)
    : PostgresConnector(parent),
      m_host(std::move(endpoint.host)),
      m_port(endpoint.port),
      m_database(std::move(endpoint.database)),
      m_username(std::move(endpoint.username)),
      m_password(std::move(endpoint.password)),
      m_useSSL(endpoint.useSSL),
      m_connectTimeout(limits.connect)
{
    setStatementTimeout(limits.statement);
}

DirectPostgresConnector::~DirectPostgresConnector() = default;

bool DirectPostgresConnector::isConnected() const { return m_connection && m_connection->isOpen(); }

QCoro::Task<PostgresConnector::Connection> DirectPostgresConnector::connect()
{
    if (isConnected())
        co_return Connection(m_connection); // a copy: QCoro 0.8 moves from a named lvalue
    QPointer<DirectPostgresConnector> self(this);
    if (m_connection) {
        co_await disconnect();
        if (!self)
            co_return Connection();
    }
    qCDebug(lcDirectPostgresConnector) << "Connecting to PostgreSQL...";
    const quint64 disconnects = m_disconnects;
    setConnectFailure(std::nullopt);

    QString error;
    Connection connection;
    try {
        if (m_port < 1 || m_port > 65535)
            throw PgError(QStringLiteral("invalid port number: \"%1\"").arg(m_port));
        PgConnectParams params;
        params.host = m_host;
        params.port = int(m_port);
        params.database = m_database;
        params.user = m_username;
        params.password = m_password;
        params.useSSL = m_useSSL;
        params.certHost = m_host;
        params.connectTimeout = m_connectTimeout;
        connection = co_await PgConnection::open(params);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self) {
        if (connection)
            co_await connection->close();
        co_return Connection();
    }
    if (error.isEmpty() && m_disconnects != disconnects) {
        // A disconnect arrived while opening. It could not close what was not yet stored,
        // so close it here instead of keeping a connection that nobody wants any more.
        co_await connection->close();
        if (!self)
            co_return Connection();
        error = QStringLiteral("disconnected while connecting");
    }
    if (error.isEmpty()) {
        m_connection = connection;
        qCDebug(lcDirectPostgresConnector) << "PostgreSQL connected successfully";
        co_return Connection(m_connection); // a copy: QCoro 0.8 moves from a named lvalue
    }
    qCWarning(lcDirectPostgresConnector).noquote() << QStringLiteral("Connection error: %1").arg(logExcerpt(error));
    setConnectFailure(ConnectorFailure::databaseOpen(error, m_connectTimeout));
    co_await disconnect();
    co_return Connection();
}

QCoro::Task<void> DirectPostgresConnector::disconnect()
{
    ++m_disconnects;
    // Taken out first: isConnected is false while it closes, and a second disconnect finds nothing.
    const Connection connection = std::exchange(m_connection, nullptr);
    if (connection) {
        QCoro::Task<QString> closing = closeConnection(connection);
        const QString error = co_await closing;
        if (!error.isEmpty())
            qCWarning(lcDirectPostgresConnector).noquote() << QStringLiteral("Error during disconnect: %1").arg(logExcerpt(error));
    }
    qCDebug(lcDirectPostgresConnector) << "Disconnected";
}

} // namespace quarrow
