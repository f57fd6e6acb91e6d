// The application driven by keyboard alone, as a screen reader user meets it: the order in
// which Tab visits the controls of each screen, page and dialog, the name each one announces,
// Enter on what opens something and Escape on a page.

#include "screens_support.h"

#include "widgets/choice_chip.h"
#include "widgets/connection_tile.h"

#include <QLineEdit>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace quarrow;
using namespace screens;

namespace {

// Sends key events to the running application and checks where the focus goes and what opens or
// closes. Each data row builds a fresh App and waits until its window is active, as keyboard focus
// depends on that, before it opens a place or fetches a control. The Tab test walks the whole
// focus ring and compares spoken names, the Enter test pairs a function that finds a control with
// one that recognises the effect, and the Escape test watches the navigator's depth. Key files and
// a seeded table, prepared once, supply the content these places show. The helper here takes the
// second tile and gives null if there are fewer than two.
ConnectionTile *savedTile(App &app) { return app.home()->findChildren<ConnectionTile *>().value(1); }

// How the control is reached, and what shows that it did its work.
using Reach = QWidget *(*)(App &);
using Outcome = bool (*)(App &);

} // namespace

// Qt Test keeps column values in its meta-type system, so both function pointer types must be
// declared before addColumn and QFETCH use them. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Reach)
Q_DECLARE_METATYPE(Outcome)

class TestKeyboard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void tabOrder_data();
    void tabOrder();
    void enterOpens_data();
    void enterOpens();
    void escapeGoesBack_data();
    void escapeGoesBack();
};

void TestKeyboard::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // A ~/.ssh of the test's own with the two keys that the key file sheet then lists.
    static QTemporaryDir home;
    // HOME is changed before any App exists, so key files are looked up in this directory. The
    // directory object is static, which keeps it on disk until the process ends.
    qputenv("HOME", QFile::encodeName(home.path()));
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".ssh")));
    for (const char *name : {"id_rsa", "id_ed25519"}) {
        QFile key(home.path() + QStringLiteral("/.ssh/") + QLatin1String(name));
        // Opening for writing creates the file, and it stays empty: the tests here compare only
        // the names and the chosen path.
        QVERIFY(key.open(QIODevice::WriteOnly));
    }
    Services::registerDefaults();
    REQUIRE_FIXTURE(port, "QUARROW_TEST_PG_PORT");
    QVERIFY(seedTable());
}

