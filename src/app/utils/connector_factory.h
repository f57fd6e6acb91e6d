#pragma once

#include "quarrow_export.h"
#include "utils/store/records.h"

#include <chrono>
#include <memory>

namespace quarrow {

class PostgresConnector;
class PreferenceStore;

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

// Builds the connector for a record in the in-memory form: an SSHPostgresConnector when the
// record holds tunnel settings, a DirectPostgresConnector otherwise. The passwords are taken
// in clear here; the connector does not connect until first used.
class QUARROW_EXPORT ConnectorFactory {
public:
    static std::shared_ptr<PostgresConnector> create(const ConnectionData &record, PreferenceStore &preferences,
                                                     const ConnectorTimeLimits &limits = {});

    // Opens the connectors' libraries (libpq, OpenSSL, libssh and what they pull in: some 16 ms
    // of loading and relocating) on a worker thread, once, so that the first connect of a run
    // finds them loaded. Meant for the idle time after the window's first frame, which opens
    // none of them.
    static void preloadLibraries();

    ConnectorFactory() = delete;
};

} // namespace quarrow
