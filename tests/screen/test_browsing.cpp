// The browsing screens against the real PostgreSQL fixture: table list and favourites, the
// favourites tab, and the rows grid (content, sorting, row limits, search, failures).
#include "app_target.h"
#include "entry/main.h"
#include "screen/favourites_screen.h"
#include "screen/home_screen.h"
#include "screen/table_details_screen.h"
#include "screen/tables_screen.h"
#include "utils/connector_factory.h"
#include "utils/display_text.h"
#include "utils/functions.h"
#include "utils/view/no_data.h"
#include "utils/store/platform_services.h"
#include "utils/postgres_connector.h"
#include "utils/store/preference_store.h"
#include "widgets/alert_dialog.h"
#include "widgets/choice_chip.h"
#include "widgets/failure_view.h"
#include "widgets/input_decoration.h"
#include "widgets/navigator.h"
#include "widgets/progress_spinner.h"
#include "screen/pill_page.h"
#include "widgets/rows_model.h"
#include "widgets/rows_search.h"
#include "widgets/table_card_delegate.h"
#include "widgets/table_list_model.h"
#include "widgets/title_bar.h"
#include "widgets/value_viewer.h"

#include "log_capture.h"
#include "app_harness.h"
#include "pg_fixture.h"
#include "tab_support.h"
#include "test_support.h"
#include "text_recorder.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QToolButton>

using namespace quarrow;
using namespace std::chrono_literals;
using testsupport::clickCard;
using testsupport::clickHeart;
using testsupport::reopenTab;

namespace {

// Milliseconds. The QTRY macros return as soon as their condition holds, so this long limit costs
// time only when a test is about to fail. The same limit is passed to TableLock::awaitHeld.
constexpr int kWait = 20000;
// The schema that initTestCase creates and cleanupTestCase drops. Their SQL, and most of the
// tests, spell the name out, so a new value here must be changed there too.
const QString kSchema = QStringLiteral("browse");
// Each of these three holds a right-to-left override (U+202E); the value also holds an isolate
// (U+2066). They contain no quote character, which lets initTestCase put them into quoted SQL
// names and literals as they are.
const QString kRtlTable = QStringLiteral("rtl\u202Egnp.exe");
const QString kRtlColumn = QStringLiteral("col\u202Eumn");
const QString kRtlValue = QStringLiteral("val\u202Eue\u2066 end");

QString pgEnv(const char *name) { return testsupport::env(name); }

// Rows as psql prints them in unaligned mode (text form; NULL as the empty text).
QList<QStringList> psql(const QString &sql, const QString &database = pgEnv("QUARROW_TEST_PG_DATABASE"),
                        bool admin = false)
{
    // The default role is the user that makeConnector logs in with, so expected rows are read with
    // the same rights as the application's. This matters for information_schema, which lists just
    // the tables the asking role may use.
    const pgfixture::Role role = admin ? pgfixture::admin()
                                       : pgfixture::Role{pgEnv("QUARROW_TEST_PG_USER"), pgEnv("QUARROW_TEST_PG_PASSWORD")};
    // A run that gives no value is read as empty output, so a failed statement and an empty result
    // look alike to the caller. Tests that depend on the rows therefore check that they got some.
    const std::optional<QString> out = pgfixture::psql(sql, role, database);
    QList<QStringList> rows = pgfixture::records(out.value_or(QString()));
    for (QStringList &row : rows) {
        for (QString &value : row) {
            // NULL arrives as a field holding just U+0001 and becomes the empty text, the form the
            // grid's cells are compared in. The whole field is compared, so a longer value that
            // contains this character stays as it is.
            if (value == QChar(0x01))
                value.clear();
        }
    }
    return rows;
}

// The result is dropped, so a statement whose effect matters needs a check of its own afterwards,
// such as the row count at the end of initTestCase.
void adminSql(const QString &sql) { psql(sql, pgEnv("QUARROW_TEST_PG_DATABASE"), true); }

// Reads through value(0), so a row without any field gives an empty text and the output keeps one
// entry for each input row.
QStringList firstColumn(const QList<QStringList> &rows)
{
    QStringList out;
    for (const QStringList &row : rows)
        out.append(row.value(0));
    return out;
}

// Builds a connection record from the fixture's environment and lets the factory make the
// connector. Tests pass port "1" to get a refused connection, or another database name to read a
// second fixture database.
std::shared_ptr<PostgresConnector> makeConnector(PreferenceStore &prefs, const QString &port = pgEnv("QUARROW_TEST_PG_PORT"),
                                                 const QString &database = pgEnv("QUARROW_TEST_PG_DATABASE"))
{
    ConnectionData record;
    // Favourites are matched against the key given to App::select, not against this one, so one
    // connector can serve as "conn-A" and later as "conn-B" in the same test.
    record.key = QStringLiteral("unused");
    record.name = QStringLiteral("fixture");
    record.host = pgEnv("QUARROW_TEST_PG_HOST");
    // toInt gives 0 for text that is not a number; initTestCase has already stopped the run if the
    // variable is empty.
    record.port = port.toInt();
    record.database = database;
    record.username = pgEnv("QUARROW_TEST_PG_USER");
    // The record carries the password in the form xorEncrypt gives, so the plain text from the
    // environment is converted before it is stored there.
    record.password = Utils::xorEncrypt(pgEnv("QUARROW_TEST_PG_PASSWORD"));
    record.useSSL = false;
    return ConnectorFactory::create(record, prefs);
}

// Whether `screen` shows the empty-state view, its picture drawn.
bool showsEmptyState(QWidget *screen)
{
    // findChild gives null when the screen has no such view, which counts as not shown. isVisible
    // is also false while an ancestor is hidden, so the screen under test has to be shown first.
    auto *noData = screen->findChild<NoData *>();
    return noData && noData->isVisible() && !noData->picture()->pixmap().isNull();
}

// Looks at the widget and not at the screen's view state. Tests check both, so a state that
// changes to Loading without the spinner appearing is noticed.
bool showsSpinner(QWidget *screen)
{
    auto *spinner = screen->findChild<ProgressSpinner *>();
    return spinner && spinner->isVisible();
}

// The application as the host builds it, with the shared state set directly.
struct App : testsupport::AppHarness {
    // The size sets the room that grids and dialogs are laid out in.
    // moreDialogShowsEveryLineToItsEnd resizes the window afterwards to test a narrow one.
    App() { start(QSize(1000, 720)); }

    // Sets the two halves of the shared state separately: the key decides whose favourites are
    // marked, the connector which server is asked. Passing the current connector with a new key,
    // as the favourites tests do, changes just the owner of the marks.
    void select(const QString &key, std::shared_ptr<PostgresConnector> connector)
    {
        target().setSelected(key);
        target().setConnector(std::move(connector));
    }
    void selectFixture(const QString &key = QStringLiteral("conn-A")) { select(key, makeConnector(prefs)); }

    // Opens the page by its name alone, as a favourite does, without a card. The navigator takes
    // over the new page and popping it deletes it, so the returned raw pointer must not be used
    // after a pop; tests that look past that point hold a QPointer.
    TableDetailsScreen *details(const QString &table)
    {
        navigator()->push(new TableDetailsScreen(table));
        return qobject_cast<TableDetailsScreen *>(navigator()->topPage());
    }
    // Null when the page on top is not a table details page, for example after the last one was
    // popped.
    TableDetailsScreen *top() { return qobject_cast<TableDetailsScreen *>(navigator()->topPage()); }
};

// Scrolls the item into view and lets the view settle before its rectangle is read.
void reveal(QAbstractItemView *view, const QModelIndex &index)
{
    // Lets pending layout finish first, so that scrollTo works from the final column widths and
    // row positions. The second round after the scroll does the same for the rectangles the caller
    // reads next.
    QCoreApplication::processEvents();
    view->scrollTo(index);
    QCoreApplication::processEvents();
}

// Reads the model and not the painted view, so no cell needs to be scrolled to. The model holds
// the rows left after the applied search, which lets the search tests compare the id column
// directly with the expected ids.
QStringList gridColumn(TableDetailsScreen *screen, int column, int role = RowsModel::FullTextRole)
{
    QStringList out;
    RowsModel *model = screen->rowsModel();
    for (int r = 0; r < model->rowCount(); ++r)
        out.append(model->index(r, column).data(role).toString());
    return out;
}

// Gives the grid in the same shape as psql(), rows of text fields in column order, so that the two
// can be compared with one QCOMPARE.
QList<QStringList> gridRows(TableDetailsScreen *screen)
{
    QList<QStringList> out;
    RowsModel *model = screen->rowsModel();
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < model->columnCount(); ++c)
            row.append(model->index(r, c).data(RowsModel::FullTextRole).toString());
        out.append(row);
    }
    return out;
}

void clickHeader(TableDetailsScreen *screen, const QString &column)
{
    QHeaderView *header = screen->grid()->horizontalHeader();
    for (int i = 0; i < header->count(); ++i) {
        // Matches the column's real name and not its header text: the two differ when the name
        // holds hidden characters, which the header shows as escapes.
        if (screen->rowsModel()->columnName(i) == column) {
            // Cells and header scroll sideways together, so bringing the cell in row 0 into view
            // brings the header section along. The section's position is read after that, as it
            // changes with the scroll.
            reveal(screen->grid(), screen->rowsModel()->index(0, i));
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(i) + header->sectionSize(i) / 2, header->height() / 2));
            return;
        }
    }
    // QFAIL records the failure and returns from this helper, not from the test that called it, so
    // the caller's next lines still run.
    QFAIL(qPrintable(QStringLiteral("no column %1").arg(column)));
}

// Whether `widget` paints `text` (in one run or several) and no bidirectional control at all.
bool paintsSafely(QWidget *widget, const QString &text)
{
    // A text in several scripts or fonts is drawn in several runs, so the runs are joined before
    // the search. The text asked for may then span more than one run.
    QString painted;
    for (const testsupport::DrawnText &drawn : testsupport::TextRecorder::textsOf(widget))
        painted += drawn.text;
    // These classes cover the embeddings, overrides and isolates with their terminators. The marks
    // U+200E, U+200F and U+061C have the classes of ordinary left-to-right, right-to-left and
    // Arabic letters, so the loop below compares them by code.
    const QList<QChar::Direction> controls{QChar::DirLRE, QChar::DirRLE, QChar::DirLRO, QChar::DirRLO, QChar::DirPDF,
                                           QChar::DirLRI, QChar::DirRLI, QChar::DirFSI, QChar::DirPDI};
    for (QChar c : painted) {
        if (controls.contains(c.direction()) || c == QChar(0x200E) || c == QChar(0x200F) || c == QChar(0x061C)) {
            qWarning().noquote() << "painted a bidirectional control:" << painted;
            return false;
        }
    }
    // The painted text is logged before the plain false is returned, since the QVERIFY in the
    // caller could not tell what was drawn instead.
    if (!painted.contains(text))
        qWarning().noquote() << "painted" << painted << "without" << text;
    return painted.contains(text);
}

