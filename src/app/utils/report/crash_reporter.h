#pragma once

#include "quarrow_export.h"
#include "utils/report/smtp_mailer.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace quarrow {

using ReportParameters = QList<QPair<QString, QString>>;

struct CrashReportConfig {
    enum class Handler { Console, Email };
    Handler handler = Handler::Console;
    int handlerTimeoutMs = 5000;
    int duplicateWindowMs = 3000;
    ReportParameters customFields;
    SmtpSettings smtp; // for Handler::Email
};

// Captures errors that escape the event loop and hands each one, silently, to the handler of
// its configuration: the console handler writes it to the log, the e-mail handler mails it from
// a worker thread. Nothing is ever shown to the user and the UI thread never waits on the network.
class QUARROW_EXPORT CrashReporter : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Logged,        // console handler
        Sent,          // e-mail accepted by the server
        Failed,        // refused, unreachable, no STARTTLS, bad certificate, login denied ...
        TimedOut,      // the handler's time limit passed
        NotConfigured, // e-mail handler without an SMTP host: logged and dropped
        Cancelled,     // the reporter went away while the e-mail was on its way
        Duplicate,     // the same error was reported less than the duplicate window ago
    };
    Q_ENUM(Outcome)

    explicit CrashReporter(CrashReportConfig config, QObject *parent = nullptr);
    ~CrashReporter() override;

    const CrashReportConfig &config() const { return m_config; }

    // Hands one error to the handler without waiting; any thread. False when it was dropped
    // because the same text was reported less than the duplicate window ago.
    bool report(const QString &error, const QString &stackTrace = {});
    // The same, but waits (at most the handler's time limit) until the handler is done: for a
    // process that is about to end and has no event loop left to deliver a queued report.
    Outcome reportAndWait(const QString &error, const QString &stackTrace = {});

    // Gathers the device and application parameters that later reports carry.
    QCoro::Task<void> gatherParameters();
    ReportParameters deviceParameters() const;
    ReportParameters applicationParameters() const;

    // The two configurations of start-up; which one applies depends on the build type.
    static CrashReportConfig developmentConfig();
    static CrashReportConfig releaseConfig(const QDateTime &localNow, const QString &version, const QString &buildNumber);
    // Whole hours east of UTC, truncated toward zero (+5:30 -> "5", -3:30 -> "-3").
    static QString timeZoneOffset(const QDateTime &localNow);

    // Start-up: picks the configuration of this build, installs the hooks, starts the UI, then
    // gathers the parameters without waiting.
    static void run(const CrashReportConfig &development, const CrashReportConfig &release,
                    const std::function<void()> &startUi);
    // Makes `reporter` the one the hooks report to (null: none) and installs the hooks once.
    static void install(CrashReporter *reporter);
    static CrashReporter *instance();

    // Reports to the installed reporter; an empty stack trace is replaced by the caller's stack.
    static void reportError(const QString &error, const QString &stackTrace = {});
    static void reportException(std::exception_ptr exception, const QString &where);
    static QString describe(std::exception_ptr exception);
    // The caller's stack, without the caller's own `skipFrames` innermost frames.
    static QString currentStackTrace(int skipFrames = 0);

    // A task started without anyone awaiting it keeps its exception in its promise, and QCoro
    // drops it with the frame. Start such tasks through watch(): it awaits the task and
    // reports what escapes, and the application goes on running.
    template<typename T>
    static QCoro::Task<void> watch(QCoro::Task<T> task)
    {
        try {
            co_await std::move(task);
        } catch (...) {
            reportException(std::current_exception(), QStringLiteral("asynchronous task"));
        }
    }

    // Qt does not let an exception pass through its event loop: one that leaves a slot ends in
    // std::terminate. A slot that may throw is connected through guarded(): the exception is
    // reported and the event loop never sees it.
    template<typename F>
    static auto guarded(F function)
    {
        return [function = std::move(function)](auto &&...args) mutable {
            using R = std::invoke_result_t<F &, decltype(args)...>;
            try {
                return function(std::forward<decltype(args)>(args)...);
            } catch (...) {
                reportException(std::current_exception(), QStringLiteral("slot"));
                if constexpr (!std::is_void_v<R>)
                    return R{};
            }
        };
    }

Q_SIGNALS:
    // Emitted on the reporter's thread once the handler is done with a report.
    void reportHandled(const QString &error, quarrow::CrashReporter::Outcome outcome);

private:
    struct Report {
        QDateTime time;
        QString error;
        QString stackTrace;
    };
    struct Job {
        QString error;
        MailMessage message;
    };

    bool admit(const QString &error, bool mayWait);
    MailMessage compose(const Report &report) const;
    void logToConsole(const Report &report) const;
    void notifyHandled(const QString &error, Outcome outcome);
    void startWorker();
    void workerLoop();
    static Outcome fromMailResult(SmtpMailer::Result result);
    static void logMailOutcome(const SmtpMailer::Outcome &outcome, int timeoutMs);

    CrashReportConfig m_config;

    mutable std::mutex m_mutex; // guards everything below; never held while sending
    QElapsedTimer m_clock;
    QHash<QString, qint64> m_lastReported;
    ReportParameters m_device;
    ReportParameters m_application;

    bool m_mailConfigured = false;        // an e-mail handler with an SMTP host
    // Made by the worker for its first report (libcurl and the TLS libraries behind it are
    // opened then, not at start), set under the mutex; cancel() from anywhere.
    std::unique_ptr<SmtpMailer> m_mailer;
    std::thread m_worker;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    bool m_stopping = false;
};

} // namespace quarrow
