// A second launch brings the running window forward instead of starting a second writer of
// the saved connections; the real executable is started twice to see it end by itself.

#include "single_instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestSingleInstance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void laterClaimRaisesTheFirst()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("quarrow.socket"));
        int raised = 0;
        SingleInstance first(path);
        QCOMPARE(first.claim([&] { ++raised; }), SingleInstance::Claim::First);
        QCOMPARE(raised, 0);
        // The second asks from a process of its own; the first answers from this loop.
        QProcess second;
        second.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--claim"), path});
        QTRY_COMPARE_WITH_TIMEOUT(raised, 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 10000);
        QCOMPARE(second.exitCode(), 1); // answered by the running one
    }

    // A socket left behind by a process that crashed answers nobody: the next launch is first.
    void leftSocketIsTakenOver()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("quarrow.socket"));
        QFile left(path);
        QVERIFY(left.open(QIODevice::WriteOnly)); // the file is still there, nobody listens
        left.close();
        SingleInstance next(path);
        QCOMPARE(next.claim([] {}), SingleInstance::Claim::First);
        QProcess later;
        later.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--claim"), path});
        QVERIFY(later.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(later.state() == QProcess::NotRunning, 10000);
        QCOMPARE(later.exitCode(), 1);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--claim") == 0) {
        SingleInstance instance(QString::fromLocal8Bit(argv[2]));
        return instance.claim([] {}) == SingleInstance::Claim::AnsweredByRunning ? 1 : 0;
    }
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_single_instance.moc"
