// Figures for the browsing screens against the PostgreSQL fixture (run by scripts/run-bench):
//  - opening a 500 x 50 table until its grid has painted, against a plain blocking libpq fetch
//    (connect and PQexec, the rows left in libpq's result: the floor, bench/pg_floor, a process
//    of its own that links libpq alone);
//  - the first connect and fetch of a run, in a fresh process a moment after its window shows,
//    against the same floor (time and CPU), and against the next connect in that process;
//  - 10 000 tables: from the end of fetchTables to the first painted list, and scrolling to the end;
//  - one local filter over 500 x 50 fetched rows;
//  - resident memory added by a grid of 500 x 50 values of 1 KB, against their raw bytes, in a
//    process of its own.
// The database stays for the next run against the same server; it is rebuilt only when it is
// not complete.
#include "app_target.h"
#include "entry/main.h"
#include "screen/home_screen.h"
#include "screen/table_details_screen.h"
#include "screen/tables_screen.h"
#include "utils/connector_factory.h"
#include "utils/functions.h"
#include "utils/store/platform_services.h"
#include "utils/postgres_connector.h"
#include "utils/store/preference_store.h"
#include "widgets/navigator.h"
#include "widgets/rows_search.h"
#include "widgets/table_card_delegate.h"

#include "app_harness.h"
#include "pg_fixture.h"
#include "bench_support.h"
#include "bench_table.h"
#include "pg_floor_client.h"
#include "psql_peer.h"
#include "test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTableView>
#include <QToolButton>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

using namespace quarrow;

