// The whole application opened at one of its places (a tab, a page, a dialog, a sheet) as a
// user gets there, for the keyboard and appearance tests.
#pragma once

#include "app_target.h"
#include "entry/main.h"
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
#include "widgets/message_bar.h"
#include "widgets/navigator.h"
#include "widgets/switch_button.h"
#include "widgets/table_card_delegate.h"
#include "widgets/title_bar.h"

#include "app_harness.h"
#include "pg_fixture.h"
#include "tab_support.h"
#include "test_support.h"

#include <QAccessible>
#include <QApplication>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <vector>

namespace screens {

using namespace quarrow;
using testsupport::reopenTab;


// Milliseconds, for the waits that depend on a screen loading or fading in. The waits that pass no
// limit take the 5 s default of qWaitFor.
inline constexpr int kWait = 20000;
// One key for the stored record, the selected connection and the favourite, so that all three mean
// the same connection.
inline const QString kSavedKey = QStringLiteral("saved-1");
// seedTable() spells this name out again in its SQL: change both together.
inline const QString kTable = QStringLiteral("keyboard.people");

// Each value needs its case in open(); one without a case falls through to the nullptr at the end.
enum class Place {
    Connections,
    Tables,
    TablesWithoutConnection,
    Favourites,
    Settings,
    TableDetails,
    TableDetailsFailed,
    MessageBar,
    SavedConnectionEditor,
    NewConnectionEditorAdvanced,
    TunnelEditor,
    TunnelEditorKeyMethod,
    DeleteDialog,
    HelpDialog,
    KeyFileSheet,
    ValueDialog,
};

// The one connection the store starts with. selectFixture() takes a copy, keeps its key, name and
// date, and replaces what is needed to reach the test database.
inline ConnectionData savedRecord()
{
    ConnectionData record;
    record.key = kSavedKey;
    record.name = QStringLiteral("Production");
    record.host = QStringLiteral("db.example.org");
    record.database = QStringLiteral("app");
    record.username = QStringLiteral("reader");
    // The record carries the password as xorEncrypt() gives it, here as in selectFixture(), never
    // as plain text.
    record.password = Utils::xorEncrypt(QStringLiteral("secret"));
    record.createdDate = 1000;
    return record;
}

// Starts the tunnel page on its key method, which the key file selector belongs to.
inline SSHTunnelData keyTunnel()
{
    SSHTunnelData tunnel;
    tunnel.key = QStringLiteral("tunnel-1");
    tunnel.sshHost = QStringLiteral("bastion");
    tunnel.sshUsername = QStringLiteral("me");
    tunnel.authMethod = QStringLiteral("Key");
    return tunnel;
}

// The name a screen reader announces for the widget.
inline QString spokenName(QWidget *widget)
{
    // Both a null widget and a widget without an accessible interface end as an empty name.
    QAccessibleInterface *accessible = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// For failure messages: a Cancel button gives QPushButton "Cancel", a null pointer gives
// "nothing". Both values go into one arg() call, so a "%1" inside a spoken name is not replaced in
// turn.
inline QString describe(QWidget *widget)
{
    return widget ? QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()),
                                                    spokenName(widget))
                  : QStringLiteral("nothing");
}

// The application as the host builds it, in the given appearance, one saved connection in its store.
struct App : testsupport::AppHarness {
    // Tasks of dialogs that open() starts and does not await. As a member it outlives the
    // destructor's body, so the dialogs are closed before their tasks go.
    std::vector<QCoro::Task<int>> dialogs;

