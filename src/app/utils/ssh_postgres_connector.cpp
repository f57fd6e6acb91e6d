/*
 * Opens a PostgreSQL connection through an SSH tunnel and keeps the host keys of the SSH servers
 * it has met in the preferences. connect() checks the ports, starts the tunnel, opens the SSH
 * session, then a loopback listener, and last the database connection to that listener's port;
 * disconnect() undoes this in reverse. Each step is a coroutine, so while one waits the connector
 * may be destroyed or disconnected. The steps therefore watch a QPointer to the connector and
 * compare m_sshClient with the tunnel they were started for. A failed step hands back an Attempt
 * with an error text, which connectSteps() logs and turns into the connect failure.
 */
#include "ssh_postgres_connector.h"

#include "utils/store/preference_store.h"
#include "utils/ssh/ssh_tunnel.h"

#include <QDir>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>

#include <limits>

namespace quarrow {

namespace {
// logInfo() writes at debug level, so a logging rule that turns off this category's debug output
// hides the progress lines and keeps the warnings.
Q_LOGGING_CATEGORY(lcSSHPostgresConnector, "SSHPostgresConnector")

void logInfo(const QString &line) { qCDebug(lcSSHPostgresConnector).noquote() << line; }
void logWarning(const QString &line) { qCWarning(lcSSHPostgresConnector).noquote() << line; }

// Decides which entry belongs to a server: the host is compared without regard to case, the port
// exactly. An entry without a port reads as -1 and so matches no valid port. Text that is not a
// JSON object gives an empty object and is passed over in the same way.
bool sameServer(const QJsonObject &entry, const QString &host, qint64 port)
{
    return entry.value(QLatin1String("host")).toString().compare(host, Qt::CaseInsensitive) == 0
        && entry.value(QLatin1String("port")).toInteger(-1) == port;
}

// The first matching entry wins. Nullopt means the server has no recorded key, which openSession()
// treats as a first contact.
std::optional<SshHostKey> knownKey(const PreferenceStore &preferences, const QString &host, qint64 port)
{
    const QStringList entries = preferences.getStringList(SSHPostgresConnector::knownHostKeysKey).value_or(QStringList());
    for (const QString &text : entries) {
        const QJsonObject entry = QJsonDocument::fromJson(text.toUtf8()).object();
        if (sameServer(entry, host, port))
            return SshHostKey{entry.value(QLatin1String("type")).toString(), entry.value(QLatin1String("fingerprint")).toString()};
    }
    return std::nullopt;
}
// Passphrases typed at connect, by key file as named in the record; only in memory.
QHash<QString, QString> &typedPassphrases()
{
    // One table for the whole process, created on first use, so a passphrase typed for one
    // connector also serves later ones that name the same key file.
    static QHash<QString, QString> passphrases;
    return passphrases;
}

// One server becomes one string of the preference list, as compact JSON. The four names must stay
// those that sameServer() and knownKey() look up, or recorded keys would no longer be found.
QString hostKeyEntry(const QString &host, qint64 port, const SshHostKey &key)
{
    const QJsonObject entry{{QStringLiteral("host"), host},
                            {QStringLiteral("port"), port},
                            {QStringLiteral("type"), key.type},
                            {QStringLiteral("fingerprint"), key.fingerprint}};
    return QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact));
}
} // namespace

const QString SSHPostgresConnector::knownHostKeysKey = QStringLiteral("knownHostKeys");

SSHPostgresConnector::SSHPostgresConnector(PgEndpoint database, SshEndpoint ssh, PreferenceStore &preferences,
                                           const ConnectorTimeLimits &limits, QObject *parent)
    : PostgresConnector(parent)
    , m_host(std::move(database.host))
    , m_port(database.port)
    , m_database(std::move(database.database))
    , m_username(std::move(database.username))
    , m_password(std::move(database.password))
    , m_useSSL(database.useSSL)
    , m_sshHost(std::move(ssh.sshHost))
    , m_sshPort(ssh.sshPort)
    , m_sshUsername(std::move(ssh.sshUsername))
    , m_sshPassword(std::move(ssh.sshPassword))
    , m_authMethod(std::move(ssh.authMethod))
    , m_privateKeyPath(std::move(ssh.privateKeyPath))
    , m_keyPassphrase(std::move(ssh.keyPassphrase))
    , m_preferences(preferences)
    , m_sshTimeLimit(limits.sshHandshake)
    , m_connectTimeout(limits.connect)
{
    setStatementTimeout(limits.statement);
}

