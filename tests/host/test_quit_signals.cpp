// A quit that bypasses the window (a signal, the end of the session) while a connection waits
// for the keychain: the record still reaches the settings file, and a second signal or the hard
// limit still ends the process. The host is this executable started again with "--host", with
// a home of its own, on the keyring fixture's lockable Secret Service, whose daemon the test
// stops (SIGSTOP) to hold the keychain's answer back.

#include "main_window.h"
#include "quit_signals.h"

#include "keychain_support.h"
#include "test_support.h"

#include "utils/async/detached.h"
#include "utils/functions.h"
#include "utils/store/preference_store.h"
#include "utils/store/records.h"
#include "utils/store/settings_preference_backend.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace quarrow;

namespace {

constexpr int kWait = 60000;
const QString kName = QStringLiteral("Kept at quit");
const QString kPassword = QStringLiteral("kept-at-quit-pw");

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// The host as its main() builds it, and a few steps that the parent asks for on stdin:
// "store" stores a connection with a password; "session-end" answers the session manager.
int host(int argc, char **argv, std::chrono::seconds hardLimit)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quarrow"));
    QApplication::setApplicationName(QStringLiteral("Quarrow"));
    MainWindow window;
    QuitSignals quits(hardLimit);
    quits.routeTo(&window);
    QObject::connect(&quits, &QuitSignals::quitRequested, [](int signal) { say(QStringLiteral("QUIT %1").arg(signal)); });
    startDetached([](MainWindow &w) -> QCoro::Task<void> {
        co_await w.awakeFromNib();
        w.show();
        say(QStringLiteral("READY"));
    }(window));

    QByteArray input;
    QSocketNotifier stdinReady(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinReady, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            stdinReady.setEnabled(false);
            return;
        }
        input.append(buffer, got);
        for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
            const QByteArray line = input.left(end);
            input.remove(0, end + 1);
            if (line == "store") {
                startDetached([]() -> QCoro::Task<void> {
                    PreferenceStore *store = co_await PreferenceStore::getInstance();
                    ConnectionData record;
                    record.key = Utils::newKey();
                    record.name = kName;
                    record.host = QStringLiteral("db.internal");
                    record.password = Utils::xorEncrypt(kPassword);
                    record.createdDate = Utils::nowMilliseconds();
                    say(QStringLiteral("STORING %1").arg(record.key));
                    co_await Utils::storeConnection(*store, record);
                }());
            } else if (line == "session-end") {
                say(QStringLiteral("SESSION ENDING"));
                say(quits.finishStoresForSessionEnd() ? QStringLiteral("SESSION SAVED") : QStringLiteral("SESSION NOT SAVED"));
            }
        }
    });
    return QApplication::exec();
}

// A host process and what it says.
class Host {
public:
    Host(const QString &home, std::chrono::seconds hardLimit)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), testsupport::env("QUARROW_TEST_KEYRING_LOCKABLE_BUS"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--host"), QString::number(hardLimit.count())});
    }
    ~Host()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWait);
        }
    }

    // The first line it said that starts so, once it has said it (empty after the wait).
    QString waitFor(const QString &start, int timeoutMs = kWait)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith(start))
                    return line;
            }
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return {};
            m_process.waitForReadyRead(100);
        }
    }
    void ask(const QByteArray &line) { m_process.write(line + '\n'); }
    bool signal(int number) { return ::kill(pid_t(m_process.processId()), number) == 0; }
    bool running() const { return m_process.state() == QProcess::Running; }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

QStringList namesIn(const QString &settingsFile)
{
    SettingsPreferenceBackend backend(settingsFile);
    PreferenceStore store(backend, QStringLiteral("quarrowv1_"));
    QStringList names;
    for (const ConnectionData &record : Utils::readConnections(store))
        names.append(record.name);
    return names;
}

} // namespace

