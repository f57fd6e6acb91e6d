#pragma once

#include "quarrow_export.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <chrono>

namespace quarrow {

struct QUARROW_EXPORT HostLookup {
    QList<QHostAddress> addresses; // in the resolver's order, without repeats
    QString error;                 // the resolver's reason, when nothing was found
    bool timedOut = false;

    bool found() const { return !addresses.isEmpty(); }
};

// Resolves a host name without blocking the event loop (libpq and libssh would resolve it
// synchronously on the calling thread). A literal address is answered at once. A zero limit
// waits as long as the resolver takes.
QUARROW_EXPORT QCoro::Task<HostLookup> lookupHost(QString host,
                                                  std::chrono::milliseconds limit = std::chrono::milliseconds::zero());

} // namespace quarrow
