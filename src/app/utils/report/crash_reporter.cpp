#include "crash_reporter.h"

#include "utils/async/detached.h"

#include "build_config.h"
#include "utils/store/platform_services.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <memory>
#include <typeinfo>

namespace quarrow {

// Declared in main.h, which belongs to the widget layer; utils/ stays free of widget headers.
QString getPlatformName();

Q_LOGGING_CATEGORY(lcCrashReporter, "CrashReporter")

namespace {

std::atomic<CrashReporter *> g_reporter{nullptr};
std::terminate_handler g_previousTerminate = nullptr;
QtMessageHandler g_previousMessageHandler = nullptr;
// A hook that fails while reporting must not report its own failure again.
thread_local bool t_inHook = false;

// __cxa_demangle and backtrace_symbols hand back memory of malloc's.
struct FreeDeleter {
    void operator()(void *memory) const { std::free(memory); }
};

QString demangle(const char *name)
{
    if (!name)
        return QStringLiteral("unknown");
    int status = 0;
    const std::unique_ptr<char, FreeDeleter> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status));
    return QString::fromLocal8Bit(status == 0 && readable ? readable.get() : name);
}

// std::terminate runs before the stack is unwound when nothing catches an exception, so the
// report can still name the frames that led to it. The hook then hands over to the previous
// handler, which prints and aborts as it always did.
[[noreturn]] void onTerminate()
{
    if (!t_inHook) {
        t_inHook = true;
        if (CrashReporter *reporter = g_reporter.load()) {
            const std::exception_ptr exception = std::current_exception();
            const QString error = exception
                ? QStringLiteral("Uncaught exception: ") + CrashReporter::describe(exception)
                : QStringLiteral("std::terminate called without an active exception");
            reporter->reportAndWait(error, CrashReporter::currentStackTrace(1));
        }
    }
    if (g_previousTerminate)
        g_previousTerminate();
    std::abort();
}

// qFatal, failed Q_ASSERTs and Qt's own fatal checks end the process right after the message
// handlers ran; every other message passes through untouched.
void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg && !t_inHook) {
        t_inHook = true;
        if (CrashReporter *reporter = g_reporter.load())
            reporter->reportAndWait(QStringLiteral("Fatal error: ") + message, CrashReporter::currentStackTrace(1));
    }
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, message);
}

QString parametersText(const ReportParameters &parameters)
{
    QString out;
    for (const auto &[key, value] : parameters)
        out += key + QStringLiteral(": ") + value + QLatin1Char('\n');
    return out.isEmpty() ? QStringLiteral("(none)\n") : out;
}

QString parametersHtml(const ReportParameters &parameters)
{
    if (parameters.isEmpty())
        return QStringLiteral("<p>(none)</p>\n");
    QString out = QStringLiteral("<table>\n");
    for (const auto &[key, value] : parameters) {
        out += QStringLiteral("<tr><th align=\"left\">%1</th><td>%2</td></tr>\n")
                   .arg(key.toHtmlEscaped(), value.toHtmlEscaped());
    }
    return out + QStringLiteral("</table>\n");
}

} // namespace

CrashReporter::CrashReporter(CrashReportConfig config, QObject *parent) : QObject(parent), m_config(std::move(config))
{
    m_clock.start();
    m_mailConfigured = m_config.handler == CrashReportConfig::Handler::Email && !m_config.smtp.host.trimmed().isEmpty();
}

CrashReporter::~CrashReporter()
{
    CrashReporter *self = this;
    g_reporter.compare_exchange_strong(self, nullptr);
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // A report still on its way is dropped rather than holding the process for its time limit.
        if (m_mailer)
            m_mailer->cancel();
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

bool CrashReporter::admit(const QString &error, bool mayWait)
{
    std::unique_lock lock(m_mutex, std::defer_lock);
    if (mayWait)
        lock.lock();
    else if (!lock.try_lock())
        return true; // a dying process reports rather than risk waiting on itself
    const qint64 now = m_clock.elapsed();
    const auto found = m_lastReported.constFind(error);
    if (found != m_lastReported.constEnd() && now - *found < m_config.duplicateWindowMs)
        return false;
    if (m_lastReported.size() > 64) {
        for (auto it = m_lastReported.begin(); it != m_lastReported.end();)
            it = now - *it >= m_config.duplicateWindowMs ? m_lastReported.erase(it) : std::next(it);
    }
    m_lastReported.insert(error, now);
    return true;
}

bool CrashReporter::report(const QString &error, const QString &stackTrace)
{
    if (!admit(error, true)) {
        qCInfo(lcCrashReporter).noquote() << "Duplicate crash report dropped:" << error;
        return false;
    }
    const Report report{QDateTime::currentDateTimeUtc(), error, stackTrace.isEmpty() ? currentStackTrace(1) : stackTrace};
    if (m_config.handler == CrashReportConfig::Handler::Console) {
        logToConsole(report);
        notifyHandled(error, Outcome::Logged);
        return true;
    }
    if (!m_mailConfigured) {
        qCWarning(lcCrashReporter).noquote() << "Crash report not sent: no SMTP host is configured. Error:" << error;
        notifyHandled(error, Outcome::NotConfigured);
        return true;
    }
    Job job{error, compose(report)};
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return true;
        m_queue.push_back(std::move(job));
        if (!m_worker.joinable())
            startWorker();
    }
    m_wake.notify_one();
    return true;
}

