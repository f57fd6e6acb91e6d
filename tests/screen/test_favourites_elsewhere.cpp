// Two Quarrow windows of one user: a table marked or unmarked in the other one shows on this
// one's Tables and Favourites tabs while they are open, at the place the user had scrolled to.
// The other window is this executable started again with "--writer", over the same real
// settings file; the table list comes from the real PostgreSQL fixture.

#include "app_harness.h"
#include "pg_fixture.h"
#include "tab_support.h"
#include "test_support.h"

#include "screen/favourites_screen.h"
#include "screen/tables_screen.h"
#include "utils/connector_factory.h"
#include "utils/functions.h"
#include "utils/store/platform_services.h"
#include "utils/store/records.h"
#include "widgets/table_card_delegate.h"
#include "widgets/table_list_model.h"

#include <QApplication>
#include <QProcess>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace quarrow;
using testsupport::reopenTab;

namespace {

// Plays both windows from one executable: main either runs the Qt Test cases or, given "--writer",
// changes one favourite in a settings file and exits. Each case seeds favourites, opens a tab,
// scrolls it, runs the writer on the same file, waits for changedElsewhere and then compares the
// tab. The settings file is the only channel by which the change gets from the writer to the open
// tab. The tables themselves live in a schema that is created once before the cases and dropped
// after them.
constexpr int kWait = 20000;
constexpr int kTables = 40;
const QString kConnection = QStringLiteral("conn-A");

// Two digits with a leading zero make text order equal number order: 7 gives "elsewhere.t07",
// which sorts before "elsewhere.t30".
QString table(int n) { return QStringLiteral("elsewhere.t%1").arg(n, 2, 10, QLatin1Char('0')); }

QStringList tables(const QList<int> &numbers)
{
    QStringList out;
    for (int n : numbers)
        out.append(table(n));
    return out;
}

// Builds the stored form of favourites, one JSON text per name, in the given order. It serves both
// to seed the preferences and to check what the Favourites tab reports.
QStringList entries(const QString &connection, const QStringList &names)
{
    QStringList out;
    for (const QString &name : names)
        out.append(FavouriteData{connection, name}.toJson());
    return out;
}

// The record carries kConnection, the same value the tests select and seed favourites under, so
// the marks belong to the connection that lists the tables.
std::shared_ptr<PostgresConnector> fixtureConnector(PreferenceStore &prefs)
{
    return ConnectorFactory::create(testsupport::fixtureRecord(kConnection, QStringLiteral("fixture")), prefs);
}

// The other window: one favourite added or removed in the file, then it quits.
int writer(const QString &path, const QString &action, const QString &connection, const QString &name)
{
    SettingsPreferenceBackend backend(path);
    PreferenceStore store(backend, QStringLiteral("quarrowv1_"));
    // A task that yields no value counts as a failed change.
    const bool done = action == QLatin1String("add")
                          ? testsupport::runTask(Utils::addFavourite(store, name, connection)).value_or(false)
                          : testsupport::runTask(Utils::deleteFravorite(store, name, connection)).value_or(false);
    // Pending writes must reach the file before the process ends, or the other window would have
    // nothing to notice. The flush is tried only after a successful change, and exit code 0 needs
    // both.
    return done && store.finishPendingWrites(PreferenceStore::exitWaitMs) ? 0 : 1;
}

bool runWriter(const QString &path, const QString &action, const QString &connection, const QString &name)
{
    QProcess other;
    other.setProcessChannelMode(QProcess::ForwardedChannels);
    other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--writer"), path, action, connection, name});
    // The exit code means something only after a normal exit, so a crashed writer is ruled out
    // first. The call blocks without running this process's event loop.
    return other.waitForFinished(60000) && other.exitStatus() == QProcess::NormalExit && other.exitCode() == 0;
}

QStringList marked(TableListModel *model)
{
    QStringList out;
    for (int row = 0; row < model->rowCount(); ++row) {
        // Tables of other schemas in the fixture database are passed over. Names come out in row
        // order, so expected lists must be in that order too.
        if (model->index(row).data(TableListModel::FavouriteRole).toBool() && model->name(row).startsWith(QLatin1String("elsewhere.")))
            out.append(model->name(row));
    }
    return out;
}

// The tests need a list taller than its view; a much larger window could leave nothing to scroll.
struct App : testsupport::AppHarness {
    App() { start(QSize(1000, 720)); }
};

} // namespace