SSHPostgresConnector::~SSHPostgresConnector() = default;

// The member may still hold a connection that has closed; connect() then cleans up and opens a new
// one.
bool SSHPostgresConnector::isConnected() const { return m_connection && m_connection->isOpen(); }

// Gives the open connection, or null after a failure, whose reason is then set as the connect
// failure. No exception from the database open gets this far, since openDatabase() turns it into
// an Attempt.
QCoro::Task<PostgresConnector::Connection> SSHPostgresConnector::connect()
{
    if (isConnected()) {
        // A copy: co_return moves from an lvalue it is given, which would empty the member.
        Connection current = m_connection;
        co_return current;
    }
    // After each co_await the connector may be gone. This pointer is then null, and the coroutine
    // must return without touching a member.
    QPointer<SSHPostgresConnector> self(this);
    // Remains of an earlier attempt, or of a connection that has closed, are taken down first, so
    // that the new tunnel does not replace one that is still running.
    if (m_connection || m_sshClient || m_localServer) {
        co_await disconnect();
        if (!self)
            co_return Connection();
    }
    logInfo(QStringLiteral("Connecting to SSH server %1:%2...").arg(m_sshHost).arg(m_sshPort));
    // Forgets the reason of the previous attempt, which would otherwise still be there after this
    // one succeeds.
    setConnectFailure(std::nullopt);

    // Checked before startTunnel(), which narrows both ports to 16 bits.
    if (const QString invalid = invalidPort(); !invalid.isEmpty()) {
        logWarning(QStringLiteral("Connection error: %1").arg(invalid));
        setConnectFailure(ConnectorFailure::of(ConnectorFailure::Kind::SshUnreachable,
                                               tr("Connection settings invalid: %1").arg(invalid)));
    } else {
        auto connection = co_await connectSteps(startTunnel());
        if (!self)
            co_return Connection();
        if (connection)
            co_return connection;
    }
    // Reached after every failure, to take down whatever the attempt had already opened.
    // disconnect() leaves the connect failure as it was set.
    co_await disconnect();
    co_return Connection();
}

// Gives an empty text when both ports lie in 1 to 65535, otherwise a text naming the first bad
// one, the SSH port before the database port. The ports are kept as 64-bit values, so 0, -1 and
// 65536 arrive here as they were entered.
QString SSHPostgresConnector::invalidPort() const
{
    const auto isPort = [](qint64 port) { return port >= 1 && port <= std::numeric_limits<quint16>::max(); };
    if (!isPort(m_sshPort))
        return QStringLiteral("invalid SSH port %1").arg(m_sshPort);
    if (!isPort(m_port))
        return QStringLiteral("invalid database port %1").arg(m_port);
    return {};
}

// The tunnel's I/O thread starts here; nothing is sent before open().
std::shared_ptr<SshTunnel> SSHPostgresConnector::startTunnel()
{
    SshTunnelSettings settings;
    settings.sshHost = m_sshHost;
    // Loses nothing, as connect() has already refused ports outside the range; 65536 would become
    // 0 here.
    settings.sshPort = quint16(m_sshPort);
    settings.username = m_sshUsername;
    settings.password = m_sshPassword;
    // Any method other than exactly "Password" is handled as a key.
    if (m_authMethod != QLatin1String("Password")) {
        settings.authMethod = SshAuthMethod::Key;
        settings.privateKeyShown = m_privateKeyPath;
        settings.privateKeyFile = expandedKeyPath(m_privateKeyPath);
        // The passphrase from the record comes first, then one typed earlier. The lookup uses the
        // path as written in the record, not the expanded one, and gives an empty string when
        // there is none, which the key loader takes as none given.
        settings.keyPassphrase = m_keyPassphrase.isEmpty() ? typedPassphrases().value(m_privateKeyPath) : m_keyPassphrase;
        settings.agentSocket = qEnvironmentVariable("SSH_AUTH_SOCK");
    }
    settings.knownHostsFiles = knownHostsFiles();
    settings.targetHost = m_host;
    settings.targetPort = quint16(m_port);
    settings.knownKey = knownKey(m_preferences, m_sshHost, m_sshPort);
    // Kept for openSession(), which must judge by the key this tunnel was given, even if the
    // preferences change in the meantime.
    m_recordedKey = settings.knownKey;
    settings.handshakeTimeout = m_sshTimeLimit;
    settings.connectTimeout = m_sshTimeLimit; // the TCP connect has the handshake's limit too
    auto tunnel = std::make_shared<SshTunnel>(std::move(settings));
    // With the connector as context object, Qt drops this connection when the connector is
    // destroyed, even if the tunnel lives on in a waiting coroutine.
    QObject::connect(tunnel.get(), &SshTunnel::logLine, this, [](SshTunnel::LogLevel level, const QString &line) {
        if (level == SshTunnel::LogLevel::Info)
            logInfo(line);
        else
            logWarning(logExcerpt(line)); // may carry the SSH server's own text
    });
    // Set before anything is opened, so that a disconnect() during the attempt finds the tunnel
    // and closes it. The later steps notice that by comparing this member with their own pointer.
    m_sshClient = tunnel;
    return tunnel;
}

