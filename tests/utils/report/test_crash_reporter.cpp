// Crash reports against the aiosmtpd fixture: what a received e-mail holds, refusals, time-out,
// duplicates, and the hooks that catch errors escaping the event loop.

#include "log_capture.h"
#include "test_support.h"

#include "build_config.h"
#include "utils/async/lazy_library.h"
#include "utils/report/crash_reporter.h"
#include "utils/store/platform_services.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <stdexcept>
#include <thread>

using namespace quarrow;
using namespace std::chrono_literals;

namespace {

// The expected lists below compare just the messages of this log category, so lines logged under
// other categories do not disturb them.
const QString category = QStringLiteral("CrashReporter");

// Called by initTestCase and again by crashChild, since the child is a new process in which
// nothing has been registered yet.
void registerServices()
{
    Services::registerDeviceInfo(std::make_unique<SystemDeviceInfo>());
    Services::registerPackageInfo(std::make_unique<BuildPackageInfo>());
}

// The settings come from environment variables. A child process inherits them from the test, so
// crashChild can build the same configuration.
SmtpSettings fixtureSmtp()
{
    SmtpSettings smtp;
    smtp.host = testsupport::env("SMTP_HOST");
    smtp.port = testsupport::env("SMTP_PORT").toInt();
    smtp.username = testsupport::env("SMTP_USER");
    smtp.password = testsupport::env("SMTP_PASSWORD");
    smtp.senderName = QStringLiteral("Quarrow Crash Reporter");
    smtp.recipients = {QStringLiteral("dev-one@quarrow.test"), QStringLiteral("dev-two@quarrow.test")};
    smtp.subject = QStringLiteral("Quarrow crash report");
    smtp.caFile = testsupport::env("SMTP_CA_FILE");
    return smtp;
}

CrashReportConfig fixtureConfig()
{
    // The version and build number are fixed values rather than the build's own, so the mail's
    // custom parameters can be told apart from its application parameters.
    CrashReportConfig config = CrashReporter::releaseConfig(QDateTime::currentDateTime(), QStringLiteral("1.2.3"),
                                                            QStringLiteral("42"));
    config.smtp = fixtureSmtp();
    return config;
}

QStringList messagesIn(const QString &dir)
{
    QStringList out;
    const QStringList names = QDir(dir).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    for (const QString &n : names)
        out.append(QDir(dir).filePath(n));
    return out;
}

void emptyDir(const QString &dir)
{
    for (const QString &f : messagesIn(dir))
        QFile::remove(f);
}

QByteArray readFile(const QString &path)
{
    // A file that cannot be opened gives an empty array, which makes the caller's content checks
    // fail.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The header block, unfolded, one header per entry.
QList<QByteArray> headersOf(const QByteArray &raw)
{
    QByteArray block = raw.left(raw.indexOf("\r\n\r\n"));
    // A line that starts with a space or a tab continues the header before it, so the break is
    // replaced by one space before the block is split.
    block.replace("\r\n ", " ");
    block.replace("\r\n\t", " ");
    // Splitting at the line feed leaves a carriage return at the end of each entry but the last;
    // the lookup that reads the entries trims it off.
    return block.split('\n');
}

// The decoded body of the first part of this type (the mailer encodes parts in base64).
QString bodyOfType(const QByteArray &raw, const QByteArray &type)
{
    const int at = raw.indexOf("Content-Type: " + type);
    if (at < 0)
        return {};
    // The part's own headers end at the first blank line after its type; the 4 skips the two CRLF
    // pairs. The body then runs up to the line that begins with the next boundary's two dashes.
    const int start = raw.indexOf("\r\n\r\n", at) + 4;
    const int end = raw.indexOf("\r\n--", start);
    // fromBase64 skips the line breaks of the wrapped encoding, so they need no removing first.
    QByteArray body = QByteArray::fromBase64(raw.mid(start, end - start));
    // Equal counts mean that no line feed stands without its carriage return: "a\r\nb\n" has two
    // line feeds but one CRLF and is rejected. The returned marker then shows up in the failed
    // check of the caller.
    if (!body.contains("\r\n") || body.count('\n') != body.count("\r\n"))
        return QStringLiteral("(line ends are not CRLF)");
    return QString::fromUtf8(body.replace("\r\n", "\n"));
}

// Returns the lines between a heading and the next blank line, or up to the end of the text for
// the last section. A missing heading gives an empty list.
QStringList sectionLines(const QString &text, const QString &heading)
{
    const int at = text.indexOf(heading + QLatin1Char('\n'));
    if (at < 0)
        return {};
    const int start = at + heading.size() + 1;
    const int end = text.indexOf(QStringLiteral("\n\n"), start);
    // Only wholly empty lines are dropped. A parameter without a value, such as "ipInfo: ", keeps
    // its line and its trailing space.
    return text.mid(start, end < 0 ? -1 : end - start).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

CrashReporter::Outcome waitForOutcome(QSignalSpy &spy, int timeoutMs = 20000)
{
    // A signal that has already arrived must be looked for first, since wait() returns only for
    // one emitted after it was called. No test expects Cancelled, so a time-out here fails the
    // caller's comparison.
    if (spy.isEmpty() && !spy.wait(timeoutMs))
        return CrashReporter::Outcome::Cancelled;
    // Taking the entry off the spy lets repeated calls read the outcomes in order and leaves the
    // spy empty once all are read. Argument 0 of the signal is the error text, argument 1 the
    // outcome.
    return spy.takeFirst().at(1).value<CrashReporter::Outcome>();
}

// The exception is thrown after the first suspension, when the event loop has resumed the
// coroutine. The code that started the task is no longer on the stack, so a try block there could
// not catch it.
QCoro::Task<void> failLater()
{
    QTimer timer;
    timer.start(10ms);
    co_await timer;
    throw std::runtime_error("task failed late");
}

} // namespace

// QtTest runs init() before each test function and each data row, and the message counts rely on
// it: whatever an earlier test had delivered is gone by then. The tests of dying processes start
// this same executable again through main().
class TestCrashReporter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void mailHoldsBothBodiesAndEveryParameter();
    void insecureOrRejectedDeliveryIsRefused_data();
    void insecureOrRejectedDeliveryIsRefused();
    void silentServerTimesOutWithoutFreezingTheLoop();
    void reporterGoingAwayCancelsTheSendAtOnce();
    void sameErrorWithinWindowIsReportedOnce();
    void emptyHostSendsNothing();
    void timeZoneFields_data();
    void timeZoneFields();
    void consoleHandlerLogsTimeErrorAndStackOnly();
    void escapingErrorsAreReportedAndTheAppGoesOn();
    void fatalErrorsAreLoggedBeforeTheProcessEnds_data();
    void fatalErrorsAreLoggedBeforeTheProcessEnds();
    void exceptionOutOfSlotIsMailedBeforeTheProcessEnds();

private:
    QString m_maildir;
    QString m_plainMaildir;
};

void TestCrashReporter::initTestCase()
{
    registerServices();
    m_maildir = testsupport::env("SMTP_MAILDIR");
    m_plainMaildir = testsupport::env("SMTP_PLAIN_MAILDIR");
    // A failure here keeps QtTest from running any of the test functions, including those that
    // send no mail.
    if (testsupport::env("SMTP_HOST").isEmpty() || m_maildir.isEmpty())
        QFAIL("SMTP fixture not running (SMTP_HOST unset)");
}

void TestCrashReporter::init()
{
    emptyDir(m_maildir);
    emptyDir(m_plainMaildir);
}

void TestCrashReporter::mailHoldsBothBodiesAndEveryParameter()
{
    CrashReportConfig config = fixtureConfig();
    // Hostile values: line breaks must not add headers, markup must not reach the HTML unescaped.
    config.smtp.senderName = QStringLiteral("Crash Reporter\r\nBcc: intruder@evil.test");
    config.smtp.subject = QStringLiteral("Quarrow crash\r\nX-Injected: yes");
    CrashReporter reporter(config);
    // The task has to finish before the parameters are read below, as the lists taken from the
    // reporter are later compared line by line with the mail.
    QVERIFY(testsupport::runVoidTask(reporter.gatherParameters()));
    // The mailer, and libcurl with it, comes with the first report, not with the reporter.
    QVERIFY(!curlLibraryLoaded());
    const ReportParameters device = reporter.deviceParameters();
    const ReportParameters application = reporter.applicationParameters();
    QVERIFY(!device.isEmpty());
    QCOMPARE(application.size(), 5);

    LogCapture log;
    // The spy must be connected before report() is called, or an outcome could be signalled
    // unseen.
    QSignalSpy spy(&reporter, &CrashReporter::reportHandled);
    // The text holds angle brackets, an ampersand and quotes: the plain body must carry them
    // unchanged and the HTML body must carry them escaped.
    const QString error = QStringLiteral("Widget <b>bold</b> & \"quoted\" failed");
    QVERIFY(reporter.report(error, QStringLiteral("#0 frameOne()\n#1 frameTwo()")));
    QCOMPARE(waitForOutcome(spy), CrashReporter::Outcome::Sent);
    QVERIFY(curlLibraryLoaded());
    QCOMPARE(log.messages(category),
             QStringList({QStringLiteral("Sending crash report e-mail"), QStringLiteral("Crash report e-mail sent")}));

    const QStringList received = messagesIn(m_maildir);
    QCOMPARE(received.size(), 1);
    const QByteArray raw = readFile(received.first());
    const QList<QByteArray> headers = headersOf(raw);
    // Finds the first header with this name, whatever its case, and returns an empty value if
    // there is none, which is what the checks for injected headers test. Matching from the start
    // of the line, colon included, keeps "From" from finding X-Envelope-From.
    auto header = [&headers](const QByteArray &name) -> QByteArray {
        for (const QByteArray &h : headers) {
            if (h.toLower().startsWith(name.toLower() + ':'))
                return h.mid(name.size() + 1).trimmed();
        }
        return {};
    };
    QCOMPARE(header("X-Envelope-From"), config.smtp.username.toUtf8());
    // Checked on the raw mail because the lookup above returns just the first header of a name,
    // and here both recipients must be present.
    QVERIFY(raw.contains("X-Envelope-To: dev-one@quarrow.test\r\nX-Envelope-To: dev-two@quarrow.test\r\n"));
    QVERIFY(!header("Date").isEmpty());
    QVERIFY(header("Message-ID").startsWith('<') && header("Message-ID").endsWith("@quarrow.test>"));
    // Only the start is compared: the text after the line break may remain in the subject as long
    // as it does not become a header of its own.
    QVERIFY(header("Subject").startsWith("Quarrow crash"));
    QVERIFY(header("From").endsWith("<" + config.smtp.username.toUtf8() + ">"));
    QVERIFY(header("Content-Type").startsWith("multipart/alternative"));
    QVERIFY(header("Bcc").isEmpty());
    QVERIFY(header("X-Injected").isEmpty());

    const QString text = bodyOfType(raw, "text/plain");
    const QString html = bodyOfType(raw, "text/html");
    QVERIFY(text.contains(QStringLiteral("Error: ") + error));
    QVERIFY(text.contains(QStringLiteral("#0 frameOne()\n#1 frameTwo()")));
    QVERIFY(html.contains(QStringLiteral("Widget &lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot; failed")));
    QVERIFY(!html.contains(QStringLiteral("<b>bold</b>")));
    QVERIFY(html.contains(QStringLiteral("#1 frameTwo()")));

    QStringList deviceLines;
    for (const auto &[key, value] : device) {
        deviceLines.append(key + QStringLiteral(": ") + value);
        QVERIFY2(html.contains(key.toHtmlEscaped()), qPrintable(key));
    }
    // Comparing whole lists makes a missing, additional or reordered parameter fail, not only a
    // wrong value.
    QCOMPARE(sectionLines(text, QStringLiteral("Device parameters:")), deviceLines);
    QStringList applicationLines;
    for (const auto &[key, value] : application)
        applicationLines.append(key + QStringLiteral(": ") + value);
    // The reporter's own list is checked against the build's constants first, so the comparison
    // with the mail after it cannot pass on two equally wrong lists.
    QCOMPARE(applicationLines,
             QStringList({QStringLiteral("buildEnvironment: ") + QLatin1String(QUARROW_RELEASE_BUILD ? "release" : "development"),
                          QStringLiteral("appName: Quarrow"), QStringLiteral("packageName: app.quarrow.Quarrow"),
                          QStringLiteral("version: " QUARROW_VERSION), QStringLiteral("buildNumber: " QUARROW_BUILD_NUMBER)}));
    QCOMPARE(sectionLines(text, QStringLiteral("Application parameters:")), applicationLines);

    const QString offset = CrashReporter::timeZoneOffset(QDateTime::currentDateTime());
    const QString zone = QDateTime::currentDateTime().timeZoneAbbreviation();
    // "1.2.3, buildNumber:42" is the value of the single field appVersion. An empty ipInfo must
    // still appear as a line.
    QCOMPARE(sectionLines(text, QStringLiteral("Custom parameters:")),
             QStringList({QStringLiteral("timeZoneOffset: ") + offset, QStringLiteral("timeZoneName: ") + zone,
                          QStringLiteral("appName: Quarrow"), QStringLiteral("appVersion: 1.2.3, buildNumber:42"),
                          QStringLiteral("platform: Linux"), QStringLiteral("ipInfo: ")}));
    // The search starts at this heading because appName also occurs among the application
    // parameters. Each key is then looked for from the position of the one before, so a missing
    // key (-1) or a wrong order fails.
    qsizetype last = html.indexOf(QStringLiteral("Custom parameters"));
    for (const char *key : {"timeZoneOffset", "timeZoneName", "appName", "appVersion", "platform", "ipInfo"}) {
        const qsizetype at = html.indexOf(QStringLiteral(">%1<").arg(QLatin1String(key)), last);
        QVERIFY2(at > last, key);
        last = at;
    }
}

void TestCrashReporter::insecureOrRejectedDeliveryIsRefused_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("password");
    const int tls = testsupport::env("SMTP_PORT").toInt();
    const QString ca = testsupport::env("SMTP_CA_FILE");
    const QString password = testsupport::env("SMTP_PASSWORD");
    // Each row changes one thing in a configuration that otherwise works, so the refusal can be
    // put down to that one thing: the port, the certificate authority or the password.
    QTest::newRow("server-without-starttls") << testsupport::env("SMTP_PLAIN_PORT").toInt() << ca << password;
    QTest::newRow("certificate-of-unknown-ca") << tls << QString() << password;
    QTest::newRow("wrong-password") << tls << ca << QStringLiteral("not-the-password");
}

