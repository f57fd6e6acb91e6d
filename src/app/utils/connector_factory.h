#pragma once

#include "quarrow_export.h"
#include "utils/connector_settings.h"
#include "utils/store/records.h"

#include <memory>

namespace quarrow {

class PostgresConnector;
class PreferenceStore;

// Builds the connector for a record in the in-memory form: an SSHPostgresConnector when the
// record holds tunnel settings, a DirectPostgresConnector otherwise. The passwords are taken
// in clear here; the connector does not connect until first used.
class QUARROW_EXPORT ConnectorFactory {
public:
    static std::shared_ptr<PostgresConnector> create(const ConnectionData &record, PreferenceStore &preferences,
                                                     const ConnectorTimeLimits &limits = {});

    // Opens the connectors' libraries (libpq, OpenSSL, libssh and what they pull in: some 16 ms
    // of loading and relocating) on a worker thread, once, and does there what their first use
    // would do for the first time (OpenSSL's start and algorithm tables, some 20 million
    // instructions), so that the first connect of a run costs what a later one does. Meant for
    // the idle time after the window's first frame, which opens none of them; it opens no
    // connection.
    static void preloadLibraries();

    ConnectorFactory() = delete;
};

} // namespace quarrow
