/*
 * Checks the command line at two levels: the parser within this process, and the built executable
 * as a child process that has no display. Both are table tests, where the slot ending in _data
 * fills the rows and the slot without that ending runs once for each. The child has to print its
 * answer and exit with 0, so version and help must not depend on a graphical platform.
 */
#include "command_line.h"

#include "build_config.h"
#include "utils/store/platform_services.h"

#include <QProcess>
#include <QTest>

using Request = CommandLine::Request;
// Lets Request be the type of a test data column, which QTest handles through its meta type.
Q_DECLARE_METATYPE(CommandLine::Request)

namespace {

// Adjacent literals are joined at compile time, so both macros must expand to string literals. The
// newline belongs to the program's output; versionText() returns the text without it.
const QString kExpectedVersion = QStringLiteral("Quarrow " QUARROW_VERSION " (" QUARROW_BUILD_NUMBER ")\n");

// The program as a user starts it from a terminal without any display: no X, no Wayland, no
// platform chosen for it.
QProcess *startWithoutDisplay(QObject *parent, const QStringList &arguments)
{
    auto *process = new QProcess(parent);
    // Starts from the full environment and takes out three names, so that whatever else the child
    // needs to run is kept.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    process->setProcessEnvironment(environment);
    // Returns without waiting; a program that cannot be started shows up in the caller's
    // waitForFinished().
    process->start(QStringLiteral(QUARROW_EXECUTABLE), arguments);
    return process;
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Request>("request");
        const QString program = QStringLiteral("quarrow");
        QTest::newRow("nothing") << QStringList{program} << Request::Start;
        QTest::newRow("version-long") << QStringList{program, "--version"} << Request::ShowVersion;
        QTest::newRow("version-short") << QStringList{program, "-v"} << Request::ShowVersion;
        QTest::newRow("help-long") << QStringList{program, "--help"} << Request::ShowHelp;
        QTest::newRow("help-short") << QStringList{program, "-h"} << Request::ShowHelp;
        // Help is asked for second and still wins, so the answer does not depend on the order of
        // the options.
        QTest::newRow("help-wins-over-version") << QStringList{program, "--version", "--help"} << Request::ShowHelp;
        QTest::newRow("qt-platform-option") << QStringList{program, "-platform", "offscreen"} << Request::Start;
        // Qt's own options reach the parser too: it has to pass over -platform and its value and
        // still find what follows.
        QTest::newRow("qt-option-then-version") << QStringList{program, "-platform", "offscreen", "--version"}
                                                << Request::ShowVersion;
        // Read letter by letter these would hold -h and -v.
        QTest::newRow("qt-stylesheet-is-not-help") << QStringList{program, "-stylesheet", "a.qss"} << Request::Start;
        QTest::newRow("qt-reverse-is-not-version") << QStringList{program, "-reverse"} << Request::Start;
        // An unknown option neither fails the parse nor keeps the program from starting.
        QTest::newRow("unknown-option-ignored") << QStringList{program, "--no-such-option"} << Request::Start;
    }

    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Request, request);
        // A new object for each row, so no result carries over from an earlier parse.
        CommandLine commandLine;
        QCOMPARE(commandLine.parse(arguments), request);
    }

    void versionTextNamesVersionAndBuild()
    {
        // Made-up values show that the text comes from the argument and not from the build's
        // macros. The second one, the identifier, must not appear in the result.
        const quarrow::PackageInfoData package{QStringLiteral("Quarrow"), QStringLiteral("app.quarrow.Quarrow"),
                                               QStringLiteral("2.3.4"), QStringLiteral("567")};
        QCOMPARE(CommandLine::versionText(package), QStringLiteral("Quarrow 2.3.4 (567)"));
    }

    void helpListsTheOptions()
    {
        const QString help = CommandLine().helpText();
        QVERIFY2(help.contains(QLatin1String("-v, --version")), qPrintable(help));
        QVERIFY2(help.contains(QLatin1String("-h, --help")), qPrintable(help));
        QVERIFY2(help.contains(QLatin1String("-platform")), qPrintable(help));
    }

    void programAnswersWithoutDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("version") << QStringList{"--version"} << kExpectedVersion;
        // The xcb platform needs an X display, which the child lacks, so the answer has to come
        // before that platform is loaded.
        QTest::newRow("version-after-qt-option") << QStringList{"-platform", "xcb", "-v"} << kExpectedVersion;
        // An empty expected text marks the help row, whose output is checked by its parts and not
        // as a whole.
        QTest::newRow("help") << QStringList{"--help"} << QString();
    }

    void programAnswersWithoutDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QProcess *process = startWithoutDisplay(this, arguments);
        // False after 60 seconds or if the program never started; once true, both output channels
        // can be read to their end.
        QVERIFY(process->waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(process->readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(process->readAllStandardError());
        // Checked first because an exit code means something only after a normal exit, not after a
        // crash.
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QVERIFY2(process->exitCode() == 0, qPrintable(err));
        if (expected.isEmpty()) {
            QVERIFY2(out.startsWith(QLatin1String("Usage: ")), qPrintable(out));
            QVERIFY2(out.contains(QLatin1String("--version")), qPrintable(out));
        } else {
            QCOMPARE(out, expected);
        }
    }
};

// Runs on a QCoreApplication, so the test itself needs no display either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