void TestCrashReporter::insecureOrRejectedDeliveryIsRefused()
{
    QFETCH(int, port);
    QFETCH(QString, caFile);
    QFETCH(QString, password);
    CrashReportConfig config = fixtureConfig();
    config.smtp.port = port;
    config.smtp.caFile = caFile;
    config.smtp.password = password;
    CrashReporter reporter(config);
    LogCapture log;
    QSignalSpy spy(&reporter, &CrashReporter::reportHandled);
    QVERIFY(reporter.report(QStringLiteral("refused report")));
    QCOMPARE(waitForOutcome(spy), CrashReporter::Outcome::Failed);
    const QStringList lines = log.messages(category);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), QStringLiteral("Sending crash report e-mail"));
    QVERIFY2(lines.last().startsWith(QStringLiteral("Crash report e-mail failed: ")), qPrintable(lines.last()));
    // The failure line carries the reason for the refusal, and the password must not get into the
    // log with it.
    QVERIFY(!lines.last().contains(password));
    QVERIFY(messagesIn(m_maildir).isEmpty());
    // The first row talks to the other server, so both mail directories have to be empty.
    QVERIFY(messagesIn(m_plainMaildir).isEmpty());
}

void TestCrashReporter::silentServerTimesOutWithoutFreezingTheLoop()
{
    CrashReportConfig config = fixtureConfig();
    config.smtp.port = testsupport::env("SMTP_SILENT_PORT").toInt();
    CrashReporter reporter(config);
    // The time bounds and the expected log line below depend on this default, so a change to it
    // fails here first.
    QCOMPARE(reporter.config().handlerTimeoutMs, 5000);
    LogCapture log;
    QSignalSpy spy(&reporter, &CrashReporter::reportHandled);
    testsupport::EventLoopChecker checker;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(reporter.report(QStringLiteral("report to nobody")));
    QCOMPARE(waitForOutcome(spy), CrashReporter::Outcome::TimedOut);
    // The lower bound, a little under 5000 ms, shows that the time limit ended the send and not an
    // early error.
    QVERIFY2(clock.elapsed() >= 4500, qPrintable(QString::number(clock.elapsed())));
    // A send that blocked the event loop would stall it for about the whole 5000 ms, far above
    // this bound.
    QVERIFY2(checker.longestStallMs() < 1000, qPrintable(QString::number(checker.longestStallMs())));
    QCOMPARE(log.messages(category), QStringList({QStringLiteral("Sending crash report e-mail"),
                                                   QStringLiteral("Crash report e-mail timed out after 5000 ms")}));
}

