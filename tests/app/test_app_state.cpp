/*
 * Checks the defaults, change signals and persistence of the application's theme and target, then
 * the widget tree built on them. Tests that need preferences stack a settings backend on an ini
 * path, a PreferenceStore over it and the object under test on top, so that what is referred to is
 * declared first and destroyed last. The later tests build the whole tree with buildProvider, and
 * one of them reads the palette, which is shared by the whole process.
 */
#include "app_target.h"
#include "app_theme.h"
#include "entry/main.h"
#include "screen/home_screen.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "widgets/navigator.h"

#include "test_support.h"

#include <QApplication>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

using namespace quarrow;

class TestAppState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Comes before the services are registered, so that a standard path they ask for already
        // lies in Qt's test locations.
        QStandardPaths::setTestModeEnabled(true);
        Services::registerDefaults();
    }

    void firstStartDefaults()
    {
        SettingsPreferenceBackend backend(testsupport::temporaryIniPath());
        PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
        AppTheme theme(prefs);
        AppTarget target;
        QCOMPARE(theme.appearanceDark(), false);
        QVERIFY(!target.selected());
        QVERIFY(!target.connector());
        QCOMPARE(target.maxRows(), qint64(100));
    }

    void settersAlwaysNotify()
    {
        AppTarget target;
        QSignalSpy spy(&target, &AppTarget::changed);
        // These three values are the ones a new target already holds, so a setter that compared
        // before emitting would leave the count below 3.
        target.setMaxRows(100);
        target.setSelected(std::nullopt);
        target.setConnector(nullptr);
        QCOMPARE(spy.count(), 3);
    }

    void themeIsPersistedAndReadAtCreation()
    {
        const QString path = testsupport::temporaryIniPath();
        {
            // This backend, store and theme end with the block: the value read below has to arrive
            // through the path, not through these objects.
            SettingsPreferenceBackend backend(path);
            PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
            AppTheme theme(prefs);
            QSignalSpy spy(&theme, &AppTheme::changed);
            theme.setAppearanceDark(true);
            theme.setAppearanceDark(true);
            QCOMPARE(spy.count(), 2);
        }
        SettingsPreferenceBackend backend(path);
        PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
        // Compared as an optional, so a key that was never written (nullopt) fails just as a
        // stored false does.
        QCOMPARE(prefs.getBool(QStringLiteral("appearanceDark")), std::optional<bool>(true));
        AppTheme theme(prefs);
        QCOMPARE(theme.appearanceDark(), true);
    }

    void darkStartAppliesThemeBeforeFirstShow()
    {
        SettingsPreferenceBackend backend(testsupport::temporaryIniPath());
        PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
        // The write is a task and is run before MyApp is built, since a theme takes its stored
        // value at creation.
        testsupport::runTask(prefs.setBool(QStringLiteral("appearanceDark"), true));
        auto *root = new MyApp(prefs);
        std::unique_ptr<ProviderScope> scope(buildProvider(prefs, root));
        // Nothing has been shown yet, so building the tree alone must have set the dark palette.
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0xFF000000));
        AppTheme::of(root)->setAppearanceDark(false);
        QCOMPARE(QApplication::palette().color(QPalette::Highlight), QColor(0xFF2196F3));
    }

    void tabStateIsCreatedAfreshOnEachVisit()
    {
        SettingsPreferenceBackend backend(testsupport::temporaryIniPath());
        PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
        auto *root = new MyApp(prefs);
        std::unique_ptr<ProviderScope> scope(buildProvider(prefs, root));
        auto *home = root->findChild<HomeScreen *>();
        QVERIFY(home);
        QCOMPARE(home->currentIndex(), 0);
        // A QPointer becomes null when its widget is destroyed, which tells a deleted screen from
        // a hidden one.
        QPointer<QWidget> first = home->currentScreen();
        home->tabButton(0)->click();
        QCOMPARE(home->currentScreen(), first.data()); // the current tab keeps its state
        home->tabButton(3)->click();
        // The test runs no event loop after the click, so a screen left to deleteLater would still
        // be there.
        QVERIFY(first.isNull());
        home->tabButton(0)->click();
        QVERIFY(home->currentScreen() != nullptr);
        const QStringList labels{QStringLiteral("Connections"), QStringLiteral("Tables"),
                                 QStringLiteral("Favourites"), QStringLiteral("Settings")};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(home->tabButton(i)->accessibleName(), labels[i]);
    }
};

QTEST_MAIN(TestAppState)
#include "test_app_state.moc"
