#include "connector_factory.h"

#include "utils/direct_postgres_connector.h"
#include "utils/functions.h"
#include "utils/ssh_postgres_connector.h"
#include "utils/async/lazy_library.h"
#include "utils/pg/pg_failure.h"
#include "utils/ssh/ssh_tunnel.h"

#include <QtConcurrent/QtConcurrentRun>

namespace quarrow {

namespace {

PgEndpoint databaseOf(const ConnectionData &record)
{
    return PgEndpoint{.host = record.host,
                      .port = record.port,
                      .database = record.database,
                      .username = record.username,
                      .password = Utils::xorDecrypt(record.password),
                      .useSSL = record.useSSL};
}

SshEndpoint sshServerOf(const SSHTunnelData &tunnel)
{
    return SshEndpoint{.sshHost = tunnel.sshHost,
                       .sshPort = tunnel.sshPort,
                       .sshUsername = tunnel.sshUsername,
                       .sshPassword = Utils::xorDecrypt(tunnel.sshPassword),
                       .authMethod = tunnel.authMethod,
                       .privateKeyPath = tunnel.privateKeyPath,
                       .keyPassphrase = Utils::xorDecrypt(tunnel.keyPassphrase)};
}

} // namespace

std::shared_ptr<PostgresConnector> ConnectorFactory::create(const ConnectionData &record, PreferenceStore &preferences,
                                                            const ConnectorTimeLimits &limits)
{
    if (record.sshTunnel) {
        return std::make_shared<SSHPostgresConnector>(databaseOf(record), sshServerOf(*record.sshTunnel), preferences,
                                                      limits);
    }
    return std::make_shared<DirectPostgresConnector>(databaseOf(record), limits);
}

void ConnectorFactory::preloadLibraries()
{
    static bool started = false;
    if (std::exchange(started, true) || (pgLibraryLoaded() && sshLibraryLoaded()))
        return;
    (void)QtConcurrent::run([] {
        loadPgLibraries();
        loadSshLibrary(); // which sets up OpenSSL on this thread
        // What the first connect would otherwise do for the first time, none of which opens a
        // connection or looks a name up: OpenSSL's start, libpq's message catalogue, and the
        // SSH algorithms that this libssh implements (a session of its own, never connected).
        warmUpOpenSsl();
        keepLibpqMessagesInEnglish();
        (void)SshTunnel::algorithms();
        releaseOpenSslThreadState();
    });
}

} // namespace quarrow