void TestKeyboard::tabOrder_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<QStringList>("stops");
    // Closes the expected ring of every row for a home tab. Rows for pages, dialogs and the sheet
    // leave it out, so a Tab that reached the bar from there would fail.
    const QStringList tabBar{QStringLiteral("Connections"), QStringLiteral("Tables"), QStringLiteral("Favourites"),
                             QStringLiteral("Settings")};
    const QStringList chips{QStringLiteral("100"), QStringLiteral("200"), QStringLiteral("300"),
                            QStringLiteral("400"), QStringLiteral("500")};
    // A password field gives three stops: the text, then its Clear and Show password buttons.
    const QStringList connectionFields{QStringLiteral("Connection Name"), QStringLiteral("Host"), QStringLiteral("Port"),
                                       QStringLiteral("Database Name"),   QStringLiteral("Username"),
                                       QStringLiteral("Password"),        QStringLiteral("Clear"),
                                       QStringLiteral("Show password"),   QStringLiteral("Use SSL/TLS"),
                                       QStringLiteral("Advanced Settings")};
    // The trailing spaces belong to the announced names. Names are compared exactly, so trimming
    // them here would break both tunnel rows.
    const QStringList tunnelFields{QStringLiteral("SSH Host"), QStringLiteral("SSH Port"), QStringLiteral("SSH Username"),
                                   QStringLiteral("Password Authentication "),
                                   QStringLiteral("Key Authentication ")};
    const QStringList buttons{QStringLiteral("Test Connection"), QStringLiteral("Save Connection")};

    // Twelve stops in all, eight on the screen and four on the bar. "Edit" occurs twice, once for
    // each tile, so a name alone does not identify a stop.
    QTest::newRow("connections: title actions, then each tile with its actions, then the tab bar")
        << Place::Connections
        << QStringList{QStringLiteral("Clean All"), QStringLiteral("Add Connection"), QStringLiteral("Demo Connection"),
                       QStringLiteral("Edit"),      QStringLiteral("Production"),     QStringLiteral("Delete"),
                       QStringLiteral("Duplicate"), QStringLiteral("Edit")} + tabBar;
    QTest::newRow("tables: the list, then the tab bar") << Place::Tables << QStringList{QStringLiteral("Tables")} + tabBar;
    // With no list to focus, the walk starts on the bar itself, at "Connections".
    QTest::newRow("tables without a connection: only the tab bar") << Place::TablesWithoutConnection << tabBar;
    QTest::newRow("favourites: the list, then the tab bar")
        << Place::Favourites << QStringList{QStringLiteral("Favourites")} + tabBar;
    QTest::newRow("settings: the switch, the web site, then the tab bar")
        << Place::Settings << QStringList{QStringLiteral("Light Mode"), QStringLiteral("Web Site")} + tabBar;
    // The grid is a single stop, whatever its number of cells, and announces the table's name.
    QTest::newRow("table details: back, search, the row limits, the grid")
        << Place::TableDetails
        << QStringList{QStringLiteral("Back"), QStringLiteral("Search...")} + chips + QStringList{kTable};
    QTest::newRow("connection editor of a saved connection")
        << Place::SavedConnectionEditor
        << QStringList{QStringLiteral("Back"), QStringLiteral("Delete")} + connectionFields + buttons;
    // Compared with the saved connection, Delete is missing and the tunnel card adds a stop
    // between the Advanced Settings header and the buttons.
    QTest::newRow("new connection with the advanced section open")
        << Place::NewConnectionEditorAdvanced
        << QStringList{QStringLiteral("Back")} + connectionFields + QStringList{QStringLiteral("SSH Tunelling")} + buttons;
    QTest::newRow("tunnel editor")
        << Place::TunnelEditor
        << QStringList{QStringLiteral("Back"), QStringLiteral("Help")} + tunnelFields
               + QStringList{QStringLiteral("SSH Password"), QStringLiteral("Clear"), QStringLiteral("Show password"),
                             QStringLiteral("Save SSH Tunnel")};
    // The key method replaces the one SSH Password field with the key file box and the passphrase
    // field, which has the same Clear and Show password buttons.
    QTest::newRow("tunnel editor of a key tunnel")
        << Place::TunnelEditorKeyMethod
        << QStringList{QStringLiteral("Back"), QStringLiteral("Help")} + tunnelFields
               + QStringList{QStringLiteral("Private Key File"), QStringLiteral("Key Passphrase (Optional)"),
                             QStringLiteral("Clear"), QStringLiteral("Show password"), QStringLiteral("Save SSH Tunnel")};
    // The ring must stay inside the dialog: Tab goes from Cancel to Delete and back to Cancel,
    // never to the page behind it.
    QTest::newRow("delete dialog: its actions")
        << Place::DeleteDialog << QStringList{QStringLiteral("Cancel"), QStringLiteral("Delete")};
    QTest::newRow("help dialog: its one action") << Place::HelpDialog << QStringList{QStringLiteral("Got it")};
    // The first two entries are the files created in initTestCase, so a change there must be
    // repeated here.
    QTest::newRow("key file sheet: its entries")
        << Place::KeyFileSheet
        << QStringList{QStringLiteral("id_rsa"), QStringLiteral("id_ed25519"), QStringLiteral("Browse...")};
    QTest::newRow("value dialog: the value, then its action")
        << Place::ValueDialog << QStringList{QStringLiteral("More"), QStringLiteral("OK")};
}

