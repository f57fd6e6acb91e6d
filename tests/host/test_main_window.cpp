// The host as it starts: the window from its interface file, the platform services registered
// in start-up order, and the library's entry reading the user's settings file under its prefix.

#include "app_delegate.h"
#include "main_window.h"

#include "app_theme.h"
#include "screen/home_screen.h"
#include "utils/functions.h"
#include "utils/store/preference_store.h"

#include "log_capture.h"
#include "own_home.h"
#include "test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenuBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void windowKeepsTheFrameOfItsInterfaceFile();
    void servicesAreRegisteredInStartUpOrder();
    void startUpReadsTheKeysUnderItsPrefix();
    void quitClosesTheWindow();
    void quitWaitsForAConnectionStillBeingStored();

private:
    // Lives as long as the window: the crash reporter chains its message hook to it.
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<MainWindow> m_window;
    QRect m_loadedFrame;
    QStringList m_registered;
};

void TestMainWindow::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    {
        // The file the host's preference store opens. Only the prefixed key is the application's:
        // a store under another prefix (or none) would read the light appearance.
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarrow"), QStringLiteral("Quarrow"));
        QVERIFY2(settings.fileName().startsWith(QDir::homePath()), qPrintable(settings.fileName()));
        settings.clear();
        settings.setValue(QStringLiteral("quarrowv1_appearanceDark"), true);
        settings.setValue(QStringLiteral("appearanceDark"), false);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    // Whatever was set before, start-up itself fixes the prefix before it opens the store.
    QVERIFY(quarrow::PreferenceStore::setPrefix(QStringLiteral("unfixed_")));

    m_delegate = std::make_unique<AppDelegate>();
    m_window = std::make_unique<MainWindow>();
    m_loadedFrame = m_window->geometry();
    m_log = std::make_unique<LogCapture>();
    QVERIFY(testsupport::runVoidTask(m_window->awakeFromNib()));
    m_registered = m_log->messages(QStringLiteral("Services"));
}

void TestMainWindow::windowKeepsTheFrameOfItsInterfaceFile()
{
    QVERIFY(QGuiApplication::quitOnLastWindowClosed());
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Quarrow"));
    QCOMPARE(m_loadedFrame, QRect(200, 120, 1100, 760));
    // The engine's view took the central area without changing the window's frame.
    QCOMPARE(m_window->geometry(), m_loadedFrame);
    QVERIFY(m_window->findChild<quarrow::HomeScreen *>());
}

void TestMainWindow::servicesAreRegisteredInStartUpOrder()
{
    const QStringList expected{
        QStringLiteral("Registered device information"), QStringLiteral("Registered package information"),
        QStringLiteral("Registered preference store"),   QStringLiteral("Registered URL opener"),
        QStringLiteral("Registered credential store"),
    };
    QCOMPARE(m_registered, expected);
}

void TestMainWindow::startUpReadsTheKeysUnderItsPrefix()
{
    QCOMPARE(quarrow::PreferenceStore::prefix(), QStringLiteral("quarrowv1_"));
    auto *home = m_window->findChild<quarrow::HomeScreen *>();
    QVERIFY(home);
    const quarrow::AppTheme *theme = quarrow::AppTheme::of(home);
    QVERIFY(theme);
    QCOMPARE(theme->appearanceDark(), true);
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0xFF000000));
}

void TestMainWindow::quitClosesTheWindow()
{
    QAction *quit = nullptr;
    for (QAction *menu : m_window->menuBar()->actions()) {
        for (QAction *a : menu->menu()->actions()) {
            if (a->text().remove(QLatin1Char('&')) == QLatin1String("Quit"))
                quit = a;
        }
    }
    QVERIFY(quit);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    quit->trigger();
    QVERIFY(!m_window->isVisible());
}

// A store held by the keychain (its unlock prompt) keeps the window until it has written the
// record; then the window closes by itself.
void TestMainWindow::quitWaitsForAConnectionStillBeingStored()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    quarrow::PendingStores &pending = quarrow::PendingStores::instance();
    pending.begin();
    QVERIFY(!m_window->close());
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->close()); // a second Quit still waits
    pending.end();
    QTRY_VERIFY(!m_window->isVisible());
}

int main(int argc, char **argv) { return testsupport::runInOwnHome<TestMainWindow>(argc, argv); }

#include "test_main_window.moc"