// Finds the card by the table's real name, not by the text it shows. Of equal names the first is
// taken, which is why equalQualifiedNamesOpenTheirOwnTables walks the rows itself. An unknown name
// gives an invalid index.
QModelIndex rowOf(CardListView *list, const QString &name)
{
    auto *model = qobject_cast<TableListModel *>(list->model());
    const int row = int(model->names().indexOf(name));
    return row < 0 ? QModelIndex() : model->index(row);
}



// A key that was never written reads as an empty list, so tests can check for "no favourites"
// without caring whether the entry exists.
QStringList storedFavourites(PreferenceStore &prefs)
{
    return prefs.getStringList(QStringLiteral("favourites")).value_or(QStringList());
}

// Uses the application's own toJson, so entries match what a heart click stores character for
// character. The exact text is compared with a literal once, in
// favouritesAreKeptPerConnectionAndSchema.
QString favourite(const QString &connectionKey, const QString &key)
{
    return FavouriteData{connectionKey, key}.toJson();
}

// Every line laid out in the viewer's viewport now ends inside it; gives the first that does not.
QString lineOutsideViewport(ValueViewer *viewer)
{
    // Everything below is in viewport coordinates, whose left and top edges are 0. Scrolling moves
    // the blocks within them, so callers ask again after they have moved the cursor.
    const int right = viewer->viewport()->width();
    const int bottom = viewer->viewport()->height();
    for (QTextBlock block = viewer->document()->begin(); block.isValid(); block = block.next()) {
        QTextLayout *layout = block.layout();
        if (!layout || layout->lineCount() == 0)
            continue; // not laid out: not in view
        // Where the block sits in the viewport, as the viewer paints it: its first line starts
        // where a cursor at the block's start is drawn.
        const QTextLine first = layout->lineAt(0);
        // Turns positions inside the block's layout into viewport positions. If the cursor at the
        // block's start is drawn at (4, 20) and its place in the layout is (0, 0), the origin is
        // (4, 20), and a line at y 15 in the layout lies at y 35 in the viewport.
        const QPointF origin = QPointF(viewer->cursorRect(QTextCursor(block)).topLeft())
                               - QPointF(first.cursorToX(0), first.y());
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // naturalTextRect is the width the text really takes, unlike the line's full
            // rectangle, which has the width the layout was given and would not show that a word
            // sticks out.
            const QRectF shown = line.naturalTextRect().translated(origin);
            // A line wholly above or below the viewport is merely scrolled away. What is tested is
            // whether a line in view runs past the left or right edge.
            if (shown.top() >= bottom || shown.bottom() <= 0)
                continue;
            // A cursor is drawn a pixel or two beside its position.
            if (shown.left() < -2 || shown.right() > right + 2)
                return QStringLiteral("block %1 line %2: %3..%4 of %5")
                    .arg(block.blockNumber())
                    .arg(i)
                    .arg(shown.left())
                    .arg(shown.right())
                    .arg(right);
        }
    }
    // The empty text means that no line sticks out. Callers test for it and print the text
    // otherwise, so it doubles as the failure message.
    return {};
}

// `inner` (a widget's global rectangle) lies inside `outer`'s.
bool inside(const QRect &inner, const QRect &outer) { return outer.contains(inner); }

// Screen coordinates let rectangles of widgets with different parents be compared, as the dialog
// test does with the window, the dialog and the viewer.
QRect globalRect(const QWidget *widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }

