// The user is told, once, when the settings file could not be read as it was written, and
// still finds every connection that could be read.

#include "connections_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace quarrow;
using namespace conntest;

namespace {

// True only when chattr starts, ends normally within ten seconds and returns 0, so a missing
// program, a lack of rights or an unsupported file system all give false. On a directory the flag
// stops entries from being created or removed, while files already in it can still be read.
bool setImmutable(const QString &path, bool on)
{
    QProcess chattr;
    chattr.start(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), path});
    return chattr.waitForFinished(10000) && chattr.exitStatus() == QProcess::NormalExit && chattr.exitCode() == 0;
}

} // namespace

class TestConnectionsSettingsDamage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        Services::registerDefaults();
    }

    void toldOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected"); // {copy}: the copy, {file}: the file
        QTest::addColumn<int>("tiles");
        // The tile count is one more than the number of stored connections: toldOnce writes two
        // for the damaged rows, giving 3, and none for the directory row, giving 1.
        QTest::newRow("damaged")
            << QStringLiteral("damaged")
            << QStringLiteral("The settings file was damaged: the readable connections were kept, and the original was saved as {copy}")
            << 3;
        QTest::newRow("damaged-without-copy")
            << QStringLiteral("no-copy")
            << QStringLiteral("The settings file was damaged and could not be copied: the readable connections were kept, "
                              "but nothing can be saved in it")
            << 3;
        QTest::newRow("directory") << QStringLiteral("directory")
                                   << QStringLiteral("The settings file {file} could not be read, so nothing can be saved in it")
                                   << 1;
    }

    void toldOnce()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QFETCH(int, tiles);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Quarrow.ini"));
        if (kind == QLatin1String("directory")) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QStringList texts;
            for (int i = 0; i < 2; ++i)
                texts.append(makeRecord(QStringLiteral("Kept %1").arg(i), 10 + i).toJson());
            {
                // The inner scope destroys the QSettings object, which writes its values out,
                // before the same file is opened and rewritten below.
                QSettings settings(path, QSettings::IniFormat);
                settings.setValue(QStringLiteral("quarrowv1_connection"), texts);
            }
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            const QByteArray bytes = file.readAll();
            file.resize(0);
            // The first line gives way to a section header and a value whose quote is never
            // closed; all that follows it, the stored connections included, is kept.
            file.write("[General]\nquarrowv1_note=\"never closed\n" + bytes.mid(bytes.indexOf('\n') + 1));
        }
        // Declared after the temporary directory, so on every way out, a skip included, the flag
        // is cleared before that directory is deleted. In the other rows there is no flag to
        // clear.
        auto undo = qScopeGuard([&] { setImmutable(dir.path(), false); });
        if (kind == QLatin1String("no-copy") && !setImmutable(dir.path(), true))
            QSKIP("chattr +i is not supported on the file system of the temporary directory");

        App app(path);
        const std::optional<PreferenceDamage> damage = app.prefs.damage();
        QVERIFY(damage);
        // The copy's path comes from the reported damage, so its name is not fixed here; a text
        // without a placeholder passes through unchanged.
        QTRY_COMPARE(messageBarText(app.root),
                     QString(expected)
                         .replace(QLatin1String("{copy}"), QDir::toNativeSeparators(damage->copyPath))
                         .replace(QLatin1String("{file}"), QDir::toNativeSeparators(path)));
        QCOMPARE(MessageBar::current(app.root)->kind(), MessageBar::Kind::Warning);
        QCOMPARE(app.screen()->tiles().size(), tiles);

        // The Connections tab is made afresh when it is chosen again: not told twice.
        MessageBar::current(app.root)->hide();
        app.home()->setCurrentIndex(3);
        app.home()->setCurrentIndex(0);
        QTRY_VERIFY(app.screen());
        // A second message might arrive late, so it gets 50 ms to appear before its absence is
        // checked.
        QTest::qWait(50);
        QCOMPARE(messageBarText(app.root), QString());
    }
};

QTEST_MAIN(TestConnectionsSettingsDamage)
#include "test_connections_settings_damage.moc"
