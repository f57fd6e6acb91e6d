// The host starting on a settings file large enough to be read off the window's thread: the
// window shows at once with the library's "Loading saved connections" view, and the home
// screen once the file has been read.

#include "app_delegate.h"
#include "main_window.h"

#include "screen/home_screen.h"

#include "own_home.h"
#include "test_support.h"

#include <QApplication>
#include <QFile>
#include <QProgressBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestLargeSettingsWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarrow"), QStringLiteral("Quarrow"));
        // Another program's key: what makes the file large needs no meaning for this one.
        settings.setValue(QStringLiteral("bulk"), QString(4 << 20, QLatin1Char('x')));
        settings.setValue(QStringLiteral("quarrowv1_appearanceDark"), true);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
        QVERIFY(QFile(settings.fileName()).size() > (4 << 20));
    }

    void theWindowShowsTheWaitAtOnceThenTheHomeScreen()
    {
        AppDelegate delegate;
        MainWindow window;
        QCoro::Task<void> starting = window.awakeFromNib();
        // No turn of the event loop yet: the read cannot have been taken in.
        QVERIFY(!starting.isReady());
        QVERIFY(window.isVisible());
        const auto *indicator = window.findChild<QProgressBar *>(QStringLiteral("loadingIndicator"));
        QVERIFY(indicator && indicator->isVisible());
        QCOMPARE(indicator->accessibleName(), QStringLiteral("Loading saved connections"));
        QVERIFY(!window.findChild<quarrow::HomeScreen *>());

        QVERIFY(testsupport::runVoidTask(std::move(starting)));
        QVERIFY(window.findChild<quarrow::HomeScreen *>());
        QVERIFY(!window.findChild<QProgressBar *>(QStringLiteral("loadingIndicator")));
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0xFF000000));
    }
};

int main(int argc, char **argv) { return testsupport::runInOwnHome<TestLargeSettingsWindow>(argc, argv); }

#include "test_large_settings_window.moc"