namespace {

QString env(const char *name) { return qEnvironmentVariable(name); }

bool adminSql(const QString &sql, const QString &database)
{
    return pgfixture::psqlScript(sql, database);
}

std::shared_ptr<PostgresConnector> makeConnector(PreferenceStore &prefs, const QString &database)
{
    ConnectionData record;
    record.key = QStringLiteral("bench");
    record.host = env("QUARROW_TEST_PG_HOST");
    record.port = env("QUARROW_TEST_PG_PORT").toInt();
    record.database = database;
    record.username = env("QUARROW_TEST_PG_USER");
    record.password = Utils::xorEncrypt(env("QUARROW_TEST_PG_PASSWORD"));
    record.useSSL = false;
    return ConnectorFactory::create(record, prefs);
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

long residentKiB()
{
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

// Calls `done` once a paint of the viewport, with `ready()` true, is on screen.
class PaintWatch : public QObject {
public:
    // The filter sees the paint before it happens: the scroll area draws the cells from a filter
    // of its own, installed earlier and so called after this one. The report comes in the next
    // loop turn, once the repaint manager has painted the window and flushed the frame.
    PaintWatch(QWidget *viewport, std::function<bool()> ready, std::function<void()> done)
        : m_viewport(viewport), m_ready(std::move(ready)), m_done(std::move(done))
    {
        viewport->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_viewport && event->type() == QEvent::Paint && m_done && m_ready())
            QTimer::singleShot(0, this, std::exchange(m_done, {}));
        return false;
    }

private:
    QWidget *m_viewport;
    std::function<bool()> m_ready;
    std::function<void()> m_done;
};

struct App : testsupport::AppHarness {
    App() { start(QSize(1000, 720)); }
};

// Opens the table on a fresh connector; gives milliseconds until the grid has painted.
double g_rowsShownMs = 0; // of the last openUntilPainted: until the grid was filled

// How the open waits for the connection and the frame: spinning over the event loop (the
// figure's way, which wakes at once), or sleeping in it (for an instruction count under
// callgrind, which a spin would fill with idle turns).
enum class Waiting { Spin, Sleep };

// From the screen's creation to its first painted grid, on a window that has settled. One
// function for each way of waiting, so that callgrind can count the sleeping one alone.
template <Waiting waiting>
Q_NEVER_INLINE double timedOpen(App &app, const QString &table)
{
    QElapsedTimer clock;
    clock.start();
    auto *screen = new TableDetailsScreen(table);
    QObject::connect(screen, &TableDetailsScreen::viewChanged, screen, [&](TableDetailsScreen::View view) {
        if (view == TableDetailsScreen::View::Rows)
            g_rowsShownMs = clock.nsecsElapsed() / 1e6;
    });
    app.root->navigator()->push(screen); // opens at once; nothing paints before the loop runs
    bool painted = false;
    PaintWatch watch(screen->grid()->viewport(), [&] { return screen->view() == TableDetailsScreen::View::Rows; },
                     [&] { painted = true; });
    while (!painted && clock.elapsed() < 60000) {
        if constexpr (waiting == Waiting::Spin)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        else // the overload with a time limit never sleeps
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    if (!painted || screen->view() != TableDetailsScreen::View::Rows)
        std::printf("  (grid of %s did not paint)\n", qPrintable(table));
    return ms;
}

double openUntilPainted(const QString &database, const QString &table, long *residentAdded = nullptr,
                        Waiting waiting = Waiting::Spin)
{
    App app;
    app.target().setMaxRows(500);
    QCoreApplication::processEvents();
    const long before = residentAdded ? residentKiB() : 0;
    app.target().setConnector(makeConnector(app.prefs, database));
    app.target().setSelected(QStringLiteral("bench"));
    // The home screen finishes its own start (its first frames, the background pattern) before
    // the clock runs: a user opens a table from a window that has long been shown.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double ms = waiting == Waiting::Spin ? timedOpen<Waiting::Spin>(app, table) : timedOpen<Waiting::Sleep>(app, table);
    if (residentAdded)
        *residentAdded = residentKiB() - before;
    return ms;
}

// The floor of a fresh connect and fetch: bench/pg_floor, a process of its own that links libpq
// alone, timed from its main (libpq loaded with the program) through PQexec.
QString floorConninfo(const QString &database)
{
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 sslmode=disable")
        .arg(env("QUARROW_TEST_PG_HOST"), env("QUARROW_TEST_PG_PORT"), database, env("QUARROW_TEST_PG_USER"));
}

double floorConnectAndFetch(const QString &database, double *cpuMs = nullptr)
{
    const pgfloor::Figures figures =
        pgfloor::once(floorConninfo(database), env("QUARROW_TEST_PG_PASSWORD"), QStringLiteral("SELECT * FROM bench.t500x50 LIMIT 500"));
    if (cpuMs)
        *cpuMs = figures.value(QStringLiteral("wholeCpuMs"), -1);
    return figures.value(QStringLiteral("wholeMs"), -1);
}

// CPU time of the whole process, every thread.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void benchOpenTable(const QString &database)
{
    // Pairs enough for the medians to hold still from run to run: with 15, the same build's
    // ratio moved by a tenth between runs on a quiet machine.
    QList<double> ours, plain, filled;
    for (int i = 0; i < 31; ++i) {
        plain.append(floorConnectAndFetch(database));
        ours.append(openUntilPainted(database, QStringLiteral("bench.t500x50")));
        filled.append(g_rowsShownMs);
    }
    QList<double> connector;
    for (int i = 0; i < 15; ++i) {
        SettingsPreferenceBackend backend(testsupport::temporaryIniPath());
        PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
        QElapsedTimer clock;
        clock.start();
        auto c = makeConnector(prefs, database);
        auto rows = testsupport::runTask(c->fetchRows(QStringLiteral("bench.t500x50"), false, 500, QString()));
        connector.append(clock.nsecsElapsed() / 1e6);
        testsupport::runVoidTask(c->disconnect());
    }
    const psqlpeer::Target target{QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 sslmode=disable")
                                      .arg(env("QUARROW_TEST_PG_HOST"), env("QUARROW_TEST_PG_PORT"), database, env("QUARROW_TEST_PG_USER")),
                                  env("QUARROW_TEST_PG_PASSWORD")};
    const double peer = psqlpeer::median(target, QStringLiteral("SELECT * FROM bench.t500x50 LIMIT 500"), 11).ms;
    const double o = median(ours), p = median(plain);
    std::printf("connector alone, fresh connection + fetchRows 500x50: %.1f ms; ratio to libpq connect + fetch %.2f\n",
                median(connector), median(connector) / p);
    std::printf("open 500x50 until painted: %.1f ms (grid filled at %.1f ms); pg_floor connect + fetch: %.1f ms; ratio %.2f (goal <= 1.3)\n",
                o, median(filled), p, o / p);
    std::printf("psql -Atc of the same rows as a process: %.1f ms\n", peer);
    const std::string floor = benchtable::figure(p, "ms"), peerText = benchtable::figure(benchtable::known(peer), "ms");
    benchtable::row("open 500x50 until painted", benchtable::figure(o, "ms"), floor, peerText, benchtable::over(o, p), "<= 1.3x");
    benchtable::row("connect + fetchRows 500x50", benchtable::figure(median(connector), "ms"), floor, peerText,
                    benchtable::over(median(connector), p), "-");
}

void benchFilter(const QString &database, PreferenceStore &prefs)
{
    auto connector = makeConnector(prefs, database);
    auto rows = testsupport::runTask(connector->fetchRows(QStringLiteral("bench.t500x50"), false, 500, QString()));
    testsupport::runVoidTask(connector->disconnect());
    if (!rows || !*rows) {
        std::printf("filter: no rows fetched\n");
        return;
    }
    const QList<PgRow> &fetched = **rows;
    for (const QString &query : {QStringLiteral("no such text"), QStringLiteral("R250C"), QStringLiteral("c50")}) {
        QList<double> times;
        qsizetype kept = 0;
        for (int i = 0; i < 31; ++i) {
            QElapsedTimer clock;
            clock.start();
            kept = RowsSearch(query).matchingRows(fetched).size();
            times.append(clock.nsecsElapsed() / 1e6);
        }
        std::printf("filter 500x50 by \"%s\" (%lld kept): %.3f ms (goal <= 5)\n", qPrintable(query), qlonglong(kept), median(times));
        benchtable::row("filter 500x50, \"" + query.toStdString() + "\"", benchtable::figure(median(times), "ms"), "-", "-", NAN,
                        "<= 5 ms");
    }
}

void benchTableList(const QString &database)
{
    App app;
    app.target().setSelected(QStringLiteral("bench"));
    app.target().setConnector(makeConnector(app.prefs, database));
    HomeScreen *home = app.root->findChild<HomeScreen *>();
    QElapsedTimer clock;
    double firstPaint = -1;
    bool painted = false;
    home->tabButton(1)->click();
    auto *tables = qobject_cast<TablesScreen *>(home->currentScreen());
    CardListView *list = tables->list();
    PaintWatch *watch = nullptr;
    QObject::connect(tables, &TablesScreen::viewChanged, tables, [&](TablesScreen::View view) {
        if (view != TablesScreen::View::List)
            return;
        clock.start(); // fetchTables has just given its list
        watch = new PaintWatch(list->viewport(), [] { return true; }, [&] {
            firstPaint = clock.nsecsElapsed() / 1e6;
            painted = true;
        });
    });
    QElapsedTimer limit;
    limit.start();
    while (!painted && limit.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::printf("10000-table list: %lld cards; end of fetchTables to first painted frame: %.2f ms (goal <= 16)\n",
                qlonglong(list->model()->rowCount()), firstPaint);
    benchtable::row("10 000-table list to first frame", benchtable::figure(benchtable::known(firstPaint), "ms"), "-", "-", NAN,
                    "<= 16 ms");

    // Scroll to the end one page at a time, painting each frame.
    QScrollBar *bar = list->verticalScrollBar();
    QList<double> frames;
    QElapsedTimer total;
    total.start();
    for (int value = 0; value < bar->maximum(); value += list->viewport()->height()) {
        QElapsedTimer frame;
        frame.start();
        bar->setValue(std::min(value + list->viewport()->height(), bar->maximum()));
        list->viewport()->repaint();
        frames.append(frame.nsecsElapsed() / 1e6);
    }
    const double worst = frames.isEmpty() ? 0 : *std::max_element(frames.begin(), frames.end());
    std::printf("scrolling to the end: %lld frames in %.1f ms, median %.2f ms, worst %.2f ms per frame\n",
                qlonglong(frames.size()), total.nsecsElapsed() / 1e6, median(frames), worst);
    benchtable::row("10 000-table list: worst scroll frame", benchtable::figure(worst, "ms"), "-", "-", NAN, "<= 16 ms");
    QElapsedTimer jump;
    jump.start();
    list->scrollToBottom();
    list->viewport()->repaint();
    const double jumpMs = jump.nsecsElapsed() / 1e6;
    std::printf("jump to the last card and paint: %.2f ms\n", jumpMs);
    benchtable::row("10 000-table list: jump to the end", benchtable::figure(jumpMs, "ms"), "-", "-", NAN, "<= 16 ms");
    delete watch;
}

// In a child process: the window's first connect of the run, as a user makes it half a second
// after the window has shown (a click on a connection, then on the Tables tab): a fresh
// connector's connect and fetchRows of 500 x 50. Then the next one in the same process, which
// finds done whatever the first did for the first time.
int firstConnectCase(const QString &database)
{
    App app;
    benchsupport::runLoopFor(500);
    QMap<QString, double> figures;
    for (const QString &name : {QStringLiteral("first"), QStringLiteral("next")}) {
        const double cpuStart = processCpuMs();
        QElapsedTimer clock;
        clock.start();
        auto c = makeConnector(app.prefs, database);
        const auto rows = testsupport::runTask(c->fetchRows(QStringLiteral("bench.t500x50"), false, 500, QString()));
        figures.insert(name + QStringLiteral("Ms"), clock.nsecsElapsed() / 1e6);
        figures.insert(name + QStringLiteral("CpuMs"), processCpuMs() - cpuStart);
        testsupport::runVoidTask(c->disconnect());
        if (!rows || !rows->has_value() || (*rows)->size() != 500)
            return 1;
        benchsupport::runLoopFor(100);
    }
    benchsupport::printResult(figures);
    return 0;
}

void benchFirstConnect(const QString &database)
{
    QMap<QString, QList<double>> ours;
    QList<double> plain, plainCpu, firstOverNext;
    for (int i = 0; i < 15; ++i) {
        const QMap<QString, double> values = benchsupport::runCase(QStringLiteral("first-connect"));
        for (auto it = values.begin(); it != values.end(); ++it)
            ours[it.key()].append(it.value());
        // The first and the next of one process, as one pair: processes differ more from each
        // other (where they run, how fast) than a first connect from the next.
        if (values.value(QStringLiteral("nextCpuMs")) > 0)
            firstOverNext.append(values.value(QStringLiteral("firstCpuMs")) / values.value(QStringLiteral("nextCpuMs")));
        double cpu = -1;
        plain.append(floorConnectAndFetch(database, &cpu));
        plainCpu.append(cpu);
    }
    const auto of = [&](const char *key) {
        return ours.contains(QLatin1String(key)) ? median(ours.value(QLatin1String(key))) : -1.0;
    };
    const double o = of("firstMs"), oCpu = of("firstCpuMs"), next = of("nextMs"), nextCpu = of("nextCpuMs");
    const double p = median(plain), pCpu = median(plainCpu), pairs = firstOverNext.isEmpty() ? NAN : median(firstOverNext);
    std::printf("first connect of a run + fetchRows 500x50, a fresh process 500 ms after its window: %.1f ms, CPU %.1f ms; "
                "pg_floor connect + fetch from its main: %.1f ms, CPU %.1f ms; ratio %.2f (goal <= 1.2), CPU %.2f\n"
                "  the next connect in the same process: %.1f ms, CPU %.1f ms; the first's CPU over the next's, median of "
                "the processes' own ratios %.2f (goal <= 1.1; of the medians %.2f)\n",
                o, oCpu, p, pCpu, o / p, oCpu / pCpu, next, nextCpu, pairs, oCpu / nextCpu);
    benchtable::row("first connect + fetchRows 500x50", benchtable::figure(benchtable::known(o), "ms"),
                    benchtable::figure(p, "ms"), "-", benchtable::over(o, p), "<= 1.2x");
    benchtable::row("first connect + fetchRows: CPU", benchtable::figure(benchtable::known(oCpu), "ms"),
                    benchtable::figure(benchtable::known(pCpu), "ms"), "-", benchtable::over(oCpu, pCpu), "-");
    benchtable::row("first connect vs the next: CPU", benchtable::figure(benchtable::known(oCpu), "ms"),
                    benchtable::figure(benchtable::known(nextCpu), "ms"), "-", pairs, "<= 1.1x");
}

// By hand, for an instruction count: `valgrind --tool=callgrind --toggle-collect='*timedOpen<*1>*'
// bench_browsing --case open-asleep` (against `--toggle-collect=main pg_floor --once ...`). A warm-up
// open first (fonts, style, libpq loaded), then three counted ones.
int openAsleepCase(const QString &database)
{
    openUntilPainted(database, QStringLiteral("bench.t500x50"));
    for (int i = 0; i < 3; ++i)
        std::printf("open asleep: %.1f ms\n", openUntilPainted(database, QStringLiteral("bench.t500x50"), nullptr, Waiting::Sleep));
    return 0;
}

// In a child process: the resident memory that a painted grid of 500 x 50 values of 1 KB adds.
int gridMemoryCase(const QString &database)
{
    qint64 raw = 0;
    {
        SettingsPreferenceBackend backend(testsupport::temporaryIniPath());
        PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
        auto c = makeConnector(prefs, database);
        const auto rows = testsupport::runTask(c->fetchRows(QStringLiteral("bench.t1k"), false, 500, QString()));
        for (const PgRow &row : rows && rows->has_value() ? **rows : QList<PgRow>()) {
            for (qsizetype i = 0; i < row.size(); ++i)
                raw += row.bytes(i).size();
        }
        testsupport::runVoidTask(c->disconnect());
    }
    openUntilPainted(database, QStringLiteral("bench.t1k")); // warm-up: libraries, fonts, caches
    long added = 0;
    openUntilPainted(database, QStringLiteral("bench.t1k"), &added);
    benchsupport::printResult({{QStringLiteral("addedKiB"), double(added)}, {QStringLiteral("rawBytes"), double(raw)}});
    return raw > 0 ? 0 : 1;
}

void benchMemory()
{
    QList<double> added, raw;
    for (int i = 0; i < 3; ++i) {
        const QMap<QString, double> values = benchsupport::runCase(QStringLiteral("grid-memory"));
        added.append(values.value(QStringLiteral("addedKiB")));
        raw.append(values.value(QStringLiteral("rawBytes")));
    }
    const double a = benchsupport::median(added), r = benchsupport::median(raw);
    std::printf("resident memory added by a 500x50 grid of 1 KB values: %.1f MiB; raw bytes %.1f MiB; ratio %.2f (goal <= 1.5)\n",
                a / 1024.0, r / 1048576.0, benchsupport::ratio(a * 1024.0, r));
    benchtable::row("500x50 grid of 1 KB: memory vs raw", benchtable::figure(a / 1024.0, "MB"),
                    benchtable::figure(r / 1048576.0, "MB"), "-", benchtable::over(a * 1024.0, r), "<= 1.5x");
}

// The tables, unless the database already holds them all: the 10 000 tables of schema bench
// come in one transaction, and statistics of t1k mean that the ANALYZE made last has run.
bool prepare(const QString &database)
{
    const auto scalar = [](const QString &sql, const QString &db) { return pgfixture::scalar(sql, db); };
    if (scalar(QStringLiteral("SELECT count(*) FROM pg_database WHERE datname = '%1'").arg(database), QStringLiteral("postgres"))
            == QStringLiteral("1")
        && scalar(QStringLiteral("SELECT count(*) FROM pg_stats WHERE schemaname = 'bench' AND tablename = 't1k'"), database).toInt() > 0
        && scalar(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'bench'"), database) == QStringLiteral("10000"))
        return true;
    std::printf("preparing %s...\n", qPrintable(database));
    std::fflush(stdout);
    adminSql(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(database), QStringLiteral("postgres"));
    if (!adminSql(QStringLiteral("CREATE DATABASE %1").arg(database), QStringLiteral("postgres")))
        return false;
    return adminSql(QStringLiteral(R"sql(
CREATE SCHEMA bench;
DO $$
DECLARE cols text; vals text;
BEGIN
  SELECT string_agg(format('c%s text', i), ', ') INTO cols FROM generate_series(1, 50) i;
  EXECUTE format('CREATE TABLE bench.t500x50 (%s)', cols);
  EXECUTE format('CREATE TABLE bench.t1k (%s)', cols);
  SELECT string_agg(format('''r'' || g || ''c%s value''', i), ', ') INTO vals FROM generate_series(1, 50) i;
  EXECUTE format('INSERT INTO bench.t500x50 SELECT %s FROM generate_series(1, 500) g', vals);
  SELECT string_agg(format('rpad(g || ''-%s-'', 1000, ''abcdefghij'')', i), ', ') INTO vals FROM generate_series(1, 50) i;
  EXECUTE format('INSERT INTO bench.t1k SELECT %s FROM generate_series(1, 500) g', vals);
  FOR i IN 1..9998 LOOP
    EXECUTE format('CREATE TABLE bench.%I (id integer)', 'table_' || lpad(i::text, 5, '0'));
  END LOOP;
END $$;
GRANT USAGE ON SCHEMA bench TO PUBLIC;
GRANT SELECT ON ALL TABLES IN SCHEMA bench TO PUBLIC;
ANALYZE;
)sql"), database);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    Services::registerDefaults();
    if (env("QUARROW_TEST_PG_PORT").isEmpty()) {
        std::printf("bench_browsing: the postgres fixture is not running\n");
        return 1;
    }
    const QString database = QStringLiteral("quarrow_bench_browse");
    if (benchsupport::requestedCase(argc, argv) == QStringLiteral("grid-memory"))
        return gridMemoryCase(database);
    if (benchsupport::requestedCase(argc, argv) == QStringLiteral("first-connect"))
        return firstConnectCase(database);
    if (benchsupport::requestedCase(argc, argv) == QStringLiteral("open-asleep"))
        return openAsleepCase(database);
    if (!prepare(database))
        return 1;

    {
        SettingsPreferenceBackend backend(testsupport::temporaryIniPath());
        PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
        benchOpenTable(database);
        benchFirstConnect(database);
        benchFilter(database, prefs);
        benchTableList(database);
        benchMemory();
    }
    return 0;
}