// Steps from the SSH session to the database connection; logs the failure and gives null.
QCoro::Task<PostgresConnector::Connection> SSHPostgresConnector::connectSteps(std::shared_ptr<SshTunnel> tunnel)
{
    QPointer<SSHPostgresConnector> self(this);
    // The tunnel is passed by shared pointer, so it outlives a disconnect() that resets the member
    // while a step waits.
    Attempt attempt = co_await openSession(tunnel);
    if (!self)
        co_return Connection();
    // An empty error is the sign to go on; the session step has no connection to give yet.
    if (attempt.error.isEmpty()) {
        attempt = co_await openThroughTunnel(tunnel);
        if (!self)
            co_return Connection();
    }
    if (attempt.connection) {
        m_connection = attempt.connection;
        logInfo(QStringLiteral("PostgreSQL connected successfully"));
        co_return attempt.connection;
    }
    logWarning(QStringLiteral("Connection error: %1").arg(logExcerpt(attempt.error)));
    // An attempt that ended because of a disconnect carries no failure of its own and gets the
    // general one.
    setConnectFailure(attempt.failure ? attempt.failure : ConnectorFailure::notConnected());
    co_return Connection();
}

// The SSH session up to authentication; a first contact records the accepted host key.
// No error on success.
QCoro::Task<SSHPostgresConnector::Attempt> SSHPostgresConnector::openSession(std::shared_ptr<SshTunnel> tunnel)
{
    QPointer<SSHPostgresConnector> self(this);
    const std::optional<SshHostKey> recorded = m_recordedKey;
    const SshOpenResult opened = co_await tunnel->open();
    // connectSteps() reads an empty error as success, so a failure without a text must be given
    // one here.
    if (!opened.ok) {
        co_return Attempt{
            .connection = nullptr,
            .error = opened.error.isEmpty() ? QStringLiteral("SSH session could not be opened") : opened.error,
            .failure = ConnectorFailure::sshOpen(opened, m_sshHost, m_sshPort, recorded, m_sshTimeLimit,
                                                 m_privateKeyPath)};
    }
    if (!self)
        co_return Attempt{};
    logInfo(QStringLiteral("SSH authenticated"));
    // A server that already has a recorded key is left alone; replacing a key is done in
    // trustHostKey().
    if (!recorded)
        co_await recordHostKey(opened.hostKey.type, opened.hostKey.fingerprint);
    co_return Attempt{};
}

// The loopback listener, then the database connection through it.
QCoro::Task<SSHPostgresConnector::Attempt> SSHPostgresConnector::openThroughTunnel(std::shared_ptr<SshTunnel> tunnel)
{
    // Recording the host key may have waited, and a disconnect() in that time has reset or
    // replaced the member. Going on would open a listener on a tunnel that has been given up.
    if (m_sshClient != tunnel)
        co_return Attempt{.connection = nullptr, .error = QStringLiteral("disconnected while connecting"), .failure = {}};
    QPointer<SSHPostgresConnector> self(this);
    const SshListenResult listening = co_await tunnel->listen();
    // Port 0 means that no listener was opened.
    if (!self || listening.port == 0) {
        co_return Attempt{.connection = nullptr,
                          .error = listening.error,
                          .failure = ConnectorFailure::of(ConnectorFailure::Kind::PortForwardRefused,
                                                          tr("Port forward failed: no local port could be opened"))};
    }
    // Tells disconnect() that there is a listener to close. If the tunnel was given up during the
    // wait, the flag must stay false, because it would describe a tunnel the connector no longer
    // holds.
    m_localServer = m_sshClient == tunnel;
    logInfo(QStringLiteral("Local server listening on 127.0.0.1:%1").arg(listening.port));
    co_return co_await openDatabase(tunnel, listening.port);
}

