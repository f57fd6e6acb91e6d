#pragma once

#include <QString>

#include <chrono>

namespace quarrow {

// The database a connector reaches, as the saved record names it. Through a tunnel, host and
// port are as the SSH server sees them, and the certificate must still name host.
struct PgEndpoint {
    QString host;
    qint64 port = 5432;
    QString database;
    QString username;
    QString password; // in clear
    bool useSSL = true;
};

// The SSH server a tunnel goes through, as the record's tunnel settings name it.
struct SshEndpoint {
    QString sshHost;
    qint64 sshPort = 22;
    QString sshUsername;
    QString sshPassword; // in clear
    // "Password" authenticates with sshPassword; any other method by key: the ssh-agent's
    // identities first, then the key file.
    QString authMethod = QStringLiteral("Password");
    QString privateKeyPath = {}; // as the record holds it, a leading "~" not expanded; empty: none chosen
    QString keyPassphrase = {};  // in clear; empty: none given
};

// The time limits that the connectors are built with.
struct ConnectorTimeLimits {
    // Each of the database's TCP connect, TLS handshake, and start-up with authentication.
    std::chrono::milliseconds connect = std::chrono::seconds(15);
    // Each browsing statement; then the server is asked to cancel it.
    std::chrono::milliseconds statement = std::chrono::minutes(5);
    // The TCP connect to the SSH server, and then its key exchange and authentication
    // together, which have no limit of their own:
    // the same as the database's connect.
    std::chrono::milliseconds sshHandshake = std::chrono::seconds(15);
};

} // namespace quarrow