void TestCrashReporter::reporterGoingAwayCancelsTheSendAtOnce()
{
    CrashReportConfig config = fixtureConfig();
    config.smtp.port = testsupport::env("SMTP_SILENT_PORT").toInt();
    LogCapture log;
    // The reporter is held by pointer so that the test can destroy it in the middle of the send;
    // the log capture is declared before it and outlives it.
    auto reporter = std::make_unique<CrashReporter>(config);
    QVERIFY(reporter->report(QStringLiteral("sent while closing")));
    // Waits until the send has begun. Destroying the reporter earlier would not exercise the
    // cancelling of a running send.
    QTRY_VERIFY(log.messages(category).contains(QStringLiteral("Sending crash report e-mail")));
    QElapsedTimer clock;
    clock.start();
    reporter.reset();
    // The worker is gone with the reporter, well before the send's own time limit.
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(log.messages(category).last(), QStringLiteral("Crash report e-mail cancelled, the application is closing"));
}

void TestCrashReporter::sameErrorWithinWindowIsReportedOnce()
{
    CrashReporter reporter(fixtureConfig());
    // The pause further down is worked out from this default.
    QCOMPARE(reporter.config().duplicateWindowMs, 3000);
    QSignalSpy spy(&reporter, &CrashReporter::reportHandled);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(reporter.report(QStringLiteral("repeated error")));
    // The same text within the window is refused at once with false, while a different text right
    // after it is accepted. Two outcomes are therefore expected, not three.
    QVERIFY(!reporter.report(QStringLiteral("repeated error")));
    QVERIFY(reporter.report(QStringLiteral("another error")));
    QCOMPARE(waitForOutcome(spy), CrashReporter::Outcome::Sent);
    QCOMPARE(waitForOutcome(spy), CrashReporter::Outcome::Sent);
    QCOMPARE(messagesIn(m_maildir).size(), 2);

    // Waits for what is left of the window plus 100 ms: if the two mails took 400 ms, it waits
    // 2700 ms more. If the window has already passed, the wait is zero rather than negative.
    QTest::qWait(int(std::max<qint64>(0, 3100 - clock.elapsed())));
    QVERIFY(reporter.report(QStringLiteral("repeated error")));
    QCOMPARE(waitForOutcome(spy), CrashReporter::Outcome::Sent);
    QCOMPARE(messagesIn(m_maildir).size(), 3);
    // No outcome is left over, so the dropped duplicate has not signalled one of its own.
    QVERIFY(spy.isEmpty());
}

