// The application driven by keyboard alone, as a screen reader user meets it: the order in
// which Tab visits the controls of each screen, page and dialog, the name each one announces,
// Enter on what opens something and Escape on a page.

#include "app_target.h"
#include "main.h"
#include "screen/favourites_screen.h"
#include "screen/home_screen.h"
#include "screen/postgres_connection_page.h"
#include "screen/settings_screen.h"
#include "screen/ssh_tunnel_page.h"
#include "screen/table_details_screen.h"
#include "screen/tables_screen.h"
#include "utils/connector_factory.h"
#include "utils/functions.h"
#include "utils/postgres_connector.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "widgets/alert_dialog.h"
#include "widgets/bottom_sheet.h"
#include "widgets/choice_chip.h"
#include "widgets/connection_tile.h"
#include "widgets/navigator.h"
#include "widgets/switch_button.h"
#include "widgets/table_card_delegate.h"
#include "widgets/title_bar.h"

#include "pg_fixture.h"
#include "tab_support.h"
#include "test_support.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QToolButton>

using namespace quarrow;
using testsupport::reopenTab;

namespace {

constexpr int kWait = 20000;
const QString kSavedKey = QStringLiteral("saved-1");
const QString kTable = QStringLiteral("keyboard.people");

enum class Place {
    Connections,
    Tables,
    TablesWithoutConnection,
    Favourites,
    Settings,
    TableDetails,
    SavedConnectionEditor,
    NewConnectionEditorAdvanced,
    TunnelEditor,
    TunnelEditorKeyMethod,
    DeleteDialog,
    HelpDialog,
    KeyFileSheet,
    ValueDialog,
};

ConnectionData savedRecord()
{
    ConnectionData record;
    record.key = kSavedKey;
    record.name = QStringLiteral("Production");
    record.host = QStringLiteral("db.example.org");
    record.database = QStringLiteral("app");
    record.username = QStringLiteral("reader");
    record.password = Utils::xorEncrypt(QStringLiteral("secret"));
    record.createdDate = 1000;
    return record;
}

SSHTunnelData keyTunnel()
{
    SSHTunnelData tunnel;
    tunnel.key = QStringLiteral("tunnel-1");
    tunnel.sshHost = QStringLiteral("bastion");
    tunnel.sshUsername = QStringLiteral("me");
    tunnel.authMethod = QStringLiteral("Key");
    return tunnel;
}

// The name a screen reader announces for the widget.
QString spokenName(QWidget *widget)
{
    QAccessibleInterface *accessible = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

QString describe(QWidget *widget)
{
    return widget ? QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()),
                                                    spokenName(widget))
                  : QStringLiteral("nothing");
}

// The application as the host builds it, one saved connection in its store.
struct App {
    SettingsPreferenceBackend backend{testsupport::temporaryIniPath()};
    PreferenceStore prefs{backend, QStringLiteral("quarrowv1_")};
    MyApp *root = nullptr;
    std::unique_ptr<ProviderScope> scope;
    std::vector<QCoro::Task<int>> dialogs;