// Finds a dialog that is a window of its own as well as one that is a child inside the
// application's window. A hidden dialog is passed over, so a null result means none is showing.
// Tests poll this for both opening and closing.
AlertDialog *openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<AlertDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    }
    for (QWidget *w : QApplication::allWidgets()) {
        if (auto *dialog = qobject_cast<AlertDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}


// Whether a statement on browse.users waits for a lock in the server now.
bool usersStatementWaits()
{
    // A backend that waits for a table lock has the wait event type 'Lock'. This query's own text
    // matches the LIKE pattern too, but it is running and not waiting, so it does not count
    // itself. The pattern holds the quoted form of the name, as the connector sends it.
    return !psql(QStringLiteral("SELECT 1 FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                                "AND query LIKE '%\"browse\".\"users\"%'"),
                 pgEnv("QUARROW_TEST_PG_DATABASE"), true)
                .isEmpty();
}

} // namespace

// Each test builds its own App and drives the screens through it with clicks and keys, then
// compares them with what psql reads from the same server. The tests read or lock the tables of
// the browse schema but do not change their rows, so a test can also be run alone. A slot ending
// in _data supplies the rows for the slot named before that ending.
class TestBrowsing : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this once before the first test. If a check in here fails, the tests are not
    // run at all.
    void initTestCase()
    {
        // Moves the standard settings and data folders to test locations, so a run does not touch
        // the user's own. It stands first so that every path looked up from here on is already a
        // test path.
        QStandardPaths::setTestModeEnabled(true);
        Services::registerDefaults();
        QVERIFY2(!pgEnv("QUARROW_TEST_PG_PORT").isEmpty(), "the postgres fixture publishes its address");
        // The DROP clears what a run that was cut short may have left. The sizes are chosen for
        // their tests: huge.t holds 10 * 1048576 characters, and the wide texts of widths sit in
        // rows 400 to 480, past the default limit of 100 rows. browse.users shares its name with
        // public.users to tell schemas apart. GRANT ... ON ALL TABLES covers the tables that exist
        // at that moment, so the table made afterwards gets a grant of its own.
        adminSql(QStringLiteral(R"sql(
DROP SCHEMA IF EXISTS browse CASCADE;
CREATE SCHEMA browse;
GRANT USAGE ON SCHEMA browse TO PUBLIC;
CREATE TABLE browse.users (id integer, name text);
INSERT INTO browse.users VALUES (1, 'other schema');
CREATE TABLE browse.search (id integer, word text, n integer, note text);
INSERT INTO browse.search VALUES (1, 'database', 3120, NULL), (2, 'Alpha', 7, 'beta'),
  (3, NULL, NULL, NULL), (4, 'ÉCOLE', 12, 'x');
CREATE TABLE browse.huge (id integer, t text, b bytea, j jsonb);
INSERT INTO browse.huge SELECT 1, repeat('0123456789', 1048576), decode(repeat('ab', 2097152), 'hex'),
  (SELECT jsonb_agg(g) FROM generate_series(1, 150000) g);
CREATE TABLE browse.words (id integer, word text);
INSERT INTO browse.words VALUES (1, 'Straße'), (2, 'GROẞ'), (3, 'İstanbul'), (4, 'ΟΔΟΣ'), (5, 'οδος'),
  (6, '東京タワー'), (7, 'I ❤️ 🐘s'), (8, '100 K'), (9, 'ılık'), (10, NULL);
CREATE TABLE browse.more (id integer, v text);
INSERT INTO browse.more VALUES
  (1, repeat('a long value that reads to its end ', 300) || 'END'),
  (2, repeat('x', 6000) || 'END'),
  (3, (SELECT string_agg('line ' || g || ' of a long multi-line value that runs on well past the dialog''s edge', E'\n')
       FROM generate_series(1, 400) g) || ' END'),
  (4, repeat('東京タワーの夜景と🐘', 400) || 'END');
CREATE TABLE browse.widths (id integer, note text, cjk text, emoji text, wide text, a_longer_header text);
INSERT INTO browse.widths SELECT g,
  CASE WHEN g = 400 THEN 'a note about the coast' ELSE 'a' END,
  CASE WHEN g = 420 THEN '東京タワーの夜景' ELSE 'x' END,
  CASE WHEN g = 450 THEN '🐘🐘🐘 ❤️ 👩‍👩‍👧' ELSE 'y' END,
  CASE WHEN g = 480 THEN repeat('w', 400) ELSE 'z' END,
  '1'
  FROM generate_series(1, 500) g;
-- Copies of shared fixture tables, for the tests that hold them locked: a lock on a shared
-- table would stall the other suites that read it meanwhile.
CREATE TABLE browse."Mixed Case" AS SELECT * FROM sales."Mixed Case";
CREATE TABLE browse.big AS SELECT * FROM public.big;
CREATE TABLE browse.empty_table (id integer, note text);
GRANT SELECT ON ALL TABLES IN SCHEMA browse TO PUBLIC;
)sql"));
        // A table, a column and a value that each hold a right-to-left override.
        adminSql(QStringLiteral("CREATE TABLE browse.\"%1\" (\"%2\" text, note text);"
                                "INSERT INTO browse.\"%1\" VALUES ('%3', 'plain');"
                                "GRANT SELECT ON browse.\"%1\" TO PUBLIC;")
                     .arg(kRtlTable, kRtlColumn, kRtlValue));
        // adminSql does not report failures, so this proves that the schema was built. It reads as
        // the ordinary user, which shows that the grants work as well.
        QCOMPARE(psql(QStringLiteral("SELECT count(*) FROM browse.search")).value(0).value(0), QStringLiteral("4"));
    }

    // CASCADE drops the tables together with the schema. Qt Test calls this after the last test,
    // also when some have failed.
    void cleanupTestCase() { adminSql(QStringLiteral("DROP SCHEMA IF EXISTS browse CASCADE")); }

    // ---- Tables tab -------------------------------------------------------------------

    void tablesWithoutConnectorShowEmptyState()
    {
        App app;
        // A favourite is stored on purpose: without a selected connection the favourites tab has
        // to stay empty even though the list has an entry.
        app.prefs.setStringList(QStringLiteral("favourites"), {favourite(QStringLiteral("conn-A"), QStringLiteral("public.users"))});
        auto *tables = reopenTab<TablesScreen>(app.home(), 1);
        QVERIFY(tables);
        QCOMPARE(tables->view(), TablesScreen::View::NoConnector);
        QVERIFY(showsEmptyState(tables));
        QVERIFY(!showsSpinner(tables));
        QCOMPARE(tables->page()->findChild<TitleBar *>()->title(), QStringLiteral("Tables"));
        auto *favourites = reopenTab<FavouritesScreen>(app.home(), 2);
        QCOMPARE(favourites->view(), FavouritesScreen::View::NoData);
        QVERIFY(showsEmptyState(favourites));
        QVERIFY(!favourites->list()->isVisible());
    }

    // A screen out of reach of the shared state shows what it shows without a connection.
    void screensOutsideTheAppShowEmptyState()
    {
        // The App serves only as the owner of the preferences here. The two screens below have no
        // parent, so they are not part of its widget tree and cannot reach the shared state
        // through it.
        App app;
        TablesScreen tables(app.prefs);
        tables.show();
        QCOMPARE(tables.view(), TablesScreen::View::NoConnector);
        QVERIFY(showsEmptyState(&tables));
        FavouritesScreen favourites(app.prefs);
        favourites.show();
        QCOMPARE(favourites.view(), FavouritesScreen::View::NoData);
        QVERIFY(showsEmptyState(&favourites));
    }

    void tablesListEveryBaseTableInCatalogueOrder()
    {
        App app;
        app.selectFixture();
        auto *tables = reopenTab<TablesScreen>(app.home(), 1);
        // The first frame shows the loading state, never the empty one.
        QCOMPARE(tables->view(), TablesScreen::View::Loading);
        // View, spinner and empty state are compared without polling, right after the tab opens,
        // so an empty screen that shows for a moment before loading would fail the test.
        QVERIFY(showsSpinner(tables));
        QVERIFY(!showsEmptyState(tables));
        QTRY_COMPARE_WITH_TIMEOUT(tables->view(), TablesScreen::View::List, kWait);
        QVERIFY(tables->list()->isVisible());
        QVERIFY(!showsSpinner(tables));

        // Other tests may make tables of their own meanwhile: compare the schemas this one knows.
        const QStringList known{QStringLiteral("pg_catalog"), QStringLiteral("information_schema"), QStringLiteral("public"),
                                QStringLiteral("sales"), QStringLiteral("odd \"schema\""), kSchema};
        // The dot is part of the prefix, so a schema of another test whose name merely starts like
        // a known one is left out: "public2.x" does not start with "public.".
        auto inKnown = [&](const QString &name) {
            for (const QString &schema : known) {
                if (name.startsWith(schema + u'.'))
                    return true;
            }
            return false;
        };
        // The order is by schema and then by table, not by the joined text: schema "x" with table
        // "z" comes before schema "x.a" with table "t", although "x.a.t" sorts before "x.z".
        const QStringList expected = firstColumn(psql(QStringLiteral(
            "SELECT table_schema || '.' || table_name FROM information_schema.tables "
            "WHERE table_type = 'BASE TABLE' ORDER BY table_schema, table_name")));
        QStringList shown = tables->tableModel()->names();
        QStringList filteredShown, filteredExpected;
        // copy_if keeps the order of what it copies, so comparing the two filtered lists checks
        // the order of the cards as well as their names.
        std::copy_if(shown.begin(), shown.end(), std::back_inserter(filteredShown), inKnown);
        std::copy_if(expected.begin(), expected.end(), std::back_inserter(filteredExpected), inKnown);
        QCOMPARE(filteredShown, filteredExpected);
        for (const QString &name : {QStringLiteral("public.my\"table"), QStringLiteral("public.dot.ted"),
                                    QStringLiteral("public.Ünïcödé 表"), QStringLiteral("public.x\"; DROP TABLE y; --"),
                                    QStringLiteral("sales.Mixed Case"), QStringLiteral("odd \"schema\".Tab"),
                                    QStringLiteral("browse.users"), QStringLiteral("public.users")})
            QVERIFY2(shown.contains(name), qPrintable(name));
        QVERIFY(!shown.contains(QStringLiteral("public.users_view"))); // views are not listed
        // Each card reads as its table's name.
        QCOMPARE(rowOf(tables->list(), QStringLiteral("sales.orders")).data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("sales.orders"));
    }

    void unreachableServerIsToldNotShownAsEmpty()
    {
        App app;
        // Port 1 on the fixture's host refuses connections, so the failure comes quickly and with
        // a cause that can be compared.
        app.select(QStringLiteral("conn-A"), makeConnector(app.prefs, QStringLiteral("1")));
        auto *tables = reopenTab<TablesScreen>(app.home(), 1);
        QCOMPARE(tables->view(), TablesScreen::View::Loading);
        QTRY_COMPARE_WITH_TIMEOUT(tables->view(), TablesScreen::View::Failed, kWait);
        QCOMPARE(tables->tableModel()->rowCount(), 0);
        QVERIFY(!tables->list()->isVisible());
        QCOMPARE(tables->failureView()->cause(), QStringLiteral("Database server unreachable: connection refused"));
    }

    // Follows the stored list through its sizes: connection A marks two tables (2 entries), B
    // marks one of the same name (3), then A unmarks that one and its other mark and B's remain
    // (2).
    void favouritesAreKeptPerConnectionAndSchema()
    {
        App app;
        app.selectFixture(QStringLiteral("conn-A"));
        auto *tables = reopenTab<TablesScreen>(app.home(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(tables->view(), TablesScreen::View::List, kWait);
        const QModelIndex users = rowOf(tables->list(), QStringLiteral("public.users"));
        const QModelIndex otherUsers = rowOf(tables->list(), QStringLiteral("browse.users"));
        QVERIFY(users.isValid() && otherUsers.isValid());
        // The starting state is checked so that the mark seen after the click can only come from
        // the click.
        QVERIFY(!users.data(TableListModel::FavouriteRole).toBool());

        clickHeart(tables->list(), users);
        QTRY_VERIFY(users.data(TableListModel::FavouriteRole).toBool());
        QVERIFY(!otherUsers.data(TableListModel::FavouriteRole).toBool());
        // Written out as text and not built with favourite(), so that a change of the stored form,
        // including the order of its keys, is noticed. Lists already stored by users depend on
        // that form.
        QCOMPARE(storedFavourites(app.prefs), QStringList{QStringLiteral(R"({"connectionKey":"conn-A","key":"public.users"})")});
        QCOMPARE(app.home()->currentScreen(), tables); // the heart does not open the table
        QCOMPARE(app.navigator()->depth(), 1);

        clickHeart(tables->list(), otherUsers);
        QTRY_VERIFY(otherUsers.data(TableListModel::FavouriteRole).toBool());

        // Another connection sees none of them.
        app.select(QStringLiteral("conn-B"), app.target().connector());
        // After a change of selection the tab is opened again, and the screen and its indexes are
        // looked up anew; those from before belong to the earlier list.
        tables = reopenTab<TablesScreen>(app.home(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(tables->view(), TablesScreen::View::List, kWait);
        QVERIFY(!rowOf(tables->list(), QStringLiteral("public.users")).data(TableListModel::FavouriteRole).toBool());
        clickHeart(tables->list(), rowOf(tables->list(), QStringLiteral("public.users")));
        // Two entries of connection A and one of B. The mark on B's public.users adds an entry
        // beside A's and does not replace it.
        QTRY_COMPARE(storedFavourites(app.prefs).size(), 3);

        // Back on A: both marks are there; unmarking removes only A's entry.
        app.select(QStringLiteral("conn-A"), app.target().connector());
        tables = reopenTab<TablesScreen>(app.home(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(tables->view(), TablesScreen::View::List, kWait);
        QVERIFY(rowOf(tables->list(), QStringLiteral("public.users")).data(TableListModel::FavouriteRole).toBool());
        clickHeart(tables->list(), rowOf(tables->list(), QStringLiteral("public.users")));
        QTRY_VERIFY(!rowOf(tables->list(), QStringLiteral("public.users")).data(TableListModel::FavouriteRole).toBool());
        // The rest keeps the order in which it was marked, with both entries unchanged.
        QCOMPARE(storedFavourites(app.prefs),
                 (QStringList{favourite(QStringLiteral("conn-A"), QStringLiteral("browse.users")),
                              favourite(QStringLiteral("conn-B"), QStringLiteral("public.users"))}));
    }

    void unmarkingRemovesEveryEqualEntry()
    {
        App app;
        const QString entry = favourite(QStringLiteral("conn-A"), QStringLiteral("sales.orders"));
        // The same favourite twice, with an entry between them that cannot be parsed. Unmarking
        // has to remove both copies, since one left over would show the heart as marked again, and
        // must carry the unreadable entry along untouched.
        app.prefs.setStringList(QStringLiteral("favourites"), {entry, QStringLiteral("not json"), entry});
        app.selectFixture(QStringLiteral("conn-A"));
        auto *tables = reopenTab<TablesScreen>(app.home(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(tables->view(), TablesScreen::View::List, kWait);
        const QModelIndex orders = rowOf(tables->list(), QStringLiteral("sales.orders"));
        QVERIFY(orders.data(TableListModel::FavouriteRole).toBool());
        clickHeart(tables->list(), orders);
        QTRY_VERIFY(!orders.data(TableListModel::FavouriteRole).toBool());
        QCOMPARE(storedFavourites(app.prefs), QStringList{QStringLiteral("not json")});
    }

    void withoutSelectionTheHeartDoesNothing()
    {
        App app;
        app.select(QString(), makeConnector(app.prefs));
        // select() takes a plain key, so the selection is taken away in a second step. The
        // connector stays set: the tables are listed, but a heart has no connection to store its
        // mark for.
        app.target().setSelected(std::nullopt);
        auto *tables = reopenTab<TablesScreen>(app.home(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(tables->view(), TablesScreen::View::List, kWait);
        clickHeart(tables->list(), rowOf(tables->list(), QStringLiteral("public.users")));
        // Nothing signals that a click had no effect, so a favourite stored by mistake is given a
        // moment to appear before the list is checked.
        QTest::qWait(50);
        QVERIFY(storedFavourites(app.prefs).isEmpty());
    }

    void tappingACardOpensItsTable()
    {
        App app;
        app.selectFixture();
        auto *tables = reopenTab<TablesScreen>(app.home(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(tables->view(), TablesScreen::View::List, kWait);
        clickCard(tables->list(), rowOf(tables->list(), QStringLiteral("sales.Mixed Case")));
        // Compared without polling: the page has to be on the navigator by the time the click
        // returns.
        QCOMPARE(app.navigator()->depth(), 2);
        QCOMPARE(app.top()->tableName(), QStringLiteral("sales.Mixed Case"));
        QCOMPARE(app.top()->titleBar()->title(), QStringLiteral("sales.Mixed Case"));
        QTRY_COMPARE_WITH_TIMEOUT(app.top()->view(), TableDetailsScreen::View::Rows, kWait);
        // Escape leaves the page; the list below keeps its state.
        app.top()->grid()->setFocus();
        QTest::keyClick(app.top()->grid(), Qt::Key_Escape);
        QCOMPARE(app.navigator()->depth(), 1);
        // The same screen object is expected, so the list was kept beneath the details page and
        // not built again.
        QCOMPARE(app.home()->currentScreen(), tables);
        // The keyboard opens a card too.
        tables->list()->setFocus();
        tables->list()->setCurrentIndex(rowOf(tables->list(), QStringLiteral("public.users")));
        QTest::keyClick(tables->list(), Qt::Key_Return);
        QCOMPARE(app.top()->tableName(), QStringLiteral("public.users"));
    }

    // Schema "a.b" with table "c" and schema "a" with table "b.c" are both listed as a.b.c:
    // each card opens its own table, titled with the name as listed.
    void equalQualifiedNamesOpenTheirOwnTables()
    {
        App app;
        app.selectFixture();
        auto *tables = reopenTab<TablesScreen>(app.home(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(tables->view(), TablesScreen::View::List, kWait);
        const QStringList names = tables->tableModel()->names();
        // Both tables come from the shared fixture. Without this check the loop below could pass
        // over a missing one.
        QCOMPARE(names.count(QStringLiteral("a.b.c")), 2);
        QStringList places;
        // Goes through the rows by number, because rowOf would find the first of the two equal
        // names both times.
        for (int row = 0; row < names.size(); ++row) {
            if (names.at(row) != QStringLiteral("a.b.c"))
                continue;
            clickCard(tables->list(), tables->tableModel()->index(row));
            TableDetailsScreen *screen = app.top();
            QVERIFY(screen);
            QCOMPARE(screen->titleBar()->title(), QStringLiteral("a.b.c"));
            QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
            QTRY_COMPARE(screen->countLabel()->text(), QStringLiteral("1 row(s)"));
            // The single cell of each table says which table it is in, so the texts collected here
            // tell whether each card opened its own.
            places.append(gridColumn(screen, 0));
            // Brings the list back to the top before the next card is clicked; top() then gives
            // the new page in the next round.
            app.navigator()->pop();
        }
        // In the catalogue's order: schema "a" sorts before schema "a.b".
        QCOMPARE(places, (QStringList{QStringLiteral("schema a, table b.c"), QStringLiteral("schema a.b, table c")}));

        // A favourite knows only the name: the catalogue is asked which table it is.
        app.navigator()->push(new TableDetailsScreen(QStringLiteral("a.b.only_here")));
        QTRY_COMPARE_WITH_TIMEOUT(app.top()->view(), TableDetailsScreen::View::Rows, kWait);
        QCOMPARE(gridColumn(app.top(), 0), QStringList{QStringLiteral("schema a.b, table only_here")});
    }

    // ---- Favourites tab ---------------------------------------------------------------

    void favouritesListTheSelectedConnectionsInMarkedOrder()
    {
        App app;
        // Five entries give four cards for connection A. B's entry is left out, the entry without
        // a "key" is listed with an empty name, and sales.orders appears twice because equal
        // entries are not merged here. The third card, index 2, is public.users, which is clicked
        // further down.
        app.prefs.setStringList(QStringLiteral("favourites"),
                                {favourite(QStringLiteral("conn-A"), QStringLiteral("sales.orders")),
                                 favourite(QStringLiteral("conn-B"), QStringLiteral("public.y")),
                                 QStringLiteral(R"({"connectionKey":"conn-A"})"),
                                 favourite(QStringLiteral("conn-A"), QStringLiteral("public.users")),
                                 favourite(QStringLiteral("conn-A"), QStringLiteral("sales.orders"))});
        // Listed even while the server cannot be reached: nothing is asked of it.
        app.select(QStringLiteral("conn-A"), makeConnector(app.prefs, QStringLiteral("1")));
        auto *favourites = reopenTab<FavouritesScreen>(app.home(), 2);
        // No polling, since the list comes from the preferences alone and has to be there at once.
        // Polling would also let a request to the unreachable server go unnoticed.
        QCOMPARE(favourites->view(), FavouritesScreen::View::List);
        QCOMPARE(favourites->page()->titleBar()->title(), QStringLiteral("Favourites"));
        QCOMPARE(favourites->tableModel()->names(),
                 (QStringList{QStringLiteral("sales.orders"), QString(), QStringLiteral("public.users"), QStringLiteral("sales.orders")}));

        app.select(QStringLiteral("conn-C"), app.target().connector());
        favourites = reopenTab<FavouritesScreen>(app.home(), 2);
        // Connection C has no entry of its own, so the tab shows the empty state although the
        // stored list is not empty.
        QCOMPARE(favourites->view(), FavouritesScreen::View::NoData);

        app.select(QStringLiteral("conn-A"), makeConnector(app.prefs));
        favourites = reopenTab<FavouritesScreen>(app.home(), 2);
        clickCard(favourites->list(), favourites->tableModel()->index(2));
        QCOMPARE(app.navigator()->depth(), 2);
        QCOMPARE(app.top()->tableName(), QStringLiteral("public.users"));
        QTRY_COMPARE_WITH_TIMEOUT(app.top()->view(), TableDetailsScreen::View::Rows, kWait);
    }

    // ---- Table details ----------------------------------------------------------------

    void gridShowsTheServersTextForm_data()
    {
        // "table" is the name as the application lists it, without quoting; "quoted" is the same
        // table as psql needs it, with quotes inside a name doubled. The application has to find
        // its way from the first form to the second by itself.
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("quoted");
        const QString main = pgEnv("QUARROW_TEST_PG_DATABASE");
        QTest::newRow("many-types") << main << QStringLiteral("public.many_types") << QStringLiteral("public.many_types");
        QTest::newRow("quote-in-name") << main << QStringLiteral("public.my\"table") << QStringLiteral(R"(public."my""table")");
        QTest::newRow("dot-in-name") << main << QStringLiteral("public.dot.ted") << QStringLiteral(R"(public."dot.ted")");
        QTest::newRow("unicode") << main << QStringLiteral("public.Ünïcödé 表") << QStringLiteral(R"(public."Ünïcödé 表")");
        QTest::newRow("sql-in-name") << main << QStringLiteral("public.x\"; DROP TABLE y; --")
                                     << QStringLiteral(R"(public."x""; DROP TABLE y; --")");
        QTest::newRow("wide") << main << QStringLiteral("public.wide") << QStringLiteral("public.wide");
    }

    void gridShowsTheServersTextForm()
    {
        QFETCH(QString, database);
        QFETCH(QString, table);
        QFETCH(QString, quoted);
        App app;
        app.select(QStringLiteral("conn-A"), makeConnector(app.prefs, pgEnv("QUARROW_TEST_PG_PORT"), database));
        TableDetailsScreen *screen = app.details(table);
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
        // 100 is the row limit the application starts with, so both sides read the same number of
        // rows. The check for emptiness below keeps a failed psql run from being compared as if it
        // were an answer.
        const QList<QStringList> expected = psql(QStringLiteral("SELECT * FROM %1 LIMIT 100").arg(quoted), database);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(gridRows(screen), expected);
        // Reads the column names from the catalogue in table order: attnum > 0 leaves out system
        // columns, attisdropped those removed later. The quoted name stands inside an SQL literal
        // here, so single quotes in it are doubled.
        const QStringList columns = firstColumn(psql(
            QStringLiteral("SELECT attname FROM pg_attribute WHERE attrelid = '%1'::regclass AND attnum > 0 AND NOT attisdropped ORDER BY attnum")
                .arg(QString(quoted).replace(u'\'', QStringLiteral("''"))), database));
        QStringList headers;
        for (int c = 0; c < screen->rowsModel()->columnCount(); ++c)
            headers.append(screen->rowsModel()->headerData(c, Qt::Horizontal).toString());
        QCOMPARE(headers, columns);
        // The count comes from a statement of its own, so it is polled even though the rows are
        // already shown. It counts the whole table; it equals the fetched rows because these
        // tables hold no more than 100.
        QTRY_COMPARE_WITH_TIMEOUT(screen->rowCount(), qint64(expected.size()), kWait);
        QCOMPARE(screen->countLabel()->text(), QStringLiteral("%1 row(s)").arg(expected.size()));
        // No column is wider than a cell may be.
        for (int c = 0; c < screen->rowsModel()->columnCount(); ++c)
            QVERIFY(screen->grid()->columnWidth(c) <= TableDetailsScreen::cellMaxWidth);
    }

    void cellsShowNullEmptyAndLongValuesWhole()
    {
        App app;
        app.selectFixture();
        TableDetailsScreen *screen = app.details(QStringLiteral("public.many_types"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
        RowsModel *model = screen->rowsModel();
        // The long value is in the last column, so its index is taken from the column count and
        // confirmed by the header text in the next line.
        const int t = 6, longText = model->columnCount() - 1;
        QCOMPARE(model->headerData(longText, Qt::Horizontal).toString(), QStringLiteral("long_text"));
        // Display text is one line and bounded; the full text keeps everything.
        const QString display = model->index(0, t).data(Qt::DisplayRole).toString();
        QVERIFY(!display.contains(u'\n') && !display.contains(u'\t'));
        QCOMPARE(model->index(0, t).data(RowsModel::FullTextRole).toString(), QStringLiteral("line one\nline \"two\"\ttabbed"));
        QCOMPARE(model->index(0, longText).data(RowsModel::FullTextRole).toString().size(), 200000);
        // The view gets a bounded text for painting and measuring, while the model keeps all
        // 200000 characters under FullTextRole.
        QVERIFY(model->index(0, longText).data(Qt::DisplayRole).toString().size() <= RowsModel::displayLimit);
        QCOMPARE(model->index(2, t).data(Qt::DisplayRole).toString(), QString()); // NULL
        QVERIFY(screen->grid()->columnWidth(longText) <= TableDetailsScreen::cellMaxWidth);

        // A tap shows the whole value, selectable, in "More"; "OK" closes it.
        reveal(screen->grid(), model->index(0, longText));
        QTest::mouseClick(screen->grid()->viewport(), Qt::LeftButton, {},
                          screen->grid()->visualRect(model->index(0, longText)).center());
        AlertDialog *dialog = nullptr;
        // QTRY_VERIFY evaluates its expression again on every round, so the assignment inside it
        // leaves the dialog that was finally found in the variable.
        QTRY_VERIFY((dialog = openDialog()) != nullptr);
        QCOMPARE(dialog->title(), QStringLiteral("More"));
        auto *text = dialog->findChild<ValueViewer *>();
        QVERIFY(text);
        const QString whole = model->index(0, longText).data(RowsModel::FullTextRole).toString();
        QCOMPARE(text->value(), whole);
        QVERIFY(text->isReadOnly());
        QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
        text->selectAll();
        QCOMPARE(text->selectedValue(), whole); // what a copy puts on the clipboard
        QCOMPARE(dialog->actionButton(0)->text(), QStringLiteral("OK"));
        dialog->actionButton(0)->click();
        QTRY_VERIFY(openDialog() == nullptr);

        // Arrow keys move through the cells.
        screen->grid()->setFocus();
        screen->grid()->setCurrentIndex(model->index(0, 0));
        QTest::keyClick(screen->grid(), Qt::Key_Right);
        QTest::keyClick(screen->grid(), Qt::Key_Down);
        // From cell (0, 0), Right leads to (0, 1) and Down to (1, 1).
        QCOMPARE(screen->grid()->currentIndex(), model->index(1, 1));

        // Enter on the current cell opens it as well; a NULL cell gives an empty text.
        screen->grid()->setCurrentIndex(model->index(2, t));
        QTest::keyClick(screen->grid(), Qt::Key_Return);
        QTRY_VERIFY((dialog = openDialog()) != nullptr);
        QCOMPARE(dialog->findChild<ValueViewer *>()->value(), QString());
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(openDialog() == nullptr);
        // Escape in the grid would leave the page, as tappingACardOpensItsTable shows. The depth
        // of 2 proves that the dialog used up the key and the page stayed open.
        QCOMPARE(app.navigator()->depth(), 2);
    }

    // Every column is as wide as its widest shown text over all the fetched rows, up to the
    // cell's maximum: a text far down the rows and texts of wide glyphs show whole.
    void columnsFitTheirWidestTextOverEveryRow_data()
    {
        // "row" is the value of the id column and starts at 1, so its model row is one less. An
        // empty text marks the case whose value is wider than a cell may be.
        QTest::addColumn<QString>("column");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("text");
        QTest::newRow("wide-value-at-row-400") << "note" << 400 << "a note about the coast";
        QTest::newRow("cjk") << "cjk" << 420 << "東京タワーの夜景";
        QTest::newRow("emoji") << "emoji" << 450 << "🐘🐘🐘 ❤️ 👩‍👩‍👧";
        QTest::newRow("header-wider-than-values") << "a_longer_header" << 1 << "a_longer_header";
        QTest::newRow("capped-at-the-maximum") << "wide" << 480 << "";
    }

    void columnsFitTheirWidestTextOverEveryRow()
    {
        QFETCH(QString, column);
        QFETCH(int, row);
        QFETCH(QString, text);
        App app;
        app.selectFixture();
        TableDetailsScreen *screen = app.details(QStringLiteral("browse.widths"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
        // The texts under test are in rows 400 to 480, which the starting limit of 100 would not
        // fetch.
        screen->maxRowsButton(500)->click();
        QTRY_COMPARE_WITH_TIMEOUT(screen->rowsModel()->rowCount(), 500, kWait);
        RowsModel *model = screen->rowsModel();
        int c = 0;
        while (c < model->columnCount() && model->columnName(c) != column)
            ++c;
        // The search above ends at the column count when no name matches, so this tells a missing
        // column from a found one.
        QVERIFY(c < model->columnCount());
        const QModelIndex cell = model->index(row - 1, c);
        // Confirms that the row holds the id it is expected to hold before anything about its
        // width is concluded.
        QCOMPARE(model->index(row - 1, 0).data().toString(), QString::number(row));
        reveal(screen->grid(), cell);
        QCoreApplication::processEvents();
        const int width = screen->grid()->columnWidth(c);
        QVERIFY2(width <= TableDetailsScreen::cellMaxWidth, qPrintable(QString::number(width)));
        // The value of 400 letters cannot fit, so the column has to stop exactly at the maximum,
        // and there is no whole text to look for. The other cases must stay below it, which shows
        // that the width came from the text and not from the cap.
        if (text.isEmpty()) { // wider than a cell may be: cut at the maximum
            QCOMPARE(width, TableDetailsScreen::cellMaxWidth);
            return;
        }
        QVERIFY(width < TableDetailsScreen::cellMaxWidth);
        // Drawn whole: neither the cell nor the header cuts it.
        QCoreApplication::processEvents();
        // In the case for row 1 the widest text of the column is its header, so the header's
        // painting is examined and not the cells'.
        QWidget *painted = row == 1 ? screen->grid()->horizontalHeader()->viewport() : screen->grid()->viewport();
        const QList<testsupport::DrawnText> drawn = testsupport::TextRecorder::textsOf(painted);
        // A text in several scripts is drawn in runs, one per font; blanks may fall between them.
        QString all;
        for (const testsupport::DrawnText &t : drawn)
            all += t.text;
        // Blanks are taken out of both the painted and the expected text, since they may be drawn
        // with either neighbouring run or with none.
        all.remove(u' ');
        QVERIFY2(all.contains(QString(text).remove(u' ')), qPrintable(QStringLiteral("width %1").arg(width)));
    }

    void invalidUtf8ShowsReplacementCharacters()
    {
        App app;
        app.select(QStringLiteral("conn-A"),
                   makeConnector(app.prefs, pgEnv("QUARROW_TEST_PG_PORT"), pgEnv("QUARROW_TEST_PG_ASCII_DATABASE")));
        TableDetailsScreen *screen = app.details(QStringLiteral("public.latin"));
        // Waits for either outcome, so a page that fails is reported by the comparison below at
        // once and not after the full time limit.
        QTRY_VERIFY_WITH_TIMEOUT(screen->view() == TableDetailsScreen::View::Rows || screen->view() == TableDetailsScreen::View::Failed, kWait);
        QCOMPARE(screen->view(), TableDetailsScreen::View::Rows);
        const QStringList texts = gridColumn(screen, 1);
        QCOMPARE(texts.size(), 3);
        // The bytes after "caf" are not valid UTF-8. They have to show as U+FFFD while the rest of
        // the value and the other rows stay readable, and the page must not fail as a whole.
        QVERIFY(texts[0].startsWith(QStringLiteral("caf")) && texts[0].contains(QChar::ReplacementCharacter));
        QCOMPARE(texts[1], QStringLiteral("plain"));
    }

    void hiddenCharactersAreShownAndCopiedExactly()
    {
        App app;
        app.selectFixture();
        const QString table = kSchema + u'.' + kRtlTable;
        // What is shown replaces each hidden character with its code in angle brackets. The real
        // name in "table" is still what finds the card and what the page reports as its table.
        const QString shownTable = QStringLiteral("browse.rtl<U+202E>gnp.exe");
        const QString shownColumn = QStringLiteral("col<U+202E>umn");
        const QString shownValue = QStringLiteral("val<U+202E>ue<U+2066> end");

        // The card of the Tables list: its text and what it paints.
        auto *tables = reopenTab<TablesScreen>(app.home(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(tables->view(), TablesScreen::View::List, kWait);
        const QModelIndex card = rowOf(tables->list(), table);
        QVERIFY(card.isValid());
        QCOMPARE(card.data(Qt::DisplayRole).toString(), shownTable);
        QCOMPARE(card.data(Qt::AccessibleTextRole).toString(), shownTable);
        reveal(tables->list(), card);
        QVERIFY(paintsSafely(tables->list()->viewport(), shownTable));

        // The details page: title, column header and cell; the table and column keep their names.
        clickCard(tables->list(), card);
        TableDetailsScreen *screen = app.top();
        QVERIFY(screen);
        QCOMPARE(screen->tableName(), table);
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
        QCOMPARE(screen->titleBar()->title(), shownTable);
        QVERIFY(paintsSafely(screen->titleBar(), shownTable));
        RowsModel *model = screen->rowsModel();
        // The model keeps two forms of the column: the real name, which clickHeader looks for and
        // sorting sends to the server, and the header text with escapes for the eye.
        QCOMPARE(model->columnName(0), kRtlColumn);
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), shownColumn);
        QVERIFY(paintsSafely(screen->grid()->horizontalHeader()->viewport(), shownColumn));
        QCOMPARE(model->index(0, 0).data(Qt::DisplayRole).toString(), shownValue);
        QCOMPARE(model->index(0, 0).data(RowsModel::FullTextRole).toString(), kRtlValue);
        QVERIFY(paintsSafely(screen->grid()->viewport(), shownValue));

        // The dialog shows the escapes; a copy is the value's exact bytes.
        QTest::mouseClick(screen->grid()->viewport(), Qt::LeftButton, {}, screen->grid()->visualRect(model->index(0, 0)).center());
        AlertDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog()) != nullptr);
        auto *viewer = dialog->findChild<ValueViewer *>();
        QTRY_VERIFY(viewer->isComplete());
        QCOMPARE(viewer->toPlainText(), shownValue);
        QVERIFY(paintsSafely(viewer->viewport(), shownValue));
        viewer->selectAll();
        viewer->copy();
        // The server itself encodes the stored value as hexadecimal bytes, so the comparison does
        // not depend on how a terminal or a converter treats the hidden characters.
        const std::optional<QString> stored = pgfixture::psql(QStringLiteral("SELECT encode(convert_to(\"%1\", 'UTF8'), 'hex') FROM browse.\"%2\"")
                                                                  .arg(kRtlColumn, kRtlTable),
                                                              pgfixture::admin(), pgEnv("QUARROW_TEST_PG_DATABASE"));
        QVERIFY(stored);
        // psql ends its output with a line break, which trimmed() removes; the hexadecimal digits
        // themselves hold no blanks.
        QCOMPARE(QGuiApplication::clipboard()->text().toUtf8().toHex(), stored->trimmed().toLatin1());
        dialog->actionButton(0)->click();
        QTRY_VERIFY(openDialog() == nullptr);

        // Sorting by the column names it exactly to the server.
        clickHeader(screen, kRtlColumn);
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
        QCOMPARE(screen->sortColumn(), kRtlColumn);
    }

    void searchComparesLowerCasedText_data()
    {
        // The rule behind these rows is to lower-case both sides and look for one inside the
        // other. "ẞ" becomes "ß" and is found in "straße" and "groß", but "STRASSE" becomes
        // "strasse" and is not. "İ" becomes an i followed by a combining dot, so "istanbul" misses
        // it and "stanbul" does not. "Σ" becomes "σ", never the final "ς".
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("sharp-s-finds-capital-sharp-s") << QStringLiteral("ß") << QStringList{"1", "2"};
        QTest::newRow("capital-sharp-s-query") << QStringLiteral("ẞ") << QStringList{"1", "2"};
        QTest::newRow("no-full-case-folding") << QStringLiteral("STRASSE") << QStringList{};
        QTest::newRow("dotted-capital-i") << QStringLiteral("İ") << QStringList{"3"};
        QTest::newRow("dotted-i-keeps-its-dot") << QStringLiteral("istanbul") << QStringList{};
        QTest::newRow("after-the-dotted-i") << QStringLiteral("STANBUL") << QStringList{"3"};
        QTest::newRow("capital-sigma") << QStringLiteral("Σ") << QStringList{"4"};
        QTest::newRow("final-sigma") << QStringLiteral("ς") << QStringList{"5"};
        QTest::newRow("cjk") << QStringLiteral("タワ") << QStringList{"6"};
        QTest::newRow("emoji") << QStringLiteral("🐘S") << QStringList{"7"};
        QTest::newRow("kelvin-sign-is-k") << QStringLiteral("0 k") << QStringList{"8"};
        QTest::newRow("dotless-i") << QStringLiteral("ılı") << QStringList{"9"};
        QTest::newRow("capital-i-is-not-dotless") << QStringLiteral("ILIK") << QStringList{};
        // Row 10 matches by its id, not by its NULL word, and row 8 because "100" contains "10".
        QTest::newRow("null-never-matches-but-the-id-does") << QStringLiteral("10") << QStringList{"8", "10"};
    }

    void searchComparesLowerCasedText()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, ids);
        App app;
        auto connector = makeConnector(app.prefs);
        // Fetches the rows directly, without a page, so the filter is tested on raw rows. They are
        // ordered by id, which puts the matches in the order the expected lists are written in.
        const auto rows = testsupport::runTask(connector->fetchRows(QStringLiteral("browse.words"), false, 100, QStringLiteral("id")));
        // Disconnects before the first check, because a QVERIFY that fails returns from the test
        // at once and would skip it.
        testsupport::runVoidTask(connector->disconnect());
        QVERIFY(rows && *rows && (*rows)->size() == 10);
        QStringList kept, byText;
        for (qsizetype i : RowsSearch(query).matchingRows(**rows))
            kept.append((*rows)->at(i).value(0).value_or(QString()));
        // The rule on converted text, as the filter gave it before it read bytes.
        for (const PgRow &row : **rows) {
            // The id of a row is added at its first matching column and the loop left, so a row
            // that matches in several columns is counted once, as the filter does.
            for (qsizetype c = 0; c < row.size(); ++c) {
                if (row.value(c).value_or(QString()).toLower().contains(query.toLower())) {
                    byText.append(row.value(0).value_or(QString()));
                    break;
                }
            }
        }
        QCOMPARE(kept, ids);
        // Each result is compared with the written-out ids and not with the other one, so a
        // mistake shared by both ways would still show.
        QCOMPARE(byText, ids);
    }

    void hugeValuesKeepTheWindowResponsive()
    {
        App app;
        app.selectFixture();
        // Starts before the page is opened, so fetching, filling the grid, opening the dialog and
        // selecting the whole value all count towards the longest stall.
        testsupport::EventLoopChecker checker;
        TableDetailsScreen *screen = app.details(QStringLiteral("browse.huge"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, 60000);
        QTest::qWait(20); // a paint of the grid
        RowsModel *model = screen->rowsModel();
        // repeat() in initTestCase wrote ten digits 1048576 times.
        QCOMPARE(model->index(0, 1).data(RowsModel::FullTextRole).toString().size(), 10 * 1048576);
        screen->grid()->setFocus();
        screen->grid()->setCurrentIndex(model->index(0, 1));
        QTest::keyClick(screen->grid(), Qt::Key_Return);
        AlertDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog()) != nullptr);
        // Lets the event loop run while the viewer is still being filled, so stalls during that
        // work are measured as well.
        QTest::qWait(50);
        ValueViewer *viewer = dialog->findChild<ValueViewer *>();
        QCOMPARE(viewer->value().size(), 10 * 1048576);
        QTRY_VERIFY_WITH_TIMEOUT(viewer->isComplete(), 30000); // filled in while the loop runs
        viewer->selectAll();
        QCOMPARE(viewer->selectedValue(), viewer->value());
        dialog->actionButton(0)->click();
        QTRY_VERIFY(openDialog() == nullptr);
        qInfo() << "longest event-loop stall with a 10 MB value:" << checker.longestStallMs() << "ms";
        // Generous: sanitizer builds are slow; a frozen view takes seconds.
        QVERIFY2(checker.longestStallMs() < 3000, qPrintable(QString::number(checker.longestStallMs())));
    }

    // Each value is longer than the dialog can show at once: it wraps and scrolls down.
    void moreDialogShowsEveryLineToItsEnd_data()
    {
        // The id is also the position of the row in browse.more, counted from 1: words with
        // blanks, one unbroken run, many lines, and wide glyphs. The window width of 420 repeats
        // them where the dialog has little room.
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("windowWidth");
        QTest::newRow("long-line-of-words") << 1 << 1000;
        QTest::newRow("long-line-without-blanks") << 2 << 1000;
        QTest::newRow("long-multi-line") << 3 << 1000;
        QTest::newRow("cjk-and-emoji") << 4 << 1000;
        QTest::newRow("long-line-narrow-window") << 1 << 420;
        QTest::newRow("long-multi-line-narrow-window") << 3 << 420;
        QTest::newRow("cjk-narrow-window") << 4 << 420;
    }

    void moreDialogShowsEveryLineToItsEnd()
    {
        QFETCH(int, id);
        QFETCH(int, windowWidth);
        App app;
        // Resized before the page and the dialog are opened, so both are laid out for the final
        // width.
        app.scope->resize(windowWidth, 720);
        app.selectFixture();
        TableDetailsScreen *screen = app.details(QStringLiteral("browse.more"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
        RowsModel *model = screen->rowsModel();
        const QModelIndex cell = model->index(id - 1, 1);
        reveal(screen->grid(), cell);
        QTest::mouseClick(screen->grid()->viewport(), Qt::LeftButton, {}, screen->grid()->visualRect(cell).center());
        AlertDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog()) != nullptr);
        auto *viewer = dialog->findChild<ValueViewer *>();
        QTRY_VERIFY(viewer->isComplete());
        QCoreApplication::processEvents();

        // The dialog inside the window, the viewer inside the dialog, every line inside the viewer.
        const QRect window = globalRect(app.scope.get());
        const QRect shown = globalRect(dialog);
        QVERIFY2(inside(shown, window), qPrintable(QStringLiteral("dialog %1,%2 %3x%4 in a window %5 wide")
                                                       .arg(shown.x()).arg(shown.y()).arg(shown.width())
                                                       .arg(shown.height()).arg(window.width())));
        QVERIFY(inside(globalRect(viewer->viewport()), shown));
        QVERIFY(viewer->viewport()->width() > 0);
        // No bar at the bottom means that the text is wrapped to the viewport; the line check
        // below proves that nothing is simply cut off instead.
        QCOMPARE(viewer->horizontalScrollBar()->isVisible(), false);
        QString outside = lineOutsideViewport(viewer);
        QVERIFY2(outside.isEmpty(), qPrintable(outside));
        QVERIFY(viewer->verticalScrollBar()->isVisible());
        QVERIFY(inside(globalRect(viewer->verticalScrollBar()), shown));
        // The end of the value, scrolled to, is inside as well.
        viewer->moveCursor(QTextCursor::End);
        viewer->ensureCursorVisible();
        QCoreApplication::processEvents();
        // Asked a second time because the first call could only judge the lines that were in view
        // then; the last lines have come into view since.
        outside = lineOutsideViewport(viewer);
        QVERIFY2(outside.isEmpty(), qPrintable(outside));
        const QRect end = viewer->cursorRect();
        QVERIFY(viewer->viewport()->rect().contains(end.center()));
        // Selecting and copying keep the exact value.
        viewer->selectAll();
        QCOMPARE(viewer->selectedValue(), cell.data(RowsModel::FullTextRole).toString());
        // Every value in browse.more ends in END, so a value cut short anywhere on its way from
        // the server would show here.
        QVERIFY(viewer->selectedValue().endsWith(QStringLiteral("END")));
        dialog->actionButton(0)->click();
        QTRY_VERIFY(openDialog() == nullptr);
    }

    void moreDialogCopiesTheValueExactly_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("from");        // a document position
        QTest::addColumn<int>("valueOffset"); // where it lies in the value
        const QString longLine = QString(QStringLiteral("0123456789")).repeated(1000);
        // Every kind of line break takes one position in the document. In the value "\r\n" takes
        // two, so "b" is at position 2 of the document but at offset 3 of the value.
        QTest::newRow("crlf-cr-lf") << QStringLiteral("a\r\nb\rc\nd") << 2 << 3;
        QTest::newRow("paragraph-separator") << (QStringLiteral("x") + QChar::ParagraphSeparator + QStringLiteral("y")) << 2 << 2;
        // A line longer than pieceLength is split over several blocks, and the break between two
        // blocks is a position that the value does not have. Five characters into the second piece
        // is therefore pieceLength + 1 + 5 in the document and pieceLength + 5 in the value.
        QTest::newRow("line-longer-than-a-piece") << longLine << int(ValueViewer::pieceLength) + 1 + 5 << int(ValueViewer::pieceLength) + 5;
        QTest::newRow("empty") << QString() << 0 << 0;
        QTest::newRow("ends-with-break") << QStringLiteral("ab\n") << 3 << 3;
        // Each "x" is a piece of its own, so filling takes at least three turns of the event loop.
        // Document and value run in step here, two positions for each line, so both offsets are
        // equal.
        const QString many = QString(QStringLiteral("x\n")).repeated(ValueViewer::piecesPerTurn * 3);
        QTest::newRow("filled-over-several-turns") << many << 2 * ValueViewer::piecesPerTurn + 4 << 2 * ValueViewer::piecesPerTurn + 4;
        // "x<U+202E>y" in the document: a selection that starts in an escape takes its character.
        QTest::newRow("at-an-escape") << QStringLiteral("x\u202Ey") << 1 << 1;
        QTest::newRow("inside-an-escape") << QStringLiteral("x\u202Ey") << 3 << 1;
        // The escape takes 8 positions, 1 to 8, so "y" is at 9 in the document and at 2 in the
        // value.
        QTest::newRow("after-an-escape") << QStringLiteral("x\u202Ey") << 9 << 2;
        // A character above U+FFFF takes two units in a QString and 9 characters as an escape: "b"
        // is at 1 + 9 = 10 in the document and at 1 + 2 = 3 in the value.
        QTest::newRow("escape-outside-the-bmp") << QStringLiteral("a\U000E0041b") << 10 << 3;
        const QString escapes = QString(QChar(0x202E)).repeated(int(ValueViewer::pieceLength));
        // Pieces are measured by the length of the escapes, not by the number of characters behind
        // them. The first piece holds 250 escapes of 8 characters; the break and one more escape
        // lead to the 251st character of the value. The 251 follows from pieceLength and has to
        // change with it.
        QTest::newRow("escapes-fill-pieces-by-their-length") << escapes << int(ValueViewer::pieceLength) + 1 + 8 << 251;
    }

    void moreDialogCopiesTheValueExactly()
    {
        QFETCH(QString, value);
        QFETCH(int, from);
        QFETCH(int, valueOffset);
        ValueViewer viewer;
        viewer.setValue(value);
        QTRY_VERIFY(viewer.isComplete());
        viewer.selectAll();
        QCOMPARE(viewer.selectedValue(), value);
        QTextCursor cursor = viewer.textCursor();
        cursor.setPosition(from);
        // The selection runs from the tested position to the end of the document, so what it
        // yields has to equal the rest of the value from the matching offset.
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        viewer.setTextCursor(cursor);
        QCOMPARE(viewer.selectedValue(), value.mid(valueOffset));
    }

    void moreDialogShowsEscapesAndCopiesThem()
    {
        ValueViewer viewer;
        const QString value = QStringLiteral("a\u202Eb\tc\r\nd\u0000e");
        viewer.setValue(value);
        QTRY_VERIFY(viewer.isComplete());
        // A tab stays a tab and "\r\n" shows as one line break, while the override and the null
        // character, which could not be seen, become escapes.
        QCOMPARE(viewer.toPlainText(), QStringLiteral("a<U+202E>b\tc\nd<U+0000>e"));
        // A selection that ends inside an escape takes its character; one that ends before it, not.
        QTextCursor cursor = viewer.textCursor();
        cursor.setPosition(0);
        // The escape takes positions 1 to 8, so position 4 lies inside it.
        cursor.setPosition(4, QTextCursor::KeepAnchor);
        viewer.setTextCursor(cursor);
        QCOMPARE(viewer.selectedValue(), QStringLiteral("a\u202E"));
        // KeepAnchor leaves the start at 0 and moves just the end, now to the position in front of
        // the escape.
        cursor.setPosition(1, QTextCursor::KeepAnchor);
        viewer.setTextCursor(cursor);
        QCOMPARE(viewer.selectedValue(), QStringLiteral("a"));
        viewer.selectAll();
        viewer.copy();
        // The line break is copied as "\r\n" and the null character is kept, although the document
        // holds neither of them in that form.
        QCOMPARE(QGuiApplication::clipboard()->text(), value);
    }

    void headersSortOnTheServer()
    {
        App app;
        app.selectFixture();
        LogCapture log;
        TableDetailsScreen *screen = app.details(QStringLiteral("browse.Mixed Case"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
        QCOMPARE(gridColumn(screen, 0), (QStringList{"1", "2", "3", "4"}));
        // The server's own answer is the expected order, so the test does not depend on its
        // collation. The query would wait for a lock on the table, so it is to be called after the
        // lock has been released.
        auto expectOrder = [&](const QString &orderBy) {
            return psql(QStringLiteral(R"(SELECT * FROM browse."Mixed Case" ORDER BY %1 LIMIT 100)").arg(orderBy));
        };
        struct Step {
            const char *column;
            const char *orderBy;
            bool descending;
        };
        // The first click on a column sorts it ascending, further clicks switch the direction, and
        // a click on another column starts ascending again.
        const Step steps[] = {{"Name", R"("Name" ASC)", false},
                              {"Name", R"("Name" DESC)", true},
                              {"Name", R"("Name" ASC)", false},
                              {"Id", R"("Id" ASC)", false}};
        for (const Step &step : steps) {
            // The spinner comes first. The table is held locked meanwhile: an answer that is
            // already on the socket would otherwise be read inside the click.
            pgfixture::TableLock lock(QStringLiteral(R"(browse."Mixed Case")"));
            // Wait until the lock is really taken: a click before that could be answered straight
            // away, and the Loading view would be missed.
            QVERIFY(lock.awaitHeld(int(kWait)));
            // Created just before the click, so its first entry is the first change that the click
            // causes.
            QSignalSpy views(screen, &TableDetailsScreen::viewChanged);
            clickHeader(screen, QString::fromLatin1(step.column));
            QCOMPARE(screen->view(), TableDetailsScreen::View::Loading);
            QVERIFY(showsSpinner(screen));
            lock.release();
            QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
            QCOMPARE(views.first().at(0).value<TableDetailsScreen::View>(), TableDetailsScreen::View::Loading);
            QCOMPARE(screen->sortColumn(), QString::fromLatin1(step.column));
            QCOMPARE(screen->descending(), step.descending);
            QCOMPARE(gridRows(screen), expectOrder(QString::fromLatin1(step.orderBy)));
        }
        // Two taps in a row: only the latest request is ever shown. The table is held locked
        // meanwhile: a fast answer could otherwise come while the first tap is delivered.
        clickHeader(screen, QStringLiteral("Name"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
        pgfixture::TableLock lock(QStringLiteral(R"(browse."Mixed Case")"));
        QVERIFY(lock.awaitHeld(int(kWait)));
        QSignalSpy views(screen, &TableDetailsScreen::viewChanged);
        clickHeader(screen, QStringLiteral("Name")); // -> descending; the view is a spinner now
        // The spinner has taken the place of the grid, so the header's signal is emitted directly
        // where a mouse click would need a visible header.
        screen->grid()->horizontalHeader()->sectionClicked(0); // "Id" ascending, before the first answer
        lock.release();
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
        // Gives the answer to the outdated request time to arrive, so that it would be noticed if
        // it replaced the newer rows.
        QTest::qWait(200);
        QCOMPARE(screen->sortColumn(), QStringLiteral("Id"));
        QCOMPARE(gridRows(screen), expectOrder(QStringLiteral(R"("Id" ASC)")));
        // Two requests were made, but Rows may be shown just once: the answer to the first must
        // not appear even for a moment.
        int rowsShown = 0;
        for (const auto &args : views)
            rowsShown += args.at(0).value<TableDetailsScreen::View>() == TableDetailsScreen::View::Rows;
        QCOMPARE(rowsShown, 1);
    }

    void rowLimitChoicesAreSharedAcrossTables()
    {
        App app;
        app.selectFixture();
        QCOMPARE(app.target().maxRows(), qint64(100));
        TableDetailsScreen *screen = app.details(QStringLiteral("browse.big"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
        // The count is that of the whole table and does not depend on the row limit; 100 rows are
        // fetched out of 100000.
        QTRY_COMPARE_WITH_TIMEOUT(screen->countLabel()->text(), QStringLiteral("100000 row(s)"), kWait);
        QCOMPARE(screen->rowsModel()->rowCount(), 100);
        for (qint64 value : TableDetailsScreen::maxRowsChoices) {
            ChoiceChip *chip = screen->maxRowsButton(value);
            QVERIFY(chip);
            QCOMPARE(chip->accessibleName(), QString::number(value));
            QCOMPARE(chip->isChecked(), value == 100);
        }

        // Sorting first: the new limit keeps the order and the applied search.
        clickHeader(screen, QStringLiteral("id"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
        clickHeader(screen, QStringLiteral("id"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
        // Two clicks on the header give the descending order, so the highest id comes first. This
        // makes it visible further down whether a new fetch has kept the order.
        QCOMPARE(gridColumn(screen, 0).value(0), QStringLiteral("100000"));

        QSignalSpy targetChanged(&app.target(), &AppTarget::changed);
        {
            // Held in the server until the spinner has been seen.
            pgfixture::TableLock lock(QStringLiteral("browse.big"));
            QVERIFY(lock.awaitHeld(int(kWait)));
            QTest::mouseClick(screen->maxRowsButton(300), Qt::LeftButton);
            QCOMPARE(targetChanged.count(), 1);
            QCOMPARE(app.target().maxRows(), qint64(300));
            QCOMPARE(screen->view(), TableDetailsScreen::View::Loading);
            QVERIFY(showsSpinner(screen));
        }
        // The lock ended with the block above, so the held statement can now finish.
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
        QCOMPARE(screen->rowsModel()->rowCount(), 300);
        // Id 100000 on top shows that the larger fetch was still sorted descending on the server.
        QCOMPARE(gridColumn(screen, 0).value(0), QStringLiteral("100000"));
        QVERIFY(screen->maxRowsButton(300)->isChecked());
        QVERIFY(!screen->maxRowsButton(100)->isChecked());
        QCOMPARE(screen->countLabel()->text(), QStringLiteral("100000 row(s)"));

        // The selected chip again: nothing happens.
        QSignalSpy views(screen, &TableDetailsScreen::viewChanged);
        QTest::mouseClick(screen->maxRowsButton(300), Qt::LeftButton);
        QCOMPARE(targetChanged.count(), 1);
        QCOMPARE(views.count(), 0);
        // The same value set again notifies, but fetches nothing.
        app.target().setMaxRows(300);
        // A fetch switches the view to Loading at once, as the click on 300 showed, so finding
        // Rows directly after the call proves that none was started.
        QCOMPARE(screen->view(), TableDetailsScreen::View::Rows);

        // Another table starts with the shared choice.
        app.navigator()->pop();
        screen = app.details(QStringLiteral("public.wide"));
        QVERIFY(screen->maxRowsButton(300)->isChecked());
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
        // The table has 50 rows, fewer than the limit of 300.
        QCOMPARE(screen->rowsModel()->rowCount(), 50);
    }

    void searchFiltersFetchedRows_data()
    {
        // "12" is found in the numbers 3120 and 12, so it gives rows 1 and 4; "TAB" inside
        // "database"; "BeTa" in the note of row 2 and not in its word. The NULLs of row 3 have no
        // text, so the query "null" finds nothing.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("upper-case-finds-lower-inside-word") << QStringLiteral("TAB") << QStringList{"1"};
        QTest::newRow("digits-find-integer") << QStringLiteral("12") << QStringList{"1", "4"};
        QTest::newRow("lower-finds-accented-upper") << QStringLiteral("école") << QStringList{"4"};
        QTest::newRow("null-never-matches") << QStringLiteral("null") << QStringList{};
        QTest::newRow("any-column") << QStringLiteral("BeTa") << QStringList{"2"};
        QTest::newRow("single-letter") << QStringLiteral("a") << QStringList{"1", "2"};
        QTest::newRow("nothing") << QStringLiteral("zzz") << QStringList{};
    }

    void searchFiltersFetchedRows()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, ids);
        App app;
        app.selectFixture();
        TableDetailsScreen *screen = app.details(QStringLiteral("browse.search"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
        // Started after the rows have arrived, so the messages compared below come from the
        // submission and not from loading the page.
        LogCapture log;
        screen->searchField()->setFocus();
        screen->searchField()->setText(query); // typed
        QCOMPARE(screen->view(), TableDetailsScreen::View::Rows); // typing alone changes nothing
        QCOMPARE(screen->rowsModel()->rowCount(), 4);
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(screen->searchField(), Qt::Key_Return);
        QCOMPARE(log.messages(QStringLiteral("TableDetailsScreen")), QStringList{QStringLiteral("onFieldSubmitted---")});
        QCOMPARE(screen->view(), TableDetailsScreen::View::Searching);
        QTRY_COMPARE_WITH_TIMEOUT(screen->appliedQuery(), query, 5000);
        // The search is applied about 700 ms after Enter. The clock starts before the key is
        // pressed; the limit of 690 leaves a little room for the precision of the timer.
        QVERIFY2(clock.elapsed() >= 690, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(screen->view(), ids.isEmpty() ? TableDetailsScreen::View::NoRows : TableDetailsScreen::View::Rows);
        QCOMPARE(gridColumn(screen, 0), ids);
        QCOMPARE(screen->searchField()->text(), query);
        QVERIFY(screen->searchField()->hasFocus());

        // An empty submission brings every fetched row back at once.
        screen->searchField()->clear();
        QTest::keyClick(screen->searchField(), Qt::Key_Return);
        // Read without polling: unlike a search with text, an empty one is not delayed.
        QCOMPARE(screen->appliedQuery(), QString());
        QCOMPARE(screen->view(), TableDetailsScreen::View::Rows);
        QCOMPARE(screen->rowsModel()->rowCount(), 4);
    }

    void searchSubmissionsApplyInOrderAndClearAppliesAtOnce()
    {
        App app;
        app.selectFixture();
        TableDetailsScreen *screen = app.details(QStringLiteral("browse.search"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
        QSignalSpy applied(screen, &TableDetailsScreen::appliedQueryChanged);
        QLineEdit *field = screen->searchField();
        field->setText(QStringLiteral("alpha"));
        QTest::keyClick(field, Qt::Key_Return);
        // Much shorter than the delay of a search, so the second submission is made while the
        // first is still waiting.
        QTest::qWait(200);
        field->setText(QStringLiteral("database"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(screen->appliedQuery(), QStringLiteral("database"), 5000);
        // Longer than the delay, so a search applied late would have replaced "database" by now.
        QTest::qWait(800);
        QCOMPARE(screen->appliedQuery(), QStringLiteral("database"));
        QStringList seen;
        for (const auto &args : applied)
            seen.append(args.at(0).toString());
        // The second submission does not cancel the first. Both are applied, one after the other.
        QCOMPARE(seen, (QStringList{QStringLiteral("alpha"), QStringLiteral("database")}));
        QCOMPARE(gridColumn(screen, 0), QStringList{"1"});

        // A sort keeps the applied search for the new rows.
        clickHeader(screen, QStringLiteral("id"));
        clickHeader(screen, QStringLiteral("id"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
        QCOMPARE(gridColumn(screen, 0), QStringList{"1"});

        // The clear control: empty field, every row, no delay; a search still pending never
        // returns. The user clears as soon as the rows of the first search show, while the
        // second waits for its delay: in the very turn that shows them, so that the second's
        // delay cannot have run out meanwhile, however slow the machine.
        QToolButton *clear = screen->searchDecoration()->clearButton();
        QVERIFY(clear);
        bool cleared = false;
        bool clearWasShown = false;
        const QMetaObject::Connection clearing = QObject::connect(
            screen, &TableDetailsScreen::viewChanged, screen, [&](TableDetailsScreen::View view) {
                // Acts on the one change that shows the rows of "alpha", and passes over the
                // changes before it and after the clearing.
                if (cleared || view != TableDetailsScreen::View::Rows || screen->appliedQuery() != QLatin1String("alpha"))
                    return;
                // Set before the click, because clearing changes the view to Rows again while this
                // handler is still running and would call it a second time.
                cleared = true;
                // Noted before the click, which empties the field and hides the control.
                clearWasShown = clear->isVisible();
                clear->click();
            });
        field->setText(QStringLiteral("alpha"));
        QTest::keyClick(field, Qt::Key_Return);
        // The gap between the two submissions: when "alpha" is applied, "beta" still has about
        // this long to wait.
        QTest::qWait(300);
        field->setText(QStringLiteral("beta"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(cleared, 5000);
        // The handler refers to local variables of this test, so it must be gone before they are.
        QObject::disconnect(clearing);
        QVERIFY(clearWasShown);
        QVERIFY(!clear->accessibleName().isEmpty());
        QCOMPARE(field->text(), QString());
        QCOMPARE(screen->appliedQuery(), QString());
        QCOMPARE(screen->view(), TableDetailsScreen::View::Rows);
        QCOMPARE(screen->rowsModel()->rowCount(), 4);
        QVERIFY(!clear->isVisible());
        // Longer than a whole delay. If clearing had not dropped "beta", it would be applied by
        // now.
        QTest::qWait(900);
        QCOMPARE(screen->appliedQuery(), QString());
    }

    void emptyTableShowsInfoBarAndEmptyState()
    {
        App app;
        app.selectFixture();
        TableDetailsScreen *screen = nullptr;
        {
            // The first frame is the spinner, held there by the lock.
            pgfixture::TableLock lock(QStringLiteral("browse.empty_table"));
            QVERIFY(lock.awaitHeld(int(kWait)));
            screen = app.details(QStringLiteral("browse.empty_table"));
            QCOMPARE(screen->view(), TableDetailsScreen::View::Loading);
            QVERIFY(showsSpinner(screen));
        }
        // The lock is released at the end of the block, after which the fetch brings no rows. The
        // search field, the limits and the count stay visible beside the empty state, so the user
        // can still change the request.
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::NoRows, kWait);
        QVERIFY(screen->searchField()->isVisible());
        QVERIFY(screen->maxRowsButton(500)->isVisible());
        QCOMPARE(screen->countLabel()->text(), QStringLiteral("0 row(s)"));
        QCOMPARE(screen->searchField()->placeholderText(), QStringLiteral("Type to search..."));
        QCOMPARE(screen->searchField()->accessibleName(), QStringLiteral("Search..."));
        QCOMPARE(screen->titleBar()->backButton()->accessibleName(), QStringLiteral("Back"));
        // Escape leaves from the search field too; so does the back control.
        screen->searchField()->setFocus();
        QTest::keyClick(screen->searchField(), Qt::Key_Escape);
        QCOMPARE(app.navigator()->depth(), 1);
        screen = app.details(QStringLiteral("browse.empty_table"));
        screen->titleBar()->backButton()->click();
        QCOMPARE(app.navigator()->depth(), 1);
    }

    void failuresShowTheirOwnViews()
    {
        App app;
        // No connector: only the title bar.
        TableDetailsScreen *screen = app.details(QStringLiteral("public.users"));
        // Compared right after the push: without a connector there is nothing to load, so the page
        // does not pass through Loading.
        QCOMPARE(screen->view(), TableDetailsScreen::View::Nothing);
        QVERIFY(!screen->searchField()->isVisible());
        QCOMPARE(screen->titleBar()->title(), QStringLiteral("public.users"));
        app.navigator()->pop();

        // A statement that fails: the message.
        app.selectFixture();
        screen = app.details(QStringLiteral("public.no_such_table"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Failed, kWait);
        auto *message = screen->findChild<QLabel *>();
        bool found = false;
        for (QLabel *label : screen->findChildren<QLabel *>())
            found = found || (label->isVisible() && label->text() == QStringLiteral("Could not load rows. Check the connection."));
        QVERIFY(message && found);
        QCOMPARE(screen->rowCount(), qint64(0));
        // A failed count gives the number 0 as well. The label tells it apart from an empty table,
        // which reads "0 row(s)".
        QTRY_COMPARE(screen->countLabel()->text(), QStringLiteral("Row count unknown"));
        // Sorting or another limit after a failure simply asks again, the spinner first. A
        // missing table takes no lock: the request is held back behind a statement of the same
        // connection that waits in one.
        {
            pgfixture::TableLock lock(QStringLiteral("browse.users"));
            QVERIFY(lock.awaitHeld(int(kWait)));
            // This count goes through the same connector as the page and is stuck behind the lock,
            // so the page's next request has to queue after it. That keeps the spinner up long
            // enough to be seen.
            QCoro::Task<qint64> parked = app.target().connector()->countRows(QStringLiteral("browse.users"));
            QTRY_VERIFY_WITH_TIMEOUT(usersStatementWaits(), kWait);
            QTest::mouseClick(screen->maxRowsButton(200), Qt::LeftButton);
            QCOMPARE(screen->view(), TableDetailsScreen::View::Loading);
            QVERIFY(showsSpinner(screen));
            lock.release();
            // A QCoro task can be moved but not copied. Running it to its end here also confirms
            // that the parked statement survived the wait: browse.users has one row.
            QCOMPARE(testsupport::runTask(std::move(parked)), std::optional<qint64>(1));
        }
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Failed, kWait);
        app.target().setMaxRows(100);
        app.navigator()->pop();

        // A server that is not there: the message with its cause, never an empty table.
        auto connector = app.target().connector();
        // The target gets its new connector before the old one is disconnected, so nothing can ask
        // the old one for rows in between.
        app.target().setConnector(makeConnector(app.prefs, QStringLiteral("1")));
        testsupport::runVoidTask(connector->disconnect());
        screen = app.details(QStringLiteral("public.users"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Failed, kWait);
        QCOMPARE(screen->failureView()->cause(), QStringLiteral("Database server unreachable: connection refused"));
    }

    void connectionLostDuringTheFetchShowsTheMessage()
    {
        App app;
        app.selectFixture();
        // Hold the rows back with a lock, then end the server process that waits for it.
        pgfixture::TableLock lock(QStringLiteral("browse.users"));
        QVERIFY(lock.awaitHeld(int(kWait)));
        TableDetailsScreen *screen = app.details(QStringLiteral("browse.users"));
        // The count asks first and waits in the lock; the rows wait behind it on the same connection.
        QTRY_VERIFY_WITH_TIMEOUT(usersStatementWaits(), kWait);
        // The lock holds the page in Loading, so the loss of the connection is certain to fall
        // into the fetch.
        QCOMPARE(screen->view(), TableDetailsScreen::View::Loading);
        // Uses the same filter as usersStatementWaits, so it ends the page's server process. The
        // session that holds the lock is not waiting and is left alone.
        adminSql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                                "AND query LIKE '%\"browse\".\"users\"%'"));
        // The lock is still held, so the page can have left Loading only because its connection
        // was lost and not because an answer came.
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Failed, kWait);
        lock.release();
        // The next request reconnects.
        QTest::mouseClick(screen->maxRowsButton(200), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
    }

    // Leaving the page while its count waits in the server ends the statement there, while the
    // lock that holds it is still taken.
    void leavingCancelsOnTheServer()
    {
        App app;
        app.selectFixture();
        pgfixture::TableLock lock(QStringLiteral("browse.users"));
        QVERIFY(lock.awaitHeld(int(kWait)));
        // A QPointer becomes null when the page is deleted, which a plain pointer would not show.
        QPointer<TableDetailsScreen> screen = app.details(QStringLiteral("browse.users"));
        QTRY_VERIFY_WITH_TIMEOUT(usersStatementWaits(), kWait);
        app.navigator()->pop();
        QTRY_VERIFY(screen.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(!usersStatementWaits(), kWait);
        // With the lock still taken, the waiting statement cannot have ended by getting its turn;
        // it must have been cancelled.
        QVERIFY(lock.held());
    }

    void resultsAfterCloseAreDropped()
    {
        App app;
        app.selectFixture();
        // Kept so that the test can go on asking through the same connection after the page is
        // gone.
        std::shared_ptr<PostgresConnector> connector = app.target().connector();
        // The count and the rows are held in the server until the page has gone.
        pgfixture::TableLock lock(QStringLiteral("browse.users"));
        QVERIFY(lock.awaitHeld(int(kWait)));
        QPointer<TableDetailsScreen> screen = app.details(QStringLiteral("browse.users"));
        QTRY_VERIFY_WITH_TIMEOUT(usersStatementWaits(), kWait);
        QCOMPARE(screen->view(), TableDetailsScreen::View::Loading);
        app.navigator()->pop();
        // The page has to be deleted before the lock is released; otherwise the results would
        // reach a page that is still alive.
        QTRY_VERIFY(screen.isNull());
        lock.release();
        // Asked behind the closed page's two statements on the same connection: once this is
        // answered, their results have come back to the page's tasks, which drop them.
        const std::optional<qint64> count = testsupport::runTask(connector->countRows(QStringLiteral("browse.users")));
        QCOMPARE(count, std::optional<qint64>(1));
        QCOMPARE(app.navigator()->depth(), 1);

        // The connector still answers later requests on the same connection.
        TableDetailsScreen *next = app.details(QStringLiteral("browse.users"));
        QTRY_COMPARE_WITH_TIMEOUT(next->view(), TableDetailsScreen::View::Rows, kWait);
        // A search waiting for its delay when the page closes is dropped too.
        next->searchField()->setText(QStringLiteral("other"));
        QTest::keyClick(next->searchField(), Qt::Key_Return);
        app.navigator()->pop();
        // Longer than the delay of a search. One that was not dropped would run into the deleted
        // page during this wait.
        QTest::qWait(900);
    }
};

// Supplies main() with a QApplication and runs the slots. The class is declared in a source file,
// so its generated meta-object code is included right after this line; without it the test does
// not link.
QTEST_MAIN(TestBrowsing)
#include "test_browsing.moc"
