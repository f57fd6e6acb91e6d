#pragma once

#include "utils/connector_settings.h"
#include "utils/postgres_connector.h"
#include "quarrow_export.h"

#include <QString>

#include <chrono>
#include <memory>

namespace quarrow {

class PreferenceStore;
class SshTunnel;

// Reaches the database through an SSH session: a loopback listener whose every accepted
// socket is forwarded over its own direct-tcpip channel, and the PostgreSQL connection
// opened to that listener. Owns the session, the listener and the connection, and alone
// closes them.
class QUARROW_EXPORT SSHPostgresConnector : public PostgresConnector {
    Q_OBJECT
public:
    // `database` is named as the SSH server sees it.
    SSHPostgresConnector(PgEndpoint database, SshEndpoint ssh, PreferenceStore &preferences,
                         const ConnectorTimeLimits &limits = {}, QObject *parent = nullptr);
    ~SSHPostgresConnector() override;

    QCoro::Task<Connection> connect() override;
    QCoro::Task<void> disconnect() override;
    bool isConnected() const override;

    // Preference key of the known host keys: a list with one compact JSON object per SSH
    // server, fields "host" (sshHost as given), "port" (integer), "type" (the key type as
    // libssh names it, "ssh-ed25519") and "fingerprint" (SHA-256, as ssh-keygen -l -E sha256
    // prints it: "SHA256:…").
    // An entry is written on the first successful contact and never replaced by a
    // connector; removing it (or Clean All) lets the next contact record the new key.
    static const QString knownHostKeysKey;

    static std::optional<SshHostKey> knownHostKey(const PreferenceStore &preferences, const QString &sshHost,
                                                  qint64 sshPort);
    // The user's answer to a changed host key: `presented` replaces the recorded key of the
    // server. False when the store could not keep it.
    static QCoro::Task<bool> trustHostKey(PreferenceStore &preferences, QString sshHost, qint64 sshPort,
                                          SshHostKey presented);
    // Drops the recorded key of a server (nothing to do when none is recorded).
    static QCoro::Task<bool> forgetHostKey(PreferenceStore &preferences, QString sshHost, qint64 sshPort);

    // A key passphrase that the user typed when asked at connect: kept in memory for the run,
    // for the key file as the record names it, and used when the record holds none.
    static void rememberPassphrase(const QString &privateKeyPath, const QString &passphrase);
    // A leading "~" or "~/" is the user's home; nothing else of the path is changed.
    static QString expandedKeyPath(const QString &privateKeyPath);
    // OpenSSH's files of trusted host keys that the check reads (never writes).
    static QStringList knownHostsFiles();

protected:
    ConnectorFailure statementFailure(const PgFailure &failure) const override;

private:
    // How far one connect attempt got: the database connection, or why there is none.
    struct Attempt {
        Connection connection;
        QString error;
        std::optional<ConnectorFailure> failure;
    };

    QString invalidPort() const;
    std::shared_ptr<SshTunnel> startTunnel();
    QCoro::Task<Connection> connectSteps(std::shared_ptr<SshTunnel> tunnel);
    QCoro::Task<Attempt> openSession(std::shared_ptr<SshTunnel> tunnel);
    QCoro::Task<void> recordHostKey(QString type, QString fingerprint);
    QCoro::Task<Attempt> openThroughTunnel(std::shared_ptr<SshTunnel> tunnel);
    QCoro::Task<Attempt> openDatabase(std::shared_ptr<SshTunnel> tunnel, quint16 localPort);

    const QString m_host;
    const qint64 m_port;
    const QString m_database;
    const QString m_username;
    const QString m_password;
    const bool m_useSSL;
    const QString m_sshHost;
    const qint64 m_sshPort;
    const QString m_sshUsername;
    const QString m_sshPassword;
    const QString m_authMethod;
    const QString m_privateKeyPath;
    const QString m_keyPassphrase;
    PreferenceStore &m_preferences;
    const std::chrono::milliseconds m_sshTimeLimit;
    const std::chrono::milliseconds m_connectTimeout;

    // Declared first so that it goes last: a connection still open at destruction sends
    // its Terminate through the tunnel.
    std::shared_ptr<SshTunnel> m_sshClient;
    std::optional<SshHostKey> m_recordedKey; // as the current tunnel was given it
    bool m_localServer = false; // the tunnel's loopback listener is open
    Connection m_connection;
};

} // namespace quarrow