    App()
    {
        testsupport::runTask(prefs.setStringList(QStringLiteral("connection"), {savedRecord().toJson()}));
        root = new MyApp(prefs);
        scope.reset(buildProvider(prefs, root));
        scope->resize(1000, 900);
        scope->show();
    }
    ~App()
    {
        closeModals();
        while (navigator()->depth() > 1)
            navigator()->pop();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (auto connector = target().connector())
            testsupport::runVoidTask(connector->disconnect());
        scope.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void closeModals()
    {
        while (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
        for (BottomSheet *sheet : scope->findChildren<BottomSheet *>())
            delete sheet;
        QCoreApplication::processEvents();
    }

    AppTarget &target() { return scope->appTarget(); }
    Navigator *navigator() { return root->navigator(); }
    HomeScreen *home() { return root->findChild<HomeScreen *>(); }
    template<typename Page>
    Page *top() { return qobject_cast<Page *>(navigator()->topPage()); }

    void selectFixture()
    {
        ConnectionData record = savedRecord();
        record.host = pgfixture::host();
        record.port = pgfixture::port();
        record.database = pgfixture::database();
        record.username = testsupport::env("QUARROW_TEST_PG_USER");
        record.password = Utils::xorEncrypt(testsupport::env("QUARROW_TEST_PG_PASSWORD"));
        record.useSSL = false;
        target().setSelected(kSavedKey);
        target().setConnector(ConnectorFactory::create(record, prefs));
    }

    TableDetailsScreen *openDetails()
    {
        selectFixture();
        navigator()->push(new TableDetailsScreen(kTable));
        auto *details = top<TableDetailsScreen>();
        if (!QTest::qWaitFor([details] { return details->view() == TableDetailsScreen::View::Rows; }, kWait))
            return nullptr;
        return details;
    }
};

template<typename Widget = QWidget>
Widget *waitForModal()
{
    Widget *found = nullptr;
    QTest::qWaitFor([&] {
        found = qobject_cast<Widget *>(QApplication::activeModalWidget());
        return found && found->isVisible() && QApplication::activeWindow() == found;
    });
    return found;
}

QWidget *firstSheetEntry(App &app)
{
    BottomSheet *sheet = nullptr;
    QTest::qWaitFor([&] {
        sheet = app.scope->findChild<BottomSheet *>();
        return sheet && sheet->isVisible();
    });
    return sheet ? sheet->findChild<QPushButton *>(QStringLiteral("bottomSheetEntry")) : nullptr;
}

// Opens the place as a user gets there; gives the control that reading order starts with.
QWidget *open(App &app, Place place)
{
    switch (place) {
    case Place::Connections:
        return app.home()->currentScreen()->findChild<QToolButton *>(QStringLiteral("cleanAllButton"));
    case Place::Tables: {
        app.selectFixture();
        auto *tables = reopenTab<TablesScreen>(app.home(), 1);
        QTest::qWaitFor([tables] { return tables->view() == TablesScreen::View::List; }, kWait);
        return tables->list();
    }
    case Place::TablesWithoutConnection:
        reopenTab(app.home(), 1);
        return app.home()->tabButton(0);
    case Place::Favourites: {
        testsupport::runTask(Utils::addFavourite(app.prefs, kTable, kSavedKey));
        app.selectFixture();
        return reopenTab<FavouritesScreen>(app.home(), 2)->findChild<CardListView *>();
    }
    case Place::Settings: {
        auto *settings = reopenTab<SettingsScreen>(app.home(), 3);
        QTest::qWaitFor([settings] { return settings->appearanceSwitch() != nullptr; }, kWait);
        return settings->appearanceSwitch();
    }
    case Place::TableDetails: {
        TableDetailsScreen *details = app.openDetails();
        return details ? details->titleBar()->backButton() : nullptr;
    }
    case Place::SavedConnectionEditor:
        app.navigator()->push(new PostgresConnectionPage(app.prefs, savedRecord()));
        return app.top<EditorPage>()->titleBar()->backButton();
    case Place::NewConnectionEditorAdvanced:
        app.navigator()->push(new PostgresConnectionPage(app.prefs, std::nullopt));
        app.top<QWidget>()->findChild<QPushButton *>(QStringLiteral("advancedHeader"))->click();
        return app.top<EditorPage>()->titleBar()->backButton();
    case Place::TunnelEditor:
        app.navigator()->push(new SSHTunnelPage(std::nullopt));
        return app.top<EditorPage>()->titleBar()->backButton();
    case Place::TunnelEditorKeyMethod:
        app.navigator()->push(new SSHTunnelPage(keyTunnel()));
        return app.top<EditorPage>()->titleBar()->backButton();
    case Place::DeleteDialog: {
        app.dialogs.push_back(AlertDialog::show(app.home(), QStringLiteral("Delete Connection"), QStringLiteral("Sure?"),
                                             {{QStringLiteral("Cancel"), AlertDialog::Role::Normal},
                                              {QStringLiteral("Delete"), AlertDialog::Role::Destructive}}));
        AlertDialog *dialog = waitForModal<AlertDialog>();
        return dialog ? dialog->actionButton(0) : nullptr;
    }
    case Place::HelpDialog: {
        app.navigator()->push(new SSHTunnelPage(std::nullopt));
        app.top<SSHTunnelPage>()->helpButton()->click();
        AlertDialog *dialog = waitForModal<AlertDialog>();
        return dialog ? dialog->actionButton(0) : nullptr;
    }
    case Place::KeyFileSheet:
        app.navigator()->push(new SSHTunnelPage(keyTunnel()));
        app.top<SSHTunnelPage>()->keyFileSelector()->click();
        return firstSheetEntry(app);
    case Place::ValueDialog: {
        TableDetailsScreen *details = app.openDetails();
        if (!details)
            return nullptr;
        details->grid()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(details->grid(), Qt::Key_Return);
        AlertDialog *dialog = waitForModal<AlertDialog>();
        return dialog ? dialog->findChild<QWidget *>(QStringLiteral("moreText")) : nullptr;
    }
    }
    return nullptr;
}

ConnectionTile *savedTile(App &app) { return app.home()->findChildren<ConnectionTile *>().value(1); }

// How the control is reached, and what shows that it did its work.
using Reach = QWidget *(*)(App &);
using Outcome = bool (*)(App &);

} // namespace

Q_DECLARE_METATYPE(Place)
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
    Services::registerDefaults();
    REQUIRE_FIXTURE(port, "QUARROW_TEST_PG_PORT");
    QVERIFY(pgfixture::psql(QStringLiteral("DROP SCHEMA IF EXISTS keyboard CASCADE; CREATE SCHEMA keyboard; "
                                           "GRANT USAGE ON SCHEMA keyboard TO PUBLIC; "
                                           "CREATE TABLE keyboard.people (id integer, name text); "
                                           "INSERT INTO keyboard.people VALUES (1, 'Ada'), (2, 'Grace'); "
                                           "GRANT SELECT ON ALL TABLES IN SCHEMA keyboard TO PUBLIC;")));
}