// Connects libpq to the loopback port and turns its exceptions into an Attempt. The result is not
// stored in m_connection here; connectSteps() does that once the attempt has proved to be still
// wanted.
QCoro::Task<SSHPostgresConnector::Attempt> SSHPostgresConnector::openDatabase(std::shared_ptr<SshTunnel> tunnel,
                                                                              quint16 localPort)
{
    logInfo(QStringLiteral("Connecting to PostgreSQL..."));
    PgConnectParams params;
    params.host = QStringLiteral("127.0.0.1");
    params.port = localPort;
    params.database = m_database;
    params.user = m_username;
    params.password = m_password;
    params.useSSL = m_useSSL;
    params.certHost = m_host; // the certificate names the database host, not the loopback
    // This limit covers the database open; the SSH steps before it have their own in
    // m_sshTimeLimit.
    params.connectTimeout = m_connectTimeout;
    QPointer<SSHPostgresConnector> self(this);
    Attempt attempt;
    std::optional<PgFailure> failure;
    try {
        attempt.connection = co_await PgConnection::open(std::move(params));
    } catch (const PgError &e) {
        attempt.error = e.message();
        failure = e.failure();
    } catch (const std::exception &e) {
        attempt.error = QString::fromUtf8(e.what());
        // An exception other than PgError carries no phase, so it is filed under the TCP connect.
        failure = PgFailure::other(PgFailure::Phase::TcpConnect, attempt.error);
    }
    if (failure) {
        // The tunnel notes a refused channel before it closes the socket that libpq then sees end.
        attempt.failure = tunnel->forwardFailure() ? ConnectorFailure::portForwardRefused(m_host, m_port)
                                                   : ConnectorFailure::databaseOpen(*failure);
    }
    // What the tunnel said about this connection happened before libpq's answer, even when
    // the open ended without a turn of the loop that would deliver it.
    tunnel->deliverLogLines();
    // disconnect() closes what m_connection holds, and this connection is not there yet. Without
    // the close here it would be handed out although its tunnel is gone.
    if (self && attempt.connection && m_sshClient != tunnel) {
        // A disconnect came in meanwhile: what it could not close yet goes now.
        co_await attempt.connection->close();
        attempt = Attempt{.connection = nullptr, .error = QStringLiteral("disconnected while connecting"), .failure = {}};
    }
    co_return attempt;
}

// The path must be written as in the connection record, since startTunnel() looks it up that way:
// "~/.ssh/key" and its expanded form are two entries. A later passphrase for the same path
// replaces the earlier one.
void SSHPostgresConnector::rememberPassphrase(const QString &privateKeyPath, const QString &passphrase)
{
    typedPassphrases().insert(privateKeyPath, passphrase);
}

// Expands "~" and a leading "~/" only. With the home directory /home/user, "~/.ssh/key" becomes
// "/home/user/.ssh/key", as mid(1) keeps the slash. A form such as "~name/key" comes back
// unchanged.
QString SSHPostgresConnector::expandedKeyPath(const QString &privateKeyPath)
{
    if (privateKeyPath == QLatin1String("~"))
        return QDir::homePath();
    if (privateKeyPath.startsWith(QLatin1String("~/")))
        return QDir::homePath() + privateKeyPath.mid(1);
    return privateKeyPath;
}

QStringList SSHPostgresConnector::knownHostsFiles()
{
    return {QDir::homePath() + QStringLiteral("/.ssh/known_hosts"), QStringLiteral("/etc/ssh/ssh_known_hosts")};
}

std::optional<SshHostKey> SSHPostgresConnector::knownHostKey(const PreferenceStore &preferences, const QString &sshHost,
                                                             qint64 sshPort)
{
    return knownKey(preferences, sshHost, sshPort);
}