// From the first control in reading order, Tab visits every stop once and comes back to it.
void TestKeyboard::tabOrder()
{
    QFETCH(Place, place);
    QFETCH(QStringList, stops);
    App app;
    // Without an active window QApplication::focusWidget() is null, and every later step relies on
    // it.
    QVERIFY(QTest::qWaitForWindowActive(app.scope.get()));
    QWidget *first = open(app, place);
    QVERIFY2(first, "the place did not open");
    first->setFocus(Qt::TabFocusReason);
    // The walk ends on coming back to this widget, so it must really hold the focus at the start.
    QCOMPARE(QApplication::focusWidget(), first);

    QStringList visited{spokenName(first)};
    // The limit ends a walk that never comes back to its start. Five presses beyond the expected
    // number let surplus stops appear in the failure text: the delete dialog, with two stops,
    // allows seven presses and needs two.
    for (int i = 0; i < stops.size() + 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *stop = QApplication::focusWidget();
        QVERIFY2(stop, "Tab left the window");
        // Widgets are compared, not names, because different stops may share a name, such as the
        // "Edit" buttons of two tiles.
        if (stop == first)
            break;
        QVERIFY2(!spokenName(stop).isEmpty(), qPrintable(QStringLiteral("an unnamed stop after \"%1\": %2")
                                                             .arg(visited.last(), describe(stop))));
        visited.append(spokenName(stop));
    }
    // Joined into one text, a failure prints both complete orders instead of only the first
    // differing position.
    QCOMPARE(visited.join(QStringLiteral(" → ")), stops.join(QStringLiteral(" → ")));
    QCOMPARE(QApplication::focusWidget(), first);
}

void TestKeyboard::enterOpens_data()
{
    // The columns hold functions, not widgets, because the App whose controls they find is built
    // only when the row runs.
    QTest::addColumn<Reach>("reach");
    QTest::addColumn<Outcome>("outcome");
    // A lambda without captures converts to a plain function pointer only if its return type
    // matches exactly. The explicit QWidget * is needed because savedTile returns a ConnectionTile
    // *.
    QTest::newRow("a tile selects its connection")
        << Reach([](App &app) -> QWidget * { return savedTile(app); })
        << Outcome([](App &app) { return app.target().selected() == std::optional<QString>(kSavedKey); });
    QTest::newRow("a tile's edit button opens the editor")
        << Reach([](App &app) -> QWidget * { return savedTile(app)->actionButton(QStringLiteral("Edit")); })
        << Outcome([](App &app) { return app.top<PostgresConnectionPage>() != nullptr; });
    QTest::newRow("a table card opens its rows")
        << Reach([](App &app) { return open(app, Place::Tables); })
        << Outcome([](App &app) { return app.top<TableDetailsScreen>() != nullptr; });
    QTest::newRow("a grid cell opens its value")
        << Reach([](App &app) -> QWidget * {
               TableDetailsScreen *details = app.openDetails();
               // Null is passed on, so a details page that did not open fails with the test's own
               // message instead of a crash.
               return details ? details->grid() : nullptr;
           })
        << Outcome([](App &) { return qobject_cast<AlertDialog *>(QApplication::activeModalWidget()) != nullptr; });
    QTest::newRow("a row-limit chip chooses its limit")
        << Reach([](App &app) -> QWidget * {
               TableDetailsScreen *details = app.openDetails();
               return details ? details->maxRowsButton(300) : nullptr;
           })
        << Outcome([](App &app) {
               // Both sides are checked: the limit the target holds and the chip that shows as
               // chosen.
               return app.target().maxRows() == 300 && app.top<TableDetailsScreen>()->maxRowsButton(300)->isChecked();
           });
    QTest::newRow("the tunnel card opens the tunnel editor")
        << Reach([](App &app) -> QWidget * {
               open(app, Place::SavedConnectionEditor);
               // The tunnel card is not among the stops of a freshly opened saved connection, so
               // the advanced section is opened first. This click is only preparation; Enter on
               // the card is what the row tests.
               app.top<QWidget>()->findChild<QPushButton *>(QStringLiteral("advancedHeader"))->click();
               return app.top<QWidget>()->findChild<QPushButton *>(QStringLiteral("tunnelCard"));
           })
        << Outcome([](App &app) { return app.top<SSHTunnelPage>() != nullptr; });
    QTest::newRow("the key file box opens the sheet")
        << Reach([](App &app) -> QWidget * {
               open(app, Place::TunnelEditorKeyMethod);
               return app.top<SSHTunnelPage>()->keyFileSelector();
           })
        << Outcome([](App &app) {
               auto *sheet = app.scope->findChild<BottomSheet *>();
               // Finding the sheet object is not enough, as a hidden one would be found too.
               return sheet && sheet->isVisible();
           });
    QTest::newRow("a sheet entry chooses it")
        << Reach([](App &app) { return open(app, Place::KeyFileSheet); })
        << Outcome([](App &app) {
               auto *page = app.top<SSHTunnelPage>();
               // The sheet's first control is its id_rsa entry, and the page keeps the path in its
               // "~" form, not with the home directory written out.
               return page && page->privateKeyPath() == QLatin1String("~/.ssh/id_rsa");
           });
}

