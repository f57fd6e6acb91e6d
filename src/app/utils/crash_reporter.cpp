#include "crash_reporter.h"

#include <QLoggingCategory>

namespace quarrow {

Q_LOGGING_CATEGORY(lcCrashReporter, "CrashReporter")

CrashReportConfig CrashReporter::developmentConfig() { return {}; }

CrashReportConfig CrashReporter::releaseConfig(const QDateTime &, const QString &, const QString &)
{
    CrashReportConfig config;
    config.handler = CrashReportConfig::Handler::Email;
    return config;
}

void CrashReporter::run(const CrashReportConfig &, const CrashReportConfig &, const std::function<void()> &startUi)
{
    startUi();
}

void CrashReporter::reportError(const QString &error, const QString &stackTrace)
{
    qCCritical(lcCrashReporter).noquote() << error << stackTrace;
}

} // namespace quarrow