void TestCrashReporter::emptyHostSendsNothing()
{
    CrashReportConfig config = fixtureConfig();
    config.smtp.host.clear();
    CrashReporter reporter(config);
    LogCapture log;
    QSignalSpy spy(&reporter, &CrashReporter::reportHandled);
    // The report is accepted even though it cannot be mailed; that shows only in the outcome and
    // in the log line, which keeps the error text.
    QVERIFY(reporter.report(QStringLiteral("nowhere to send")));
    QCOMPARE(waitForOutcome(spy), CrashReporter::Outcome::NotConfigured);
    QCOMPARE(log.messages(category),
             QStringList({QStringLiteral("Crash report not sent: no SMTP host is configured. Error: nowhere to send")}));
    // The text differs from the one above, so the duplicate window plays no part in this result.
    QCOMPARE(reporter.reportAndWait(QStringLiteral("also nowhere")), CrashReporter::Outcome::NotConfigured);
    QVERIFY(messagesIn(m_maildir).isEmpty());
}

void TestCrashReporter::timeZoneFields_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("offset");
    QTest::addColumn<QString>("name");
    QTest::newRow("utc-plus-10") << QByteArray("Australia/Brisbane") << QStringLiteral("10") << QStringLiteral("AEST");
    QTest::newRow("utc-plus-5-30") << QByteArray("Asia/Kolkata") << QStringLiteral("5") << QStringLiteral("IST");
    // The offset is cut to whole hours towards zero: -3:30 gives -3, where rounding down would
    // give -4. In the same way 5:30 gives 5.
    QTest::newRow("utc-minus-3-30") << QByteArray("America/St_Johns") << QStringLiteral("-3") << QStringLiteral("NST");
    QTest::newRow("utc") << QByteArray("UTC") << QStringLiteral("0") << QStringLiteral("UTC");
}

