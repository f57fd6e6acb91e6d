#include "direct_postgres_connector.h"

#include <QLoggingCategory>
#include <QPointer>

namespace quarrow {

Q_LOGGING_CATEGORY(lcDirectPostgresConnector, "DirectPostgresConnector")

namespace {

// An opened connection, or the error for the log and the failure for the screens.
struct Opened {
    PostgresConnector::Connection connection;
    QString error;
    std::optional<ConnectorFailure> failure;
};

QCoro::Task<Opened> openConnection(PgConnectParams params, qint64 port)
{
    Opened opened;
    if (port < 1 || port > 65535) {
        opened.error = QStringLiteral("invalid port number: \"%1\"").arg(port);
        opened.failure = ConnectorFailure::invalidPort(port);
        co_return opened;
    }
    params.port = int(port);
    try {
        opened.connection = co_await PgConnection::open(std::move(params));
    } catch (const PgError &e) {
        opened.error = e.message();
        opened.failure = ConnectorFailure::databaseOpen(e.failure());
    } catch (const std::exception &e) {
        opened.error = QString::fromUtf8(e.what());
        opened.failure = ConnectorFailure::databaseOpen(PgFailure::other(PgFailure::Phase::TcpConnect, opened.error));
    }
    co_return opened;
}

} // namespace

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

    PgConnectParams params;
    params.host = m_host;
    params.database = m_database;
    params.user = m_username;
    params.password = m_password;
    params.useSSL = m_useSSL;
    params.certHost = m_host;
    params.connectTimeout = m_connectTimeout;
    Opened opened = co_await openConnection(std::move(params), m_port);
    if (!self) {
        if (opened.connection)
            co_await opened.connection->close();
        co_return Connection();
    }
    if (!opened.failure && m_disconnects != disconnects) {
        // A disconnect arrived while opening. It could not close what was not yet stored,
        // so close it here instead of keeping a connection that nobody wants any more.
        co_await opened.connection->close();
        if (!self)
            co_return Connection();
        opened.error = QStringLiteral("disconnected while connecting");
        opened.failure = ConnectorFailure::disconnectedWhileConnecting();
    }
    if (!opened.failure) {
        m_connection = opened.connection;
        qCDebug(lcDirectPostgresConnector) << "PostgreSQL connected successfully";
        co_return Connection(m_connection); // a copy: QCoro 0.8 moves from a named lvalue
    }
    qCWarning(lcDirectPostgresConnector).noquote() << QStringLiteral("Connection error: %1").arg(logExcerpt(opened.error));
    setConnectFailure(opened.failure);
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