CrashReporter::Outcome CrashReporter::reportAndWait(const QString &error, const QString &stackTrace)
{
    if (!admit(error, false)) {
        qCInfo(lcCrashReporter).noquote() << "Duplicate crash report dropped:" << error;
        return Outcome::Duplicate;
    }
    const Report report{QDateTime::currentDateTimeUtc(), error, stackTrace.isEmpty() ? currentStackTrace(1) : stackTrace};
    if (m_config.handler == CrashReportConfig::Handler::Console) {
        logToConsole(report);
        return Outcome::Logged;
    }
    if (!m_mailConfigured) {
        qCWarning(lcCrashReporter).noquote() << "Crash report not sent: no SMTP host is configured. Error:" << error;
        return Outcome::NotConfigured;
    }
    // The worker may be busy or the event loop gone: this report gets a mailer of its own.
    SmtpMailer mailer(m_config.smtp, m_config.handlerTimeoutMs);
    qCInfo(lcCrashReporter) << "Sending crash report e-mail";
    const SmtpMailer::Outcome outcome = mailer.send(compose(report));
    logMailOutcome(outcome, m_config.handlerTimeoutMs);
    return fromMailResult(outcome.result);
}

void CrashReporter::startWorker()
{
    m_worker = std::thread([this] { workerLoop(); });
}

void CrashReporter::workerLoop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) {
                if (!m_queue.empty()) {
                    qCWarning(lcCrashReporter) << "Crash report e-mails not sent, the application is closing:"
                                               << m_queue.size();
                }
                m_queue.clear();
                return;
            }
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (!m_mailer) {
            auto made = std::make_unique<SmtpMailer>(m_config.smtp, m_config.handlerTimeoutMs);
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            m_mailer = std::move(made);
        }
        qCInfo(lcCrashReporter) << "Sending crash report e-mail";
        const SmtpMailer::Outcome outcome = m_mailer->send(job.message);
        logMailOutcome(outcome, m_config.handlerTimeoutMs);
        notifyHandled(job.error, fromMailResult(outcome.result));
    }
}

void CrashReporter::logMailOutcome(const SmtpMailer::Outcome &outcome, int timeoutMs)
{
    switch (outcome.result) {
    case SmtpMailer::Result::Sent:
        qCInfo(lcCrashReporter) << "Crash report e-mail sent";
        break;
    case SmtpMailer::Result::TimedOut:
        qCWarning(lcCrashReporter).noquote() << QStringLiteral("Crash report e-mail timed out after %1 ms").arg(timeoutMs);
        break;
    case SmtpMailer::Result::Cancelled:
        qCWarning(lcCrashReporter) << "Crash report e-mail cancelled, the application is closing";
        break;
    case SmtpMailer::Result::Failed:
        qCWarning(lcCrashReporter).noquote() << "Crash report e-mail failed:" << outcome.detail;
        break;
    }
}

CrashReporter::Outcome CrashReporter::fromMailResult(SmtpMailer::Result result)
{
    switch (result) {
    case SmtpMailer::Result::Sent:
        return Outcome::Sent;
    case SmtpMailer::Result::TimedOut:
        return Outcome::TimedOut;
    case SmtpMailer::Result::Cancelled:
        return Outcome::Cancelled;
    case SmtpMailer::Result::Failed:
        break;
    }
    return Outcome::Failed;
}

void CrashReporter::notifyHandled(const QString &error, Outcome outcome)
{
    // Reports arrive from any thread; observers hear of them on the reporter's own.
    QMetaObject::invokeMethod(
        this, [this, error, outcome] { Q_EMIT reportHandled(error, outcome); }, Qt::QueuedConnection);
}