void TestCrashReporter::timeZoneFields()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, offset);
    QFETCH(QString, name);
    const QTimeZone timeZone(zone);
    // The zone names are looked up in the system's time zone data, so a machine that lacks one
    // fails here with its name rather than at a confusing offset.
    QVERIFY2(timeZone.isValid(), zone.constData());
    // January: no daylight saving in any of these zones.
    const QDateTime localNow(QDate(2026, 1, 15), QTime(12, 0), timeZone);
    const CrashReportConfig config = CrashReporter::releaseConfig(localNow, QStringLiteral("1.0.0"), QStringLiteral("7"));
    QCOMPARE(config.customFields.at(0), qMakePair(QStringLiteral("timeZoneOffset"), offset));
    QCOMPARE(config.customFields.at(1), qMakePair(QStringLiteral("timeZoneName"), name));
}

void TestCrashReporter::consoleHandlerLogsTimeErrorAndStackOnly()
{
    CrashReporter reporter(CrashReporter::developmentConfig());
    // The parameters are gathered although the entry must not show them; with empty lists the loop
    // that checks for their absence would prove nothing.
    QVERIFY(testsupport::runVoidTask(reporter.gatherParameters()));
    LogCapture log;
    QSignalSpy spy(&reporter, &CrashReporter::reportHandled);
    QVERIFY(reporter.report(QStringLiteral("console error"), QStringLiteral("#0 consoleFrame()")));
    QVERIFY(!reporter.report(QStringLiteral("console error")));
    QCOMPARE(waitForOutcome(spy), CrashReporter::Outcome::Logged);
    const QStringList lines = log.messages(category);
    QCOMPARE(lines.size(), 2);
    const QString entry = lines.first();
    // Only the year is compared, so the check does not depend on the exact second of the report.
    QVERIFY2(entry.startsWith(QStringLiteral("Crash at ") + QDate::currentDate().toString(Qt::ISODate).left(4)),
             qPrintable(entry));
    QVERIFY(entry.contains(QStringLiteral("\nError: console error\nStack trace:\n#0 consoleFrame()")));
    for (const auto &[key, value] : reporter.deviceParameters() + reporter.applicationParameters())
        QVERIFY2(!entry.contains(key), qPrintable(key));
    QVERIFY(!entry.contains(QStringLiteral("timeZoneOffset")));
    QCOMPARE(lines.last(), QStringLiteral("Duplicate crash report dropped: console error"));
}