// Enter on a focused control does what a tap on it does.
void TestKeyboard::enterOpens()
{
    QFETCH(Reach, reach);
    QFETCH(Outcome, outcome);
    App app;
    QVERIFY(QTest::qWaitForWindowActive(app.scope.get()));
    // Some of these functions open pages themselves, so they run only once the window is active.
    QWidget *control = reach(app);
    QVERIFY2(control, "the control is not there");
    control->setFocus(Qt::TabFocusReason);
    QTest::keyClick(control, Qt::Key_Return);
    // Polled for up to kWait, because an effect may need further events after the key press before
    // it shows.
    QVERIFY(QTest::qWaitFor([&] { return outcome(app); }, kWait));
}

void TestKeyboard::escapeGoesBack_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<QString>("focused");
    // Three rows share one page because a text field, a button and a grid each get the key first
    // and might keep Escape for themselves.
    QTest::newRow("table details, from the search field") << Place::TableDetails << QStringLiteral("Search...");
    QTest::newRow("table details, from a chip") << Place::TableDetails << QStringLiteral("200");
    QTest::newRow("table details, from the grid") << Place::TableDetails << kTable;
    QTest::newRow("connection editor, from a field") << Place::SavedConnectionEditor << QStringLiteral("Host");
    QTest::newRow("connection editor, from the switch") << Place::SavedConnectionEditor << QStringLiteral("Use SSL/TLS");
    QTest::newRow("tunnel editor, from a field") << Place::TunnelEditor << QStringLiteral("SSH Port");
}

// Escape on a page opened on top closes it, wherever the focus is on it.
void TestKeyboard::escapeGoesBack()
{
    QFETCH(Place, place);
    QFETCH(QString, focused);
    App app;
    QVERIFY(QTest::qWaitForWindowActive(app.scope.get()));
    QVERIFY(open(app, place));
    // Depth 2 is the home screen plus the opened page, which proves there is something for Escape
    // to close.
    QCOMPARE(app.navigator()->depth(), 2);
    QWidget *control = nullptr;
    for (QWidget *w : app.navigator()->topPage()->findChildren<QWidget *>()) {
        // Hidden widgets and those that take no focus are skipped, as a label may carry the same
        // name as its field. If several widgets match, the last one found is used.
        if (w->isVisible() && w->focusPolicy() != Qt::NoFocus && spokenName(w) == focused)
            control = w;
    }
    QVERIFY(control);
    control->setFocus(Qt::TabFocusReason);
    QTest::keyClick(control, Qt::Key_Escape);
    // Read straight after the key press with no wait, so the page has to leave the navigator while
    // the key is being handled.
    QCOMPARE(app.navigator()->depth(), 1);
    QCOMPARE(app.navigator()->topPage(), app.home());
}

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
