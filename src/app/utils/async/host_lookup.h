#pragma once

#include "quarrow_export.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

#include <sys/socket.h>

namespace quarrow {

// An IPv4 or IPv6 address (with its scope, for a link-local one), as the resolver gave it.
class QUARROW_EXPORT HostAddress {
public:
    // The address that `text` spells out as digits, or nothing for a name.
    static std::optional<HostAddress> fromLiteral(const QString &text);
    // Of AF_INET and AF_INET6 only; nothing for any other family.
    static std::optional<HostAddress> fromSocketAddress(const sockaddr *address);

    int family() const { return m_address.ss_family; }
    // Numeric, as libpq's hostaddr takes it ("fe80::1%eth0" for a scoped one).
    QString toString() const;
    // The address with `port`, for connect().
    sockaddr_storage socketAddress(quint16 port) const;

    friend QUARROW_EXPORT bool operator==(const HostAddress &a, const HostAddress &b);

private:
    HostAddress() = default;
    sockaddr_storage m_address{};
};

struct QUARROW_EXPORT HostLookup {
    QList<HostAddress> addresses; // in the resolver's order, without repeats
    QString error;                // the resolver's reason, when nothing was found
    bool timedOut = false;

    bool found() const { return !addresses.isEmpty(); }
};

// Resolves a host name without blocking the event loop (libpq and libssh would resolve it
// synchronously on the calling thread). A literal address is answered at once. A zero limit
// waits as long as the resolver takes.
QUARROW_EXPORT QCoro::Task<HostLookup> lookupHost(QString host,
                                                  std::chrono::milliseconds limit = std::chrono::milliseconds::zero());

} // namespace quarrow