void TestCrashReporter::escapingErrorsAreReportedAndTheAppGoesOn()
{
    CrashReporter reporter(CrashReporter::developmentConfig());
    // The hooks now use this reporter, which lives on this function's stack, so it has to be
    // uninstalled before the function ends.
    CrashReporter::install(&reporter);
    QSignalSpy spy(&reporter, &CrashReporter::reportHandled);

    // Nobody awaits this task: without watch() its exception would vanish with the frame.
    (void)CrashReporter::watch(failLater());
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.takeFirst().at(0).toString(),
             QStringLiteral("Uncaught exception in asynchronous task: std::runtime_error: task failed late"));

    // The wrapper catches what the lambda throws. Without it the exception would leave the slot
    // and end the process, as the child process tests below show.
    QTimer::singleShot(0, CrashReporter::guarded([] { throw std::logic_error("slot failed"); }));
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.takeFirst().at(0).toString(), QStringLiteral("Uncaught exception in slot: std::logic_error: slot failed"));

    bool stillRunning = false;
    // A timer that still fires proves that the event loop runs on after both errors.
    QTimer::singleShot(10, [&stillRunning] { stillRunning = true; });
    QTRY_VERIFY(stillRunning);
    CrashReporter::install(nullptr);
}

void TestCrashReporter::fatalErrorsAreLoggedBeforeTheProcessEnds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    // These errors end the process they occur in, so each row is played out in a child process and
    // judged by its standard error output.
    QTest::newRow("exception-out-of-slot")
        << QStringLiteral("slot-exception") << QStringLiteral("Error: Uncaught exception: std::runtime_error: thrown from a slot");
    QTest::newRow("exception-on-thread")
        << QStringLiteral("thread-exception") << QStringLiteral("Error: Uncaught exception: std::runtime_error: thrown on a thread");
    QTest::newRow("qfatal") << QStringLiteral("fatal") << QStringLiteral("Error: Fatal error: fatal from a slot");
}

