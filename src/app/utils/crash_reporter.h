#pragma once

#include "quarrow_export.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

namespace quarrow {

struct SmtpSettings {
    QString host; // empty disables sending: reports are logged and dropped
    int port = 587;
    QString username; // also the sender address
    QString password;
    QString senderName;
    QStringList recipients;
    QString subject;
    QString caFile; // empty: the system's trusted CAs
};

struct CrashReportConfig {
    enum class Handler { Console, Email };
    Handler handler = Handler::Console;
    int handlerTimeoutMs = 5000;
    int duplicateWindowMs = 3000;
    QList<QPair<QString, QString>> customFields;
    SmtpSettings smtp; // for Handler::Email
};

// Captures errors that escape the event loop and hands each one, silently, to the handler
// of the configuration in force. Never blocks the UI thread.
class QUARROW_EXPORT CrashReporter {
public:
    // The two configurations of start-up; which one applies depends on the build type.
    static CrashReportConfig developmentConfig();
    static CrashReportConfig releaseConfig(const QDateTime &localNow, const QString &version, const QString &buildNumber);

    // Installs the error hooks, then starts the UI, then gathers device/app parameters.
    static void run(const CrashReportConfig &development, const CrashReportConfig &release,
                    const std::function<void()> &startUi);

    // Reports one captured error (also the entry for the hooks).
    static void reportError(const QString &error, const QString &stackTrace = {});

    CrashReporter() = delete;
};

} // namespace quarrow