void CrashReporter::logToConsole(const Report &report) const
{
    // Time, error and stack only: device and application details stay out of the log.
    qCCritical(lcCrashReporter).noquote()
        << QStringLiteral("Crash at %1\nError: %2\nStack trace:\n%3")
               .arg(report.time.toString(Qt::ISODateWithMs), report.error, report.stackTrace);
}

MailMessage CrashReporter::compose(const Report &report) const
{
    ReportParameters device;
    ReportParameters application;
    {
        std::unique_lock lock(m_mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            device = m_device;
            application = m_application;
        }
    }
    const QString time = report.time.toString(Qt::ISODateWithMs);
    MailMessage message;
    message.textBody = QStringLiteral("Crash report\n\nTime: %1\nError: %2\n\nStack trace:\n%3\n\n"
                                      "Device parameters:\n%4\nApplication parameters:\n%5\nCustom parameters:\n%6")
                           .arg(time, report.error, report.stackTrace, parametersText(device),
                                parametersText(application), parametersText(m_config.customFields));
    message.htmlBody = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Crash report</title></head>\n"
                                      "<body>\n<h1>Crash report</h1>\n<p>Time: %1</p>\n<h2>Error</h2>\n<pre>%2</pre>\n"
                                      "<h2>Stack trace</h2>\n<pre>%3</pre>\n<h2>Device parameters</h2>\n%4"
                                      "<h2>Application parameters</h2>\n%5<h2>Custom parameters</h2>\n%6</body></html>\n")
                           .arg(time.toHtmlEscaped(), report.error.toHtmlEscaped(), report.stackTrace.toHtmlEscaped(),
                                parametersHtml(device), parametersHtml(application),
                                parametersHtml(m_config.customFields));
    return message;
}

QCoro::Task<void> CrashReporter::gatherParameters()
{
    QPointer<CrashReporter> self(this);
    const PackageInfoData package = co_await Services::packageInfo().fromPlatform();
    if (!self)
        co_return;
    const ReportParameters application{
        {QStringLiteral("buildEnvironment"), QUARROW_RELEASE_BUILD ? QStringLiteral("release") : QStringLiteral("development")},
        {QStringLiteral("appName"), package.appName},
        {QStringLiteral("packageName"), package.packageName},
        {QStringLiteral("version"), package.version},
        {QStringLiteral("buildNumber"), package.buildNumber},
    };
    {
        std::lock_guard lock(m_mutex);
        m_application = application;
    }
    // /proc and /sys are files: read them on a pool thread, not on the UI thread.
    const ReportParameters device = co_await QtConcurrent::run([] { return Services::deviceInfo().parameters(); });
    if (!self)
        co_return;
    std::lock_guard lock(m_mutex);
    m_device = device;
}

ReportParameters CrashReporter::deviceParameters() const
{
    std::lock_guard lock(m_mutex);
    return m_device;
}

ReportParameters CrashReporter::applicationParameters() const
{
    std::lock_guard lock(m_mutex);
    return m_application;
}

CrashReportConfig CrashReporter::developmentConfig()
{
    return {};
}

QString CrashReporter::timeZoneOffset(const QDateTime &localNow)
{
    // Integer division truncates toward zero: -3:30 gives -3, not -4.
    return QString::number(localNow.offsetFromUtc() / 3600);
}

CrashReportConfig CrashReporter::releaseConfig(const QDateTime &localNow, const QString &version, const QString &buildNumber)
{
    CrashReportConfig config;
    config.handler = CrashReportConfig::Handler::Email;
    config.smtp.host = QStringLiteral(QUARROW_SMTP_HOST).trimmed();
    config.smtp.port = QUARROW_SMTP_PORT;
    config.smtp.username = QStringLiteral(QUARROW_SMTP_USER);
    config.smtp.password = QStringLiteral(QUARROW_SMTP_PASSWORD);
    config.smtp.senderName = QStringLiteral(QUARROW_SMTP_SENDER_NAME);
    const QStringList recipients = QStringLiteral(QUARROW_SMTP_RECIPIENTS).split(QLatin1Char(';'));
    for (const QString &r : recipients) {
        if (!r.trimmed().isEmpty())
            config.smtp.recipients.append(r.trimmed());
    }
    config.smtp.subject = QStringLiteral(QUARROW_SMTP_SUBJECT);
    config.customFields = {
        {QStringLiteral("timeZoneOffset"), timeZoneOffset(localNow)},
        {QStringLiteral("timeZoneName"), localNow.timeZoneAbbreviation()},
        {QStringLiteral("appName"), QStringLiteral(QUARROW_SMTP_APP_NAME)},
        {QStringLiteral("appVersion"), QStringLiteral("%1, buildNumber:%2").arg(version, buildNumber)},
        {QStringLiteral("platform"), getPlatformName()},
        {QStringLiteral("ipInfo"), QString()},
    };
    return config;
}

