// The shared test helpers: a task that throws fails its test at once and names the exception,
// a fixture that did not publish its address fails the test, and only an sshd that cannot run
// without root makes it skip. Each case runs in a child process of this executable, because
// what is checked is the verdict of a test run.

#include "await_task.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <QCoro/QCoroTimer>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// Each throws only after a turn of the event loop, as a real operation would.
QCoro::Task<int> throwingValueTask()
{
    co_await QCoro::sleepFor(0ms);
    throw std::runtime_error("the value task failed on purpose");
}

QCoro::Task<void> throwingVoidTask()
{
    co_await QCoro::sleepFor(0ms);
    throw std::runtime_error("the void task failed on purpose");
}

QCoro::Task<int> taskThrowingAnInt()
{
    co_await QCoro::sleepFor(0ms);
    throw 7;
}

} // namespace

// The cases whose verdicts are checked; run only as a child process (--probe <name>).
class Probes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void awaitedTaskThrows()
    {
        AWAIT(value, throwingValueTask());
        QCOMPARE(value, 1);
    }
    void voidTaskThrows() { QVERIFY(testsupport::runVoidTask(throwingVoidTask())); }
    void taskThrowsNoExceptionClass()
    {
        AWAIT(value, taskThrowingAnInt());
        QCOMPARE(value, 1);
    }
    void fixtureVariableUnset()
    {
        REQUIRE_FIXTURE(address, "QUARROW_TEST_NEVER_PUBLISHED");
        QVERIFY(!address.isEmpty());
    }
    void sshdFixture() { SKIP_UNLESS_SSHD(); }
};

class TestTestSupport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void verdict_data();
    void verdict();
};

void TestTestSupport::verdict_data()
{
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("sshSkip"); // QUARROW_TEST_SSH_SKIP as the sshd fixture would publish it
    QTest::addColumn<QString>("verdict"); // QtTest's word for the probe's result
    QTest::addColumn<QString>("says");    // a text the run must show

    const QString noRoot = QStringLiteral("sshd fixture needs root to create its test user");
    QTest::newRow("awaited-task-throws") << "awaitedTaskThrows" << QString() << "FAIL!"
                                         << "the value task failed on purpose";
    QTest::newRow("void-task-throws") << "voidTaskThrows" << QString() << "FAIL!"
                                      << "std::runtime_error: the void task failed on purpose";
    QTest::newRow("thrown-int") << "taskThrowsNoExceptionClass" << QString() << "FAIL!"
                                << "The awaited task threw: int";
    QTest::newRow("fixture-variable-unset") << "fixtureVariableUnset" << QString() << "FAIL!"
                                            << "QUARROW_TEST_NEVER_PUBLISHED is not set";
    QTest::newRow("sshd-without-root") << "sshdFixture" << noRoot << "SKIP" << noRoot;
    QTest::newRow("sshd-did-not-run") << "sshdFixture" << QString() << "FAIL!"
                                      << "QUARROW_TEST_SSH_PORT is not set";
}

void TestTestSupport::verdict()
{
    QFETCH(QString, probe);
    QFETCH(QString, sshSkip);
    QFETCH(QString, verdict);
    QFETCH(QString, says);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The run may have started the real fixtures; the probes see only what the row gives.
    environment.remove(QStringLiteral("QUARROW_TEST_SSH_PORT"));
    environment.remove(QStringLiteral("QUARROW_TEST_SSH_SKIP"));
    if (!sshSkip.isEmpty())
        environment.insert(QStringLiteral("QUARROW_TEST_SSH_SKIP"), sshSkip);
    // A probe that aborts should not wait for a debugger's stack dump.
    environment.insert(QStringLiteral("QTEST_DISABLE_STACK_DUMP"), QStringLiteral("1"));
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--probe"), probe});
    QVERIFY2(run.waitForFinished(300000), "the probe did not end");
    const QString output = QString::fromLocal8Bit(run.readAll());

    const QString line = QStringLiteral("%1 : Probes::%2()").arg(verdict.leftJustified(6), probe);
    QVERIFY2(output.contains(line), qPrintable(output));
    QVERIFY2(output.contains(says), qPrintable(output));
    const bool passed = run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
    QCOMPARE(passed, verdict != QLatin1String("FAIL!"));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--probe") == 0) {
        Probes probes;
        char *probeArguments[] = {argv[0], argv[2]};
        return QTest::qExec(&probes, 2, probeArguments);
    }
    TestTestSupport test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_test_support.moc"
