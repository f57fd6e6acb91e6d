#include "app_delegate.h"
#include "main_window.h"

#include "app_theme.h"
#include "screen/home_screen.h"
#include "utils/store/preference_store.h"

#include "test_support.h"

#include <QApplication>
#include <QMenuBar>
#include <QStandardPaths>
#include <QTest>

class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void windowComesFromItsInterfaceFileAndRunsTheLibrary()
    {
        AppDelegate delegate;
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());
        MainWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Quarrow"));
        const QRect frame = window.geometry();
        QCOMPARE(frame.size(), QSize(1100, 760));

        QAction *quit = nullptr;
        for (QAction *menu : window.menuBar()->actions()) {
            for (QAction *a : menu->menu()->actions()) {
                if (a->text().remove(QLatin1Char('&')) == QLatin1String("Quit"))
                    quit = a;
            }
        }
        QVERIFY(quit);

        QVERIFY(testsupport::runVoidTask(window.awakeFromNib()));
        // The engine's view took the central area without changing the window's frame.
        QCOMPARE(window.geometry(), frame);
        QVERIFY(window.findChild<quarrow::HomeScreen *>());
        QCOMPARE(quarrow::PreferenceStore::prefix(), QStringLiteral("quarrowv1_"));

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        quit->trigger();
        QVERIFY(!window.isVisible());
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