class TestFavouritesElsewhere : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        Services::registerDefaults();
        QVERIFY2(pgfixture::available(), "the postgres fixture publishes its address");
        // Dropping first lets a run succeed after an earlier one that ended before its cleanup, as
        // CREATE SCHEMA fails on an existing name.
        QString sql = QStringLiteral("DROP SCHEMA IF EXISTS elsewhere CASCADE; CREATE SCHEMA elsewhere;"
                                     "GRANT USAGE ON SCHEMA elsewhere TO PUBLIC;");
        for (int n = 1; n <= kTables; ++n)
            sql += QStringLiteral("CREATE TABLE %1 (id integer);").arg(table(n));
        // This grant covers only tables that exist when it runs, so it has to follow the CREATE
        // TABLE statements.
        sql += QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA elsewhere TO PUBLIC;");
        QVERIFY(pgfixture::psql(sql));
    }

    void cleanupTestCase() { pgfixture::psql(QStringLiteral("DROP SCHEMA IF EXISTS elsewhere CASCADE")); }

    void tablesTabFollows_data()
    {
        QTest::addColumn<QStringList>("seeded");     // marked for the selected connection before
        QTest::addColumn<QString>("action");         // what the other window does
        QTest::addColumn<QString>("connection");     // ... for this connection
        QTest::addColumn<QString>("name");           // ... and this table
        QTest::addColumn<QStringList>("shown");      // the hearts marked afterwards

        QTest::newRow("marked-there") << QStringList() << "add" << kConnection << table(7) << tables({7});
        QTest::newRow("unmarked-there") << tables({7, 30}) << "remove" << kConnection << table(7) << tables({30});
        // The file gains an entry for t30, yet only t07 stays marked here, because a favourite
        // belongs to one connection.
        QTest::newRow("marked-for-another-connection")
            << tables({7}) << "add" << QStringLiteral("conn-B") << table(30) << tables({7});
    }

    void tablesTabFollows()
    {
        QFETCH(QStringList, seeded);
        QFETCH(QString, action);
        QFETCH(QString, connection);
        QFETCH(QString, name);
        QFETCH(QStringList, shown);
        App app;
        // Seeding goes through this window's own store and ends before the tab opens, so the first
        // comparison sees the seeded marks.
        QVERIFY(testsupport::runTask(app.prefs.setStringList(QStringLiteral("favourites"), entries(kConnection, seeded)))
                    .value_or(false));
        app.target().setSelected(kConnection);
        app.target().setConnector(fixtureConnector(app.prefs));
        auto *screen = reopenTab<TablesScreen>(app.home(), 1);
        // The table list arrives from the database later, hence the wait before any row is read.
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TablesScreen::View::List, kWait);
        QCOMPARE(marked(screen->tableModel()), seeded);
        // Somewhere down the list, as a user who looked for a table.
        const int row = int(screen->tableModel()->names().indexOf(table(25)));
        QVERIFY(row >= 0);
        screen->list()->scrollTo(screen->tableModel()->index(row), QAbstractItemView::PositionAtTop);
        QCoreApplication::processEvents();
        const int scrolled = screen->list()->verticalScrollBar()->value();
        // At position 0 the later comparison would also pass for a list that had jumped back to
        // the top.
        QVERIFY(scrolled > 0);

        QSignalSpy told(&app.prefs, &PreferenceStore::changedElsewhere);
        QVERIFY(runWriter(app.backend.sharedPath(), action, connection, name));
        // wait() counts only signals emitted while it runs. That works because runWriter blocks
        // without handling events, which leaves the notice to be delivered here.
        QVERIFY(told.wait(kWait));
        // Compared once with no retry: the marks must be up to date as soon as the signal has been
        // handled.
        QCOMPARE(marked(screen->tableModel()), shown);
        QCOMPARE(screen->list()->verticalScrollBar()->value(), scrolled);
        // The same screen object must still be current, so replacing the tab with a fresh one
        // would fail.
        QCOMPARE(app.home()->currentScreen(), screen);
    }

    void favouritesTabFollows_data()
    {
        QTest::addColumn<QStringList>("seeded");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("listed"); // the list afterwards; empty: the empty-state view

        QList<int> many;
        for (int n = 1; n <= 30; ++n)
            many.append(n);
        QList<int> manyWithout5 = many;
        manyWithout5.removeOne(5);
        // Expected names follow the stored order, and a new favourite goes to the end: t01 to t30,
        // then t31.
        QTest::newRow("marked-there") << tables(many) << "add" << kConnection << table(31) << tables(many + QList<int>{31});
        QTest::newRow("unmarked-there") << tables(many) << "remove" << kConnection << table(5) << tables(manyWithout5);
        QTest::newRow("last-one-unmarked-there") << tables({3}) << "remove" << kConnection << table(3) << QStringList();
        QTest::newRow("marked-for-another-connection")
            << tables(many) << "add" << QStringLiteral("conn-B") << table(31) << tables(many);
    }

    void favouritesTabFollows()
    {
        QFETCH(QStringList, seeded);
        QFETCH(QString, action);
        QFETCH(QString, connection);
        QFETCH(QString, name);
        QFETCH(QStringList, listed);
        App app;
        QVERIFY(testsupport::runTask(app.prefs.setStringList(QStringLiteral("favourites"), entries(kConnection, seeded)))
                    .value_or(false));
        app.target().setSelected(kConnection);
        app.target().setConnector(fixtureConnector(app.prefs));
        auto *screen = reopenTab<FavouritesScreen>(app.home(), 2);
        // No wait here, unlike the Tables tab: the list must be showing as soon as the tab is
        // open.
        QCOMPARE(screen->view(), FavouritesScreen::View::List);
        QCOMPARE(screen->tableModel()->names(), seeded);
        QScrollBar *bar = screen->list()->verticalScrollBar();
        QCoreApplication::processEvents();
        const bool scrollable = bar->maximum() > 0;
        // Halfway leaves room for the range to shrink. With t05 gone the maximum drops by a row,
        // and a bar at its end would be pushed back.
        if (scrollable)
            bar->setValue(bar->maximum() / 2);
        const int scrolled = bar->value();

        QSignalSpy told(&app.prefs, &PreferenceStore::changedElsewhere);
        QVERIFY(runWriter(app.backend.sharedPath(), action, connection, name));
        QVERIFY(told.wait(kWait));
        // Removing the only favourite, t03, must switch to the empty view, where names and scroll
        // position no longer matter.
        if (listed.isEmpty()) {
            QCOMPARE(screen->view(), FavouritesScreen::View::NoData);
            return;
        }
        QCOMPARE(screen->view(), FavouritesScreen::View::List);
        QCOMPARE(screen->tableModel()->names(), listed);
        // The entries carry the connection as well as the name, so a conn-B favourite that slipped
        // in would show up here.
        QCOMPARE(screen->favourites(), entries(kConnection, listed));
        QCoreApplication::processEvents();
        // A list that could scroll must really have been scrolled, or the next comparison would
        // prove nothing.
        QVERIFY(!scrollable || scrolled > 0);
        QCOMPARE(bar->value(), scrolled);
    }
};

int main(int argc, char **argv)
{
    // Six arguments are the program, the flag and the four values runWriter passes. Other command
    // lines go on to Qt Test, so its own options still work.
    if (argc == 6 && qstrcmp(argv[1], "--writer") == 0) {
        QCoreApplication app(argc, argv);
        // The writer is a separate process and does not inherit the test mode set in initTestCase.
        QStandardPaths::setTestModeEnabled(true);
        return writer(QString::fromLocal8Bit(argv[2]), QString::fromLatin1(argv[3]), QString::fromUtf8(argv[4]),
                      QString::fromUtf8(argv[5]));
    }
    QApplication app(argc, argv);
    TestFavouritesElsewhere test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_favourites_elsewhere.moc"
