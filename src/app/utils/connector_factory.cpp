#include "connector_factory.h"

#include "functions.h"
#include "ssh_postgres_connector.h"
#if __has_include("direct_postgres_connector.h")
#include "direct_postgres_connector.h"
#define QUARROW_HAVE_DIRECT_CONNECTOR 1
#endif

namespace quarrow {

std::shared_ptr<PostgresConnector> ConnectorFactory::create(const ConnectionData &record, PreferenceStore &preferences)
{
    const QString password = Utils::xorDecrypt(record.password);
    if (record.sshTunnel) {
        const SSHTunnelData &tunnel = *record.sshTunnel;
        // The tunnel's authMethod and privateKeyPath are not used: the tunnel authenticates by password.
        return std::make_shared<SSHPostgresConnector>(record.host, record.port, record.database, record.username,
                                                      password, record.useSSL, tunnel.sshHost, tunnel.sshPort,
                                                      tunnel.sshUsername, Utils::xorDecrypt(tunnel.sshPassword),
                                                      preferences);
    }
#ifdef QUARROW_HAVE_DIRECT_CONNECTOR
    return std::make_shared<DirectPostgresConnector>(record.host, record.port, record.database, record.username,
                                                     password, record.useSSL);
#else
    return nullptr;
#endif
}

} // namespace quarrow
