#include "host_lookup.h"

#include "utils/async/one_shot.h"

#include <QHostInfo>
#include <QTimer>

#include <optional>

namespace quarrow {

QCoro::Task<HostLookup> lookupHost(QString host, std::chrono::milliseconds limit)
{
    HostLookup outcome;
    if (QHostAddress literal; literal.setAddress(host)) {
        outcome.addresses << literal;
        co_return outcome;
    }

    // Nothing here outlives the frame: the timer is the context of both callbacks, so an
    // answer that comes after the limit finds nobody to tell.
    const OneShot<std::optional<QHostInfo>> answer;
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    limitTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limitTimer, &QTimer::timeout, [answer] { answer.fire(std::nullopt); });
    const int lookupId = QHostInfo::lookupHost(host, &limitTimer, [answer](const QHostInfo &info) { answer.fire(info); });
    if (limit > std::chrono::milliseconds::zero())
        limitTimer.start(limit);

    const std::optional<QHostInfo> info = co_await answer;
    if (!info) {
        QHostInfo::abortHostLookup(lookupId);
        outcome.timedOut = true;
        outcome.error = QStringLiteral("timeout expired");
        co_return outcome;
    }
    for (const QHostAddress &address : info->addresses()) {
        if (!outcome.addresses.contains(address))
            outcome.addresses << address;
    }
    if (outcome.addresses.isEmpty())
        outcome.error = info->error() == QHostInfo::NoError ? QStringLiteral("no address found") : info->errorString();
    co_return outcome;
}

} // namespace quarrow