    explicit App(bool dark = false)
    {
        // Both preferences are written before start(), so the application comes up with the
        // appearance and the connection already in its store.
        testsupport::runTask(prefs.setBool(QStringLiteral("appearanceDark"), dark));
        testsupport::runTask(prefs.setStringList(QStringLiteral("connection"), {savedRecord().toJson()}));
        start(QSize(1000, 900));
    }
    ~App()
    {
        // Must come before stop(): it looks for the sheets through scope, and dialogs are to close
        // while their window still stands.
        closeModals();
        stop();
    }
    void closeModals()
    {
        // Closing the top dialog makes the one beneath it the active modal widget, so stacked
        // dialogs go from the top down until none is left.
        while (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
        // findChildren() hands back a list of its own, so deleting a sheet does not disturb the
        // loop.
        for (BottomSheet *sheet : scope->findChildren<BottomSheet *>())
            delete sheet;
        // Lets what the closing has posted run while the window is still there.
        QCoreApplication::processEvents();
    }

    // Gives nullptr when the top page is of another type. Callers use it straight after push(), so
    // it relies on push() putting the page on top before it returns.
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

    // Gives nullptr if the rows have not come within kWait; open() passes that on as a place that
    // did not open.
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

// The waits below leave the verdict to the caller, which checks what they give back.
template<typename Widget = QWidget>
Widget *waitForModal()
{
    Widget *found = nullptr;
    (void)QTest::qWaitFor([&] {
        // Being visible is not enough: key presses belong to the active window, so the wait goes
        // on until the dialog is that too.
        found = qobject_cast<Widget *>(QApplication::activeModalWidget());
        return found && found->isVisible() && QApplication::activeWindow() == found;
    });
    return found;
}

inline QWidget *firstSheetEntry(App &app)
{
    BottomSheet *sheet = nullptr;
    (void)QTest::qWaitFor([&] {
        // Looked up anew on each try, as the sheet may not exist yet when the wait begins.
        sheet = app.scope->findChild<BottomSheet *>();
        return sheet && sheet->isVisible();
    });
    // Risen: the animation deletes itself when it ends.
    (void)QTest::qWaitFor([&] { return sheet && !sheet->findChild<QPropertyAnimation *>(); });
    // The first entry in child order, or nullptr if no sheet came up.
    return sheet ? sheet->findChild<QPushButton *>(QStringLiteral("bottomSheetEntry")) : nullptr;
}

// Opens the place as a user gets there; gives the control that reading order starts with.
inline QWidget *open(App &app, Place place)
{
    switch (place) {
    case Place::Connections:
        return app.home()->currentScreen()->findChild<QToolButton *>(QStringLiteral("cleanAllButton"));
    case Place::Tables: {
        // The connector is set before the tab is reopened, so that the screen finds a connection
        // when it loads. Favourites keeps the same order.
        app.selectFixture();
        auto *tables = reopenTab<TablesScreen>(app.home(), 1);
        (void)QTest::qWaitFor([tables] { return tables->view() == TablesScreen::View::List; }, kWait);
        return tables->list();
    }
    case Place::TablesWithoutConnection:
        reopenTab(app.home(), 1);
        return app.home()->tabButton(0);
    case Place::Favourites: {
        // Stored under the key that selectFixture() selects; under another key it would belong to
        // a different connection.
        testsupport::runTask(Utils::addFavourite(app.prefs, kTable, kSavedKey));
        app.selectFixture();
        return reopenTab<FavouritesScreen>(app.home(), 2)->findChild<CardListView *>();
    }
    case Place::Settings: {
        // The switch is null until the screen has built it, and stays null for the caller if the
        // wait runs out.
        auto *settings = reopenTab<SettingsScreen>(app.home(), 3);
        (void)QTest::qWaitFor([settings] { return settings->appearanceSwitch() != nullptr; }, kWait);
        return settings->appearanceSwitch();
    }
    case Place::TableDetails: {
        TableDetailsScreen *details = app.openDetails();
        return details ? details->titleBar()->backButton() : nullptr;
    }
    case Place::TableDetailsFailed: {
        app.selectFixture();
        // Not through openDetails(): that waits for rows, which a missing table never gives, and
        // would use up the whole 20 s.
        app.navigator()->push(new TableDetailsScreen(QStringLiteral("keyboard.missing")));
        auto *details = app.top<TableDetailsScreen>();
        (void)QTest::qWaitFor([details] { return details->view() == TableDetailsScreen::View::Failed; }, kWait);
        return details->titleBar()->backButton();
    }
    case Place::MessageBar: {
        QWidget *bar = MessageBar::show(app.home(), QStringLiteral("SSH Tunnel configuration saved"),
                                        MessageBar::Kind::Success);
        // Faded in: the bar drops its opacity effect once it is fully shown.
        (void)QTest::qWaitFor([bar] { return bar->graphicsEffect() == nullptr; }, kWait);
        return app.home()->tabButton(0);
    }
    case Place::SavedConnectionEditor:
        app.navigator()->push(new PostgresConnectionPage(app.prefs, savedRecord()));
        return app.top<EditorPage>()->titleBar()->backButton();
    case Place::NewConnectionEditorAdvanced:
        app.navigator()->push(new PostgresConnectionPage(app.prefs, std::nullopt));
        // Any page type will do here, since only the header inside it is looked up.
        app.top<QWidget>()->findChild<QPushButton *>(QStringLiteral("advancedHeader"))->click();
        return app.top<EditorPage>()->titleBar()->backButton();
    case Place::TunnelEditor:
        app.navigator()->push(new SSHTunnelPage(std::nullopt));
        return app.top<EditorPage>()->titleBar()->backButton();
    case Place::TunnelEditorKeyMethod:
        app.navigator()->push(new SSHTunnelPage(keyTunnel()));
        return app.top<EditorPage>()->titleBar()->backButton();
    case Place::DeleteDialog: {
        // The task is kept, not awaited: it ends only when the dialog is answered, and the test
        // needs the dialog open.
        app.dialogs.push_back(AlertDialog::show(app.home(), QStringLiteral("Delete Connection"), QStringLiteral("Sure?"),
                                             {{QStringLiteral("Cancel"), AlertDialog::Role::Normal},
                                              {QStringLiteral("Delete"), AlertDialog::Role::Destructive}}));
        AlertDialog *dialog = waitForModal<AlertDialog>();
        // Index 0 is Cancel, the first action in the list above.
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
        // The grid needs the focus first, as it would have for a keyboard user; Return then brings
        // up the value dialog.
        details->grid()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(details->grid(), Qt::Key_Return);
        AlertDialog *dialog = waitForModal<AlertDialog>();
        return dialog ? dialog->findChild<QWidget *>(QStringLiteral("moreText")) : nullptr;
    }
    }
    return nullptr;
}

// The table the browsing places show is seeded by the fixture, once for every test that runs
// beside this one: seeding it here raced between them.
inline bool seedTable()
{
    // Only whether the query succeeds counts; the number of rows is not looked at, so an empty
    // table passes as well.
    return pgfixture::psql(QStringLiteral("SELECT count(*) FROM keyboard.people")).has_value();
}

} // namespace screens

// Lets Place be a column of a data-driven test. It stands outside the namespace because the macro
// specialises a global template.
Q_DECLARE_METATYPE(screens::Place)
