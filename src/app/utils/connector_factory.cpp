#include "connector_factory.h"

#include "utils/direct_postgres_connector.h"
#include "utils/functions.h"
#include "utils/ssh_postgres_connector.h"
#include "utils/async/lazy_library.h"

#include <QtConcurrent/QtConcurrentRun>

namespace quarrow {

std::shared_ptr<PostgresConnector> ConnectorFactory::create(const ConnectionData &record, PreferenceStore &preferences,
                                                            const ConnectorTimeLimits &limits)
{
    const QString password = Utils::xorDecrypt(record.password);
    if (record.sshTunnel) {
        const SSHTunnelData &tunnel = *record.sshTunnel;
        // authMethod and privateKeyPath are not used: the tunnel always authenticates by password.
        return std::make_shared<SSHPostgresConnector>(record.host, record.port, record.database, record.username,
                                                      password, record.useSSL, tunnel.sshHost, tunnel.sshPort,
                                                      tunnel.sshUsername, Utils::xorDecrypt(tunnel.sshPassword),
                                                      preferences, limits.sshHandshake, limits.connect,
                                                      limits.statement);
    }
    return std::make_shared<DirectPostgresConnector>(record.host, record.port, record.database, record.username,
                                                     password, record.useSSL, limits.connect, limits.statement);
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