void CrashReporter::run(const CrashReportConfig &development, const CrashReportConfig &release,
                        const std::function<void()> &startUi)
{
    const CrashReportConfig &config = QUARROW_RELEASE_BUILD ? release : development;
    // Owned by the application object, so the worker is joined while Qt is still up.
    auto *reporter = new CrashReporter(config, QCoreApplication::instance());
    install(reporter);
    try {
        startUi();
    } catch (...) {
        reportException(std::current_exception(), QStringLiteral("start-up"));
    }
    (void)watch(reporter->gatherParameters());
}

// Qt offers no hook for an exception that leaves a slot or an event handler: only an override
// of QApplication::notify could catch it there, and the application object is the host's. So the
// hooks are process-wide ones that a library may install: std::set_terminate (exceptions that
// leave the event loop, a thread or a noexcept function) and the message handler (qFatal and
// failed Q_ASSERTs). Both report synchronously, within the handler's time limit, because the
// process ends right after them. Errors that can be caught without ending the process are taken
// by watch() (detached coroutines) and guarded() (slots); the application then goes on running.
void CrashReporter::install(CrashReporter *reporter)
{
    g_reporter = reporter;
    static std::once_flag once;
    std::call_once(once, [] {
        g_previousTerminate = std::set_terminate(onTerminate);
        g_previousMessageHandler = qInstallMessageHandler(onMessage);
        setEscapedErrorSink(&CrashReporter::reportException);
    });
}

CrashReporter *CrashReporter::instance()
{
    return g_reporter.load();
}

void CrashReporter::reportError(const QString &error, const QString &stackTrace)
{
    const QString stack = stackTrace.isEmpty() ? currentStackTrace(1) : stackTrace;
    if (CrashReporter *reporter = instance())
        reporter->report(error, stack);
    else
        qCCritical(lcCrashReporter).noquote() << "Error before crash reporting was installed:" << error << '\n' << stack;
}

void CrashReporter::reportException(std::exception_ptr exception, const QString &where)
{
    reportError(QStringLiteral("Uncaught exception in %1: %2").arg(where, describe(exception)), currentStackTrace(1));
}

QString CrashReporter::describe(std::exception_ptr exception)
{
    if (!exception)
        return QStringLiteral("no exception");
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception &e) {
        return demangle(typeid(e).name()) + QStringLiteral(": ") + QString::fromLocal8Bit(e.what());
    } catch (...) {
        const std::type_info *type = abi::__cxa_current_exception_type();
        return demangle(type ? type->name() : nullptr);
    }
}

QString CrashReporter::currentStackTrace(int skipFrames)
{
    void *frames[64];
    const int count = backtrace(frames, 64);
    const std::unique_ptr<char *, FreeDeleter> symbols(backtrace_symbols(frames, count));
    QStringList lines;
    int first = 0;
    for (int i = 0; i < count; ++i) {
        QString line = symbols ? QString::fromLocal8Bit(symbols.get()[i]) : QString::asprintf("%p", frames[i]);
        // "module(mangled+0x1f) [0x...]": make the function name readable.
        const int open = line.indexOf(QLatin1Char('('));
        const int plus = line.indexOf(QLatin1Char('+'), open);
        if (open >= 0 && plus > open + 1) {
            const QByteArray mangled = line.mid(open + 1, plus - open - 1).toLocal8Bit();
            line = line.left(open + 1) + demangle(mangled.constData()) + line.mid(plus);
        }
        // Frames up to this function's own (a sanitizer may add one above it) say nothing.
        if (line.contains(QLatin1String("CrashReporter::currentStackTrace")))
            first = i + 1;
        lines.append(line);
    }
    QString out;
    for (int i = first + std::max(skipFrames, 0), n = 0; i < lines.size(); ++i, ++n)
        out += QStringLiteral("#%1 %2\n").arg(n).arg(lines.at(i));
    return out;
}

} // namespace quarrow