void TestKeyboard::tabOrder_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<QStringList>("stops");
    const QStringList tabBar{QStringLiteral("Connections"), QStringLiteral("Tables"), QStringLiteral("Favourites"),
                             QStringLiteral("Settings")};
    const QStringList chips{QStringLiteral("100"), QStringLiteral("200"), QStringLiteral("300"),
                            QStringLiteral("400"), QStringLiteral("500")};
    const QStringList connectionFields{QStringLiteral("Connection Name"), QStringLiteral("Host"), QStringLiteral("Port"),
                                       QStringLiteral("Database Name"),   QStringLiteral("Username"),
                                       QStringLiteral("Password"),        QStringLiteral("Clear"),
                                       QStringLiteral("Show password"),   QStringLiteral("Use SSL/TLS"),
                                       QStringLiteral("Advanced Settings")};
    const QStringList tunnelFields{QStringLiteral("SSH Host"), QStringLiteral("SSH Port"), QStringLiteral("SSH Username"),
                                   QStringLiteral("Password Authentication "),
                                   QStringLiteral("Key Authentication (Disabled)")};
    const QStringList buttons{QStringLiteral("Test Connection"), QStringLiteral("Save Connection")};

    QTest::newRow("connections: title actions, then each tile with its actions, then the tab bar")
        << Place::Connections
        << QStringList{QStringLiteral("Clean All"), QStringLiteral("Add Connection"), QStringLiteral("Demo Connection"),
                       QStringLiteral("Edit"),      QStringLiteral("Production"),     QStringLiteral("Delete"),
                       QStringLiteral("Duplicate"), QStringLiteral("Edit")} + tabBar;
    QTest::newRow("tables: the list, then the tab bar") << Place::Tables << QStringList{QStringLiteral("Tables")} + tabBar;
    QTest::newRow("tables without a connection: only the tab bar") << Place::TablesWithoutConnection << tabBar;
    QTest::newRow("favourites: the list, then the tab bar")
        << Place::Favourites << QStringList{QStringLiteral("Favourites")} + tabBar;
    QTest::newRow("settings: the switch, the web site, then the tab bar")
        << Place::Settings << QStringList{QStringLiteral("Light Mode"), QStringLiteral("Web Site")} + tabBar;
    QTest::newRow("table details: back, search, the row limits, the grid")
        << Place::TableDetails
        << QStringList{QStringLiteral("Back"), QStringLiteral("Search...")} + chips + QStringList{kTable};
    QTest::newRow("connection editor of a saved connection")
        << Place::SavedConnectionEditor
        << QStringList{QStringLiteral("Back"), QStringLiteral("Delete")} + connectionFields + buttons;
    QTest::newRow("new connection with the advanced section open")
        << Place::NewConnectionEditorAdvanced
        << QStringList{QStringLiteral("Back")} + connectionFields + QStringList{QStringLiteral("SSH Tunelling")} + buttons;
    QTest::newRow("tunnel editor")
        << Place::TunnelEditor
        << QStringList{QStringLiteral("Back"), QStringLiteral("Help")} + tunnelFields
               + QStringList{QStringLiteral("SSH Password"), QStringLiteral("Clear"), QStringLiteral("Show password"),
                             QStringLiteral("Save SSH Tunnel")};
    QTest::newRow("tunnel editor of a key tunnel")
        << Place::TunnelEditorKeyMethod
        << QStringList{QStringLiteral("Back"), QStringLiteral("Help")} + tunnelFields
               + QStringList{QStringLiteral("Private Key File"), QStringLiteral("Key Passphrase (Optional)"),
                             QStringLiteral("Clear"), QStringLiteral("Show password"), QStringLiteral("Save SSH Tunnel")};
    QTest::newRow("delete dialog: its actions")
        << Place::DeleteDialog << QStringList{QStringLiteral("Cancel"), QStringLiteral("Delete")};
    QTest::newRow("help dialog: its one action") << Place::HelpDialog << QStringList{QStringLiteral("Got it")};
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
    QVERIFY(QTest::qWaitForWindowActive(app.scope.get()));
    QWidget *first = open(app, place);
    QVERIFY2(first, "the place did not open");
    first->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), first);

    QStringList visited{spokenName(first)};
    for (int i = 0; i < stops.size() + 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *stop = QApplication::focusWidget();
        QVERIFY2(stop, "Tab left the window");
        if (stop == first)
            break;
        QVERIFY2(!spokenName(stop).isEmpty(), qPrintable(QStringLiteral("an unnamed stop after \"%1\": %2")
                                                             .arg(visited.last(), describe(stop))));
        visited.append(spokenName(stop));
    }
    QCOMPARE(visited.join(QStringLiteral(" → ")), stops.join(QStringLiteral(" → ")));
    QCOMPARE(QApplication::focusWidget(), first);
}

