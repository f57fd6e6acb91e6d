/*
 * Passes errors that escaped detached work to one process-wide sink, or to the log while no sink
 * is set. Installing and reading the sink share a mutex, so they may run on different threads.
 */
#include "detached.h"

#include <QLoggingCategory>

#include <mutex>

namespace quarrow {

namespace {
Q_LOGGING_CATEGORY(lcDetached, "Detached")

std::mutex g_sinkMutex;
EscapedErrorSink g_sink;

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("an exception of unknown type");
    }
}
} // namespace

void setEscapedErrorSink(EscapedErrorSink sink)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

void reportEscapedError(std::exception_ptr error, const QString &where)
{
    EscapedErrorSink sink;
    {
        // Copied under the lock but called after it, so a sink may itself call either function
        // here without deadlock.
        std::lock_guard lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink)
        sink(error, where);
    else
        qCCritical(lcDetached).noquote() << "Uncaught exception in" << where << "before crash reporting was installed:"
                                         << describe(error);
}

} // namespace quarrow
