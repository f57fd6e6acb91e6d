/*
 * Drives the settings screen as a user would and checks what it shows, stores and opens. Each test
 * builds a Stage, which joins an ini-file backend, a preference store and a provider scope around
 * a new screen, and then calls showAndLoad before touching any row. Clicks, key presses and
 * accessibility actions go in through the widgets; results are read back from the rows, the theme,
 * the ini file and a catcher that receives https links. That catcher is shared by all the tests,
 * while the preferences are separate for each one, except where a restart is played by opening the
 * same path twice.
 */
#include "app_theme.h"
#include "build_config.h"
#include "entry/main.h"
#include "screen/settings_screen.h"
#include "utils/view/functions_view.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "utils/view/decorator.h"
#include "widgets/decorated_box.h"
#include "widgets/list_tile.h"
#include "widgets/message_bar.h"
#include "widgets/progress_spinner.h"
#include "widgets/switch_button.h"
#include "widgets/title_bar.h"

#include "test_support.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace quarrow;

// Stands in for the system browser, which this machine does not have.
class BrowserCatcher : public QObject {
    Q_OBJECT
public:
    // Grows over the whole run unless a test clears it, so a test that counts entries has to empty
    // it first.
    QList<QUrl> opened;
public Q_SLOTS:
    // Has to stay a slot with this name and one QUrl parameter, because QDesktopServices finds it
    // by the string "open".
    void open(const QUrl &url) { opened.append(url); }
};

namespace {

// One running screen with its own storage. The members are built in the order they are declared:
// the store is given a reference to the backend and the scope one to the store, so moving a
// declaration would hand out a reference to something not yet built.
struct Stage {
    explicit Stage(const QString &iniPath)
        : backend(std::make_unique<SettingsPreferenceBackend>(iniPath)),
          prefs(std::make_unique<PreferenceStore>(*backend, QStringLiteral("quarrowv1_")))
    {
        screen = new SettingsScreen;
        scope = std::make_unique<ProviderScope>(*prefs, screen);
    }
    // Users go before what they use: first the scope with its widgets, then the store, and the
    // backend last, when the members are destroyed.
    ~Stage()
    {
        scope.reset();
        prefs.reset();
    }
    std::unique_ptr<SettingsPreferenceBackend> backend;
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<ProviderScope> scope;
    // Handed to the scope on construction and not deleted by Stage, so it should not be used once
    // the scope has been reset.
    SettingsScreen *screen = nullptr;
};

// chattr +i: root ignores file modes, not the immutable flag.
bool setImmutable(const QString &path, bool on)
{
    // Gives true only if chattr started, ended within 10 seconds, did not crash and returned 0. A
    // machine without the program and a file system without the flag both come out as false, which
    // lets the caller skip its test.
    QProcess chattr;
    chattr.start(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), path});
    return chattr.waitForFinished(10000) && chattr.exitStatus() == QProcess::NormalExit && chattr.exitCode() == 0;
}

// Searches the whole subtree, not just direct children, and keeps repeated texts, so a caller's
// comparison also fixes how many such labels there are.
QStringList labelsOf(QWidget *root, const QString &objectName)
{
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>(objectName))
        texts << label->text();
    return texts;
}