class TestQuitSignals : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(testsupport::lockableKeyringDaemon() > 0, "the keyring fixture published no lockable keyring");
    }

    void cleanup()
    {
        // The hosts' keychain service is the program's own: nothing of it stays behind.
        testsupport::runSecretTool({QStringLiteral("clear"), QStringLiteral("server"), QStringLiteral("Quarrow")});
    }

    void quitWhileTheKeychainIsHeld_data()
    {
        QTest::addColumn<int>("signal");       // the first quit signal
        QTest::addColumn<QString>("then");     // "answer": the keychain answers; "again": a second
                                               // signal while it is still held; "limit": nothing
        QTest::addColumn<int>("hardLimitS");
        QTest::addColumn<bool>("recordKept");  // and the process ended by itself (else by the signal)

        QTest::newRow("SIGTERM-then-the-keychain-answers") << SIGTERM << "answer" << 180 << true;
        QTest::newRow("SIGINT-then-the-keychain-answers") << SIGINT << "answer" << 180 << true;
        QTest::newRow("SIGHUP-then-the-keychain-answers") << SIGHUP << "answer" << 180 << true;
        QTest::newRow("second-SIGTERM-ends-at-once") << SIGTERM << "again" << 180 << false;
        QTest::newRow("second-signal-of-another-kind") << SIGINT << "again" << 180 << false;
        QTest::newRow("hard-limit-ends-it") << SIGTERM << "limit" << 1 << false;
    }

    void quitWhileTheKeychainIsHeld()
    {
        QFETCH(int, signal);
        QFETCH(QString, then);
        QFETCH(int, hardLimitS);
        QFETCH(bool, recordKept);
        QTemporaryDir home;
        const QString settingsFile = home.filePath(QStringLiteral(".config/Quarrow/Quarrow.ini"));
        Host host(home.path(), std::chrono::seconds(hardLimitS));
        QVERIFY(!host.waitFor(QStringLiteral("READY")).isEmpty());

        const auto daemon = pid_t(testsupport::lockableKeyringDaemon());
        QCOMPARE(::kill(daemon, SIGSTOP), 0);
        auto resume = qScopeGuard([daemon] { ::kill(daemon, SIGCONT); });
        host.ask("store");
        const QString key = host.waitFor(QStringLiteral("STORING ")).section(u' ', 1);
        QVERIFY(!key.isEmpty());
        QVERIFY(host.signal(signal));
        QCOMPARE(host.waitFor(QStringLiteral("QUIT ")), QStringLiteral("QUIT %1").arg(signal));
        // Told and still there (the hard limit aside, which runs from the signal on): the record
        // waits for the keychain, which answers nothing yet.
        if (then != QLatin1String("limit"))
            QVERIFY(host.running());
        QCOMPARE(namesIn(settingsFile), QStringList());

        if (then == QLatin1String("answer")) {
            resume.dismiss();
            QCOMPARE(::kill(daemon, SIGCONT), 0);
        } else if (then == QLatin1String("again")) {
            QVERIFY(host.signal(SIGTERM));
        }
        QVERIFY(host.process().waitForFinished(kWait));
        if (recordKept) {
            QCOMPARE(host.process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(host.process().exitCode(), 0);
            QCOMPARE(namesIn(settingsFile), QStringList{kName});
            QCOMPARE(testsupport::keychainSecret(QStringLiteral("Quarrow"), key + QStringLiteral("/password")),
                     std::optional(kPassword));
        } else {
            QCOMPARE(host.process().exitStatus(), QProcess::CrashExit);
            QCOMPARE(namesIn(settingsFile), QStringList());
        }
    }

    // With nothing pending, a signal quits as the window's Quit does: at once, and cleanly.
    void quitWithNothingPending()
    {
        QTemporaryDir home;
        Host host(home.path(), QuitSignals::defaultHardLimit);
        QVERIFY(!host.waitFor(QStringLiteral("READY")).isEmpty());
        QVERIFY(host.signal(SIGTERM));
        QVERIFY(host.process().waitForFinished(kWait));
        QCOMPARE(host.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.process().exitCode(), 0);
    }

    // The session manager's request to save is answered once the store has written its record.
    void sessionEndWaitsForTheStore()
    {
        QTemporaryDir home;
        const QString settingsFile = home.filePath(QStringLiteral(".config/Quarrow/Quarrow.ini"));
        Host host(home.path(), QuitSignals::defaultHardLimit);
        QVERIFY(!host.waitFor(QStringLiteral("READY")).isEmpty());
        const auto daemon = pid_t(testsupport::lockableKeyringDaemon());
        QCOMPARE(::kill(daemon, SIGSTOP), 0);
        auto resume = qScopeGuard([daemon] { ::kill(daemon, SIGCONT); });
        host.ask("store");
        QVERIFY(!host.waitFor(QStringLiteral("STORING ")).isEmpty());
        host.ask("session-end");
        QVERIFY(!host.waitFor(QStringLiteral("SESSION ENDING")).isEmpty());
        QCOMPARE(namesIn(settingsFile), QStringList());

        resume.dismiss();
        QCOMPARE(::kill(daemon, SIGCONT), 0);
        QCOMPARE(host.waitFor(QStringLiteral("SESSION ")), QStringLiteral("SESSION SAVED"));
        QVERIFY(host.running());
        QCOMPARE(namesIn(settingsFile), QStringList{kName});
        QVERIFY(host.signal(SIGTERM));
        QVERIFY(host.process().waitForFinished(kWait));
        QCOMPARE(host.process().exitStatus(), QProcess::NormalExit);
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--host") == 0)
        return host(argc, argv, std::chrono::seconds(QByteArray(argv[2]).toInt()));
    // The parent looks at the keychain the hosts use.
    qputenv("DBUS_SESSION_BUS_ADDRESS", qgetenv("QUARROW_TEST_KEYRING_LOCKABLE_BUS"));
    QCoreApplication app(argc, argv);
    TestQuitSignals test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_quit_signals.moc"