void TestCrashReporter::fatalErrorsAreLoggedBeforeTheProcessEnds()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QProcess child;
    // Runs this executable again with the arguments that main() looks for: the flag, the kind of
    // error and where the report goes.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crash-child"), kind, QStringLiteral("console")});
    QVERIFY(child.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    // The child must still die abnormally after the report. One that survived its error would
    // leave by its own 30 second timer with a normal exit, well inside the 60 second wait.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY2(err.contains(QStringLiteral("Crash at ")), qPrintable(err));
    // The stack trace has to follow the error line directly and hold at least its first frame.
    QVERIFY2(err.contains(expected + QStringLiteral("\nStack trace:\n#0 ")), qPrintable(err));
}

void TestCrashReporter::exceptionOutOfSlotIsMailedBeforeTheProcessEnds()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--crash-child"), QStringLiteral("slot-exception"), QStringLiteral("email")});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // The directory is read as soon as the child has ended, without waiting, so the mail must have
    // been delivered while the dying process was still there.
    const QStringList received = messagesIn(m_maildir);
    QCOMPARE(received.size(), 1);
    const QString text = bodyOfType(readFile(received.first()), "text/plain");
    QVERIFY2(text.contains(QStringLiteral("Error: Uncaught exception: std::runtime_error: thrown from a slot")),
             qPrintable(text));
}

// A process that dies of an error the hooks must catch; run by the tests above.
static int crashChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    registerServices();
    // Reading arguments 2 and 3 relies on main() having checked that there are at least four.
    const QString kind = QString::fromLocal8Bit(argv[2]);
    const bool email = qstrcmp(argv[3], "email") == 0;
    // The application is the reporter's parent, so the reporter stays alive for as long as the
    // event loop runs.
    auto *reporter = new CrashReporter(email ? fixtureConfig() : CrashReporter::developmentConfig(), &app);
    CrashReporter::install(reporter);
    // The zero timers fire only once exec() is running, so each error starts from a slot called by
    // the event loop and not from this function.
    if (kind == QLatin1String("slot-exception"))
        QTimer::singleShot(0, [] { throw std::runtime_error("thrown from a slot"); });
    else if (kind == QLatin1String("thread-exception"))
        QTimer::singleShot(0, [] { std::thread([] { throw std::runtime_error("thrown on a thread"); }).detach(); });
    else if (kind == QLatin1String("fatal"))
        QTimer::singleShot(0, [] { qFatal("fatal from a slot"); });
    // Ends the child normally if its error did not kill it or the kind is unknown, so the parent
    // sees a wrong exit status instead of waiting in vain.
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    return app.exec();
}

int main(int argc, char **argv)
{
    // The child branch comes before anything else because crashChild creates its own
    // QCoreApplication, of which a process may have one at a time, and QtTest would not know the
    // flag.
    if (argc >= 4 && qstrcmp(argv[1], "--crash-child") == 0)
        return crashChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestCrashReporter test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_crash_reporter.moc"