// Gives false if the window is not exposed or the list does not appear within 5 seconds. The
// switch doubles as the sign that loading is over: its accessor returns null until then, so tests
// may use the rows only after this has returned true. The size is set before showing, so the
// window comes up with it.
bool showAndLoad(Stage &stage, QSize size = QSize(900, 700))
{
    stage.scope->resize(size);
    stage.scope->show();
    if (!QTest::qWaitForWindowExposed(stage.scope.get()))
        return false;
    return QTest::qWaitFor([&] { return stage.screen->appearanceSwitch() != nullptr; }, 5000);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the one it is named after.
class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Sends the standard locations to test folders, so that a run does not touch the settings
        // of the user who starts it.
        QStandardPaths::setTestModeEnabled(true);
        Services::registerDefaults();
        // From here on, https links opened through QDesktopServices in this process end up in
        // m_browser. Other schemes are not redirected.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
    }

    // Removes the handler while m_browser still exists, as it refers to that object.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    // Starts from a new ini file, so what is checked here is the state before any choice was
    // stored: light mode with the switch off.
    void contentOfTheScreen()
    {
        Stage stage(testsupport::temporaryIniPath());
        QVERIFY(showAndLoad(stage));
        QVERIFY(!stage.screen->isLoading());
        // The spinner that stood in for the list while the version was read is gone.
        QTRY_COMPARE(stage.screen->findChildren<ProgressSpinner *>().size(), 0);

        QCOMPARE(stage.screen->findChild<TitleBar *>()->title(), QStringLiteral("Settings"));
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments.
        QCOMPARE(labelsOf(stage.screen, QStringLiteral("sectionHeader")),
                 (QStringList{QStringLiteral("GENERAL"), QStringLiteral("ABOUT")}));
        QLabel *header = stage.screen->findChild<QLabel *>(QStringLiteral("sectionHeader"));
        // The number is alpha, red, green, blue: FF is opaque and three times 75 hexadecimal is
        // the grey 117, 117, 117.
        QCOMPARE(header->palette().color(QPalette::WindowText), QColor(0xFF757575));
        // pixelSize() is -1 for a font sized in points, so this also requires the size to be set
        // in pixels.
        QCOMPARE(header->font().pixelSize(), 12);
        QVERIFY(header->font().bold());

        ListTile *web = stage.screen->webSiteTile();
        QCOMPARE(web->title(), QStringLiteral("Web Site"));
        QCOMPARE(web->subtitle(), QStringLiteral(QUARROW_WEBSITE_NAME));
        QCOMPARE(web->iconName(), QByteArray("info_outline"));
        ListTile *version = stage.screen->versionTile();
        QCOMPARE(version->title(), QStringLiteral("Version"));
        // The literals are joined at compile time, so both macros must expand to string literals.
        // A version "1.2" with build "7" would read "1.2 (7)".
        QCOMPARE(version->subtitle(), QStringLiteral(QUARROW_VERSION " (" QUARROW_BUILD_NUMBER ")"));
        QVERIFY(!version->isTappable());
        // A row that does nothing must not be a stop for the Tab key.
        QCOMPARE(version->focusPolicy(), Qt::NoFocus);

        ListTile *appearance = stage.screen->appearanceTile();
        QCOMPARE(appearance->title(), QStringLiteral("Light Mode"));
        QCOMPARE(appearance->iconName(), QByteArray("light_mode"));
        QVERIFY(!stage.screen->appearanceSwitch()->isChecked());
        QCOMPARE(stage.screen->appearanceSwitch()->accessibleName(), QStringLiteral("Light Mode"));
        // Rows are in the order of the table: appearance, web site, version.
        QVERIFY(appearance->mapTo(stage.screen, QPoint()).y() < web->mapTo(stage.screen, QPoint()).y());
        // mapTo turns the top left corner of each row into coordinates of the screen, so the rows
        // can be compared whatever their direct parents are.
        QVERIFY(web->mapTo(stage.screen, QPoint()).y() < version->mapTo(stage.screen, QPoint()).y());
    }

    void appearanceSwitchPersists_data()
    {
        QTest::addColumn<bool>("keyboard");
        QTest::newRow("space-on-focused-switch") << true;
        QTest::newRow("click") << false;
    }

    // Goes through two lives of the application on one file: the first turns dark mode on, the
    // second must come up dark and then turns it off again.
    void appearanceSwitchPersists()
    {
        QFETCH(bool, keyboard);
        const QString path = testsupport::temporaryIniPath();
        {
            // The inner block ends this Stage, store and backend included, before the second one
            // opens the same path.
            Stage stage(path);
            QVERIFY(showAndLoad(stage));
            SwitchButton *toggle = stage.screen->appearanceSwitch();
            QSignalSpy themeSpy(&stage.scope->appTheme(), &AppTheme::changed);
            if (keyboard) {
                // A widget has keyboard focus only in the active window, so the window is
                // activated first and the focus is waited for before the key is sent.
                stage.scope->activateWindow();
                toggle->setFocus(Qt::TabFocusReason);
                QTRY_VERIFY(toggle->hasFocus());
                QTest::keyClick(toggle, Qt::Key_Space);
            } else {
                QTest::mouseClick(toggle, Qt::LeftButton);
            }
            // Exactly one change: updating the row after the switch was pressed must not set the
            // theme a second time.
            QCOMPARE(themeSpy.count(), 1);
            QVERIFY(stage.scope->appTheme().appearanceDark());
            QVERIFY(Utils::isDark(stage.screen));
            QVERIFY(toggle->isChecked());
            QCOMPARE(stage.screen->appearanceTile()->title(), QStringLiteral("Dark Mode"));
            QCOMPARE(stage.screen->appearanceTile()->iconName(), QByteArray("dark_mode"));
            QCOMPARE(toggle->accessibleName(), QStringLiteral("Dark Mode"));
            // The switch stays where the keyboard user left it.
            QCOMPARE(stage.screen->appearanceSwitch(), toggle);
        }
        // A restart reads the choice from the same file.
        Stage restarted(path);
        // Asked before the screen is shown, so the value is the stored one. The optional also
        // tells a stored value from a missing one.
        QCOMPARE(restarted.prefs->getBool(QStringLiteral("appearanceDark")), std::optional<bool>(true));
        QVERIFY(showAndLoad(restarted));
        QVERIFY(restarted.screen->appearanceSwitch()->isChecked());
        QCOMPARE(restarted.screen->appearanceTile()->title(), QStringLiteral("Dark Mode"));
        // Switching back writes false.
        QTest::mouseClick(restarted.screen->appearanceSwitch(), Qt::LeftButton);
        QCOMPARE(restarted.screen->appearanceTile()->title(), QStringLiteral("Light Mode"));
        // Writes may still be pending after the click, so they are completed before the file is
        // read again.
        QVERIFY(restarted.prefs->finishPendingWrites(PreferenceStore::exitWaitMs)); // as quitting does
        // A separate backend and store are used because restarted.prefs is still alive and could
        // answer from its own state.
        SettingsPreferenceBackend reread(path);
        PreferenceStore again(reread, QStringLiteral("quarrowv1_"));
        QCOMPARE(again.getBool(QStringLiteral("appearanceDark")), std::optional<bool>(false));
    }

    // The row follows the theme however it is changed.
    // A folder nothing can be written in: the switch still switches, and says why it is not kept.
    void appearanceWriteFailureIsTold()
    {
        QTemporaryDir dir;
        Stage stage(dir.filePath(QStringLiteral("Quarrow.ini")));
        // The folder is locked only after the screen has loaded, so it is the click that meets the
        // failure.
        QVERIFY(showAndLoad(stage));
        if (!setImmutable(dir.path(), true))
            QSKIP("chattr +i is not supported on the file system of the temporary directory");
        // Declared after the folder and the Stage, so it runs before either is destroyed. With the
        // flag still set, the temporary folder could not be emptied.
        const auto undo = qScopeGuard([&] { setImmutable(dir.path(), false); });
        QTest::mouseClick(stage.screen->appearanceSwitch(), Qt::LeftButton);
        QVERIFY(stage.scope->appTheme().appearanceDark());
        // The theme has changed at once, but the failed write is reported later. The wait also
        // makes sure there is a bar before the next lines dereference it.
        QTRY_VERIFY_WITH_TIMEOUT(MessageBar::current(stage.screen), 30000);
        QCOMPARE(MessageBar::current(stage.screen)->text(), QStringLiteral("Appearance could not be saved: operation not permitted"));
        QCOMPARE(MessageBar::current(stage.screen)->kind(), MessageBar::Kind::Warning);
    }

    // Changes the theme directly, without the switch, and checks the row with no waiting in
    // between, so the row has to follow within the call.
    void appearanceRowObservesTheTheme()
    {
        Stage stage(testsupport::temporaryIniPath());
        QVERIFY(showAndLoad(stage));
        stage.scope->appTheme().setAppearanceDark(true);
        QVERIFY(stage.screen->appearanceSwitch()->isChecked());
        QCOMPARE(stage.screen->appearanceTile()->title(), QStringLiteral("Dark Mode"));
        stage.scope->appTheme().setAppearanceDark(false);
        QVERIFY(!stage.screen->appearanceSwitch()->isChecked());
        QCOMPARE(stage.screen->appearanceTile()->title(), QStringLiteral("Light Mode"));
    }

    void webSiteOpensInTheBrowser_data()
    {
        QTest::addColumn<int>("key"); // 0: mouse click, -1: a screen reader's press action
        QTest::newRow("enter") << int(Qt::Key_Return);
        QTest::newRow("screen-reader-press") << -1;
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("click") << 0;
    }

    void webSiteOpensInTheBrowser()
    {
        QFETCH(int, key);
        // The catcher outlives each row of data. Without this the second row would find two links
        // instead of one.
        m_browser.opened.clear();
        Stage stage(testsupport::temporaryIniPath());
        QVERIFY(showAndLoad(stage));
        ListTile *web = stage.screen->webSiteTile();
        // Three ways in, chosen by the number: negative asks the accessibility interface to press,
        // zero clicks the mouse, and a positive value is sent as that key.
        if (key < 0) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(web);
            QVERIFY(iface && iface->actionInterface());
            QCOMPARE(iface->role(), QAccessible::Button);
            QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Web Site"));
            iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        } else if (key) {
            stage.scope->activateWindow();
            web->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(web->hasFocus());
            QTest::keyClick(web, Qt::Key(key));
        } else {
            QTest::mouseClick(web, Qt::LeftButton);
        }
        QTRY_COMPARE(m_browser.opened.size(), 1);
        QCOMPARE(m_browser.opened.first(), QUrl(QStringLiteral(QUARROW_WEBSITE_URL)));
        QCOMPARE(m_browser.opened.first().scheme(), QStringLiteral("https"));
        // Nothing else happens on the screen.
        QVERIFY(stage.screen->appearanceSwitch());
        QCOMPARE(stage.screen->findChildren<QDialog *>().size(), 0);
        // The version row has no tap action.
        QTest::mouseClick(stage.screen->versionTile(), Qt::LeftButton);
        // Gives a link that should not open some time to arrive before the count is checked again.
        QTest::qWait(20);
        QCOMPARE(m_browser.opened.size(), 1);
    }

    void keyboardReachesTheControls()
    {
        Stage stage(testsupport::temporaryIniPath());
        QVERIFY(showAndLoad(stage));
        stage.scope->activateWindow();
        QList<QWidget *> reached;
        QWidget *start = stage.screen->appearanceSwitch();
        start->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(start->hasFocus());
        // Notes where the focus is, then presses Tab. Pass 0 records the switch, and a later one
        // the next widget reached. The loop ends at two different widgets, so the web site row
        // must be the next stop after the switch; eight passes bound the loop if the focus does
        // not move.
        for (int n = 0; n < 8 && reached.size() < 2; ++n) {
            QWidget *now = QApplication::focusWidget();
            if (!reached.contains(now))
                reached << now;
            QTest::keyClick(now, Qt::Key_Tab);
        }
        QVERIFY(reached.contains(stage.screen->appearanceSwitch()));
        QVERIFY(reached.contains(stage.screen->webSiteTile()));
        QCOMPARE(stage.screen->webSiteTile()->accessibleName(), QStringLiteral("Web Site"));
        // A screen reader finds the switch by its label and sees its state.
        QAccessibleInterface *toggle = QAccessible::queryAccessibleInterface(stage.screen->appearanceSwitch());
        QVERIFY(toggle);
        QCOMPARE(toggle->text(QAccessible::Name), QStringLiteral("Light Mode"));
        QVERIFY(toggle->state().checkable);
        QVERIFY(!toggle->state().checked);
        QAccessibleInterface *version = QAccessible::queryAccessibleInterface(stage.screen->versionTile());
        QCOMPARE(version->role(), QAccessible::StaticText);
        // Either form is accepted, no action interface or one with no actions, as both leave a
        // screen reader nothing to press.
        QVERIFY(version->actionInterface() == nullptr || version->actionInterface()->actionNames().isEmpty());
    }

    void contentBoxWidth_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("expected");
        // The box fills a narrow window and stops growing at 700 pixels.
        QTest::newRow("narrow") << 480 << 480;
        QTest::newRow("wide") << 1200 << 700;
    }

    void contentBoxWidth()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, expected);
        Stage stage(testsupport::temporaryIniPath());
        QVERIFY(showAndLoad(stage, QSize(windowWidth, 600)));
        DecoratedBox *box = stage.screen->contentBox();
        QTRY_COMPARE(box->width(), expected);
        const int left = box->mapTo(stage.screen, QPoint()).x();
        // The box is centred: on a screen 1200 wide the left edge is at (1200 - 700) / 2 = 250,
        // and at 480 it is at 0.
        QCOMPARE(left, (stage.screen->width() - expected) / 2);
        QCOMPARE(box->decoration(), Decorator::pill(false));
        stage.scope->appTheme().setAppearanceDark(true);
        // The theme reaches the box through the palette change that the root makes.
        QApplication::setPalette(MyApp::darkPalette());
        QTRY_COMPARE(box->decoration(), Decorator::pill(true));
        // The palette belongs to the whole application. Left dark, it would carry over from the
        // narrow row into the wide one, which begins by expecting the light decoration.
        QApplication::setPalette(MyApp::lightPalette());
    }

private:
    BrowserCatcher m_browser;
};

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
