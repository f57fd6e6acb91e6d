#include "connector_factory.h"

#include "utils/direct_postgres_connector.h"
#include "utils/functions.h"
#include "utils/ssh_postgres_connector.h"
#include "utils/async/lazy_library.h"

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
        releaseOpenSslThreadState();
    });
}

} // namespace quarrow