void TestKeyboard::enterOpens_data()
{
    QTest::addColumn<Reach>("reach");
    QTest::addColumn<Outcome>("outcome");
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
               return details ? details->grid() : nullptr;
           })
        << Outcome([](App &) { return qobject_cast<AlertDialog *>(QApplication::activeModalWidget()) != nullptr; });
    QTest::newRow("a row-limit chip chooses its limit")
        << Reach([](App &app) -> QWidget * {
               TableDetailsScreen *details = app.openDetails();
               return details ? details->maxRowsButton(300) : nullptr;
           })
        << Outcome([](App &app) {
               return app.target().maxRows() == 300 && app.top<TableDetailsScreen>()->maxRowsButton(300)->isChecked();
           });
    QTest::newRow("the tunnel card opens the tunnel editor")
        << Reach([](App &app) -> QWidget * {
               open(app, Place::SavedConnectionEditor);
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
               return sheet && sheet->isVisible();
           });
    QTest::newRow("a sheet entry chooses it")
        << Reach([](App &app) { return open(app, Place::KeyFileSheet); })
        << Outcome([](App &app) {
               auto *page = app.top<SSHTunnelPage>();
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
    QWidget *control = reach(app);
    QVERIFY2(control, "the control is not there");
    control->setFocus(Qt::TabFocusReason);
    QTest::keyClick(control, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return outcome(app); }, kWait));
}

void TestKeyboard::escapeGoesBack_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<QString>("focused");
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
    QCOMPARE(app.navigator()->depth(), 2);
    QWidget *control = nullptr;
    for (QWidget *w : app.navigator()->topPage()->findChildren<QWidget *>()) {
        if (w->isVisible() && w->focusPolicy() != Qt::NoFocus && spokenName(w) == focused)
            control = w;
    }
    QVERIFY(control);
    control->setFocus(Qt::TabFocusReason);
    QTest::keyClick(control, Qt::Key_Escape);
    QCOMPARE(app.navigator()->depth(), 1);
    QCOMPARE(app.navigator()->topPage(), app.home());
}

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