// Replaces whatever is recorded for the server, unlike recordHostKey(), which lets an existing
// entry stand. The host and key are taken by value, so the coroutine has its own copies while it
// waits.
QCoro::Task<bool> SSHPostgresConnector::trustHostKey(PreferenceStore &preferences, QString sshHost, qint64 sshPort,
                                                     SshHostKey presented)
{
    QStringList entries = preferences.getStringList(knownHostKeysKey).value_or(QStringList());
    // Removes every match, not just the first: knownKey() takes the earliest entry, so an old one
    // left in place would hide the key appended below.
    entries.removeIf([&](const QString &text) {
        return sameServer(QJsonDocument::fromJson(text.toUtf8()).object(), sshHost, sshPort);
    });
    entries << hostKeyEntry(sshHost, sshPort, presented);
    co_return co_await preferences.setStringList(knownHostKeysKey, entries);
}

QCoro::Task<bool> SSHPostgresConnector::forgetHostKey(PreferenceStore &preferences, QString sshHost, qint64 sshPort)
{
    QStringList entries = preferences.getStringList(knownHostKeysKey).value_or(QStringList());
    const qsizetype removed = entries.removeIf([&](const QString &text) {
        return sameServer(QJsonDocument::fromJson(text.toUtf8()).object(), sshHost, sshPort);
    });
    // Nothing was recorded, so the wish is already met and the preferences are not written.
    if (removed == 0)
        co_return true;
    co_return co_await preferences.setStringList(knownHostKeysKey, entries);
}

QCoro::Task<void> SSHPostgresConnector::recordHostKey(QString type, QString fingerprint)
{
    // Read afresh instead of relying on m_recordedKey, which dates from before the session was
    // opened.
    QStringList entries = m_preferences.getStringList(knownHostKeysKey).value_or(QStringList());
    // Another connector may have recorded this server meanwhile; its entry stays.
    for (const QString &text : std::as_const(entries)) {
        if (sameServer(QJsonDocument::fromJson(text.toUtf8()).object(), m_sshHost, m_sshPort))
            co_return;
    }
    entries << hostKeyEntry(m_sshHost, m_sshPort, SshHostKey{type, fingerprint});
    co_await m_preferences.setStringList(knownHostKeysKey, entries);
}

// Closes from the inside out: the database connection runs through the listener, and the listener
// through the SSH session, so the other order would cut off the connection before it could be
// closed. An error in one step is logged and the next step still runs.
QCoro::Task<void> SSHPostgresConnector::disconnect()
{
    QPointer<SSHPostgresConnector> self(this);
    // Copies keep the objects alive across the waits and remember which ones this call set out to
    // close.
    const Connection connection = m_connection;
    const std::shared_ptr<SshTunnel> tunnel = m_sshClient;
    const bool listening = m_localServer;

    if (connection) {
        QCoro::Task<QString> closing = closeConnection(connection);
        const QString error = co_await closing;
        if (!error.isEmpty())
            logWarning(QStringLiteral("Error closing PostgreSQL connection: %1").arg(logExcerpt(error)));
        if (!self)
            co_return;
    }
    if (tunnel && listening) {
        const QString error = co_await tunnel->closeListener();
        if (!error.isEmpty())
            logWarning(QStringLiteral("Error closing local server: %1").arg(logExcerpt(error)));
        if (!self)
            co_return;
    }
    if (tunnel) {
        const QString error = co_await tunnel->close();
        if (!error.isEmpty())
            logWarning(QStringLiteral("Error closing SSH client: %1").arg(logExcerpt(error)));
        if (!self)
            co_return;
    }
    // Another connect() or disconnect() may have run during the waits. The members are cleared
    // only if they still hold what this call closed, so a newer connection or tunnel is left in
    // place.
    if (m_connection == connection)
        m_connection.reset();
    if (m_sshClient == tunnel) {
        m_sshClient.reset();
        m_localServer = false;
    }
    logInfo(QStringLiteral("Disconnected"));
}

// A tunnel that gave its session up because the SSH server went silent ended the forwarded
// socket; the database itself may have been fine.
ConnectorFailure SSHPostgresConnector::statementFailure(const PgFailure &failure) const
{
    // Asked first, because the database failure would show just the ended socket. Once
    // disconnect() has cleared the tunnel, the base class judges the failure alone.
    if (m_sshClient && m_sshClient->stoppedAnswering())
        return ConnectorFailure::stoppedAnswering(ConnectorFailure::Silent::SshServer);
    return PostgresConnector::statementFailure(failure);
}

} // namespace quarrow
