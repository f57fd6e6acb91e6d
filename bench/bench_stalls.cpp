// The longest stall of the window's event loop (StallMeter) while the real window lists
// 100 000 tables, opens a table whose result has 65 535 columns, opens its first table and shows
// each tab for the first time, each part in a fresh process, twenty times: the closing table
// gives the worst. No real server gives the first two, so a stand-in on loopback
// (wide_pg_server.py) answers: the figures are the client's. Goal: no stall over 16 ms. Figures
// are printed, never asserted.
#include "app_target.h"
#include "bench_table.h"
#include "entry/main.h"
#include "screen/connections_screen.h"
#include "screen/favourites_screen.h"
#include "screen/home_screen.h"
#include "screen/settings_screen.h"
#include "screen/table_details_screen.h"
#include "screen/tables_screen.h"
#include "stall_meter.h"
#include "utils/connector_factory.h"
#include "utils/postgres_connector.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "widgets/navigator.h"
#include "widgets/table_card_delegate.h"

#include "test_support.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScrollBar>
#include <QStringList>
#include <QStandardPaths>
#include <QTableView>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <memory>

using namespace quarrow;

namespace {

// The stand-in server, serving `tables` tables and rows of `columns` columns.
class StandIn {
public:
    StandIn(int tables, int columns, int rows = 1)
    {
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(QUARROW_BENCH_DIR "/wide_pg_server.py"), QString::number(tables),
                         QString::number(columns), QString::number(rows)});
        if (m_process.waitForReadyRead(10000))
            m_port = m_process.readLine().trimmed().toInt();
    }
    ~StandIn()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished();
    }
    int port() const { return m_port; }

private:
    QProcess m_process;
    int m_port = 0;
};

struct App {
    SettingsPreferenceBackend backend{testsupport::temporaryIniPath()};
    PreferenceStore prefs{backend, QStringLiteral("quarrowv1_")};
    MyApp *root = nullptr;
    std::unique_ptr<ProviderScope> scope;
    explicit App(int port)
    {
        root = new MyApp(prefs);
        scope.reset(buildProvider(prefs, root));
        scope->resize(1000, 720);
        scope->show();
        ConnectionData record;
        record.key = QStringLiteral("bench");
        record.host = QStringLiteral("127.0.0.1");
        record.port = port;
        record.database = QStringLiteral("bench");
        record.username = QStringLiteral("bench");
        record.useSSL = false;
        scope->appTarget().setSelected(record.key);
        scope->appTarget().setConnector(ConnectorFactory::create(record, prefs));
        settle(200);
    }
    ~App()
    {
        while (root->navigator()->depth() > 1)
            root->navigator()->pop();
        settle(50);
        if (auto connector = scope->appTarget().connector())
            testsupport::runVoidTask(connector->disconnect());
        scope.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static void settle(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

struct Stalls {
    double startMs = 0; // the user's action itself (a click, a push): one turn of the loop
    double afterMs = 0; // the longest stall after it, until done and a little longer
    double tookMs = 0;  // from the action until done
};

// Runs `start`, then the loop until `done` holds (a minute at most, else the benchmark fails),
// then a little longer for what the work left for later.
Stalls measure(const std::function<void()> &start, const std::function<bool()> &done)
{
    StallMeter meter;
    QElapsedTimer clock;
    clock.start();
    start();
    Stalls stalls;
    stalls.startMs = clock.nsecsElapsed() / 1e6;
    meter.start();
    while (!done() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // A stall figure of work that never ended would read as a pass.
    if (!done()) {
        std::fprintf(stderr, "the work did not end within a minute\n");
        std::exit(1);
    }
    stalls.tookMs = clock.nsecsElapsed() / 1e6;
    App::settle(300);
    stalls.afterMs = meter.stop();
    return stalls;
}

void benchTables(int count)
{
    StandIn server(count, 1);
    App app(server.port());
    HomeScreen *home = app.root->findChild<HomeScreen *>();
    TablesScreen *tables = nullptr;
    const Stalls stalls = measure([&] { home->tabButton(1)->click(); }, [&] {
        tables = qobject_cast<TablesScreen *>(home->currentScreen());
        return tables && tables->view() == TablesScreen::View::List;
    });
    const int shown = tables ? tables->list()->model()->rowCount() : 0;
    std::printf("%d tables: list shown after %.0f ms (%d cards); the click on the tab %.1f ms, longest stall after "
                "it %.1f ms (goal <= 16)\n",
                count, stalls.tookMs, shown, stalls.startMs, stalls.afterMs);
    benchtable::row("stall, click on the Tables tab", benchtable::figure(stalls.startMs, "ms"), "-", "-", NAN,
                    "<= 16 ms");
    benchtable::row("worst stall, listing " + std::to_string(count) + " tables", benchtable::figure(stalls.afterMs, "ms"),
                    "-", "-", NAN, "<= 16 ms");
}

void benchWideResult(int columns, int rows = 1, const std::string &name = {})
{
    StandIn server(1, columns, rows);
    App app(server.port());
    if (rows > 1)
        app.scope->appTarget().setMaxRows(rows);
    TableDetailsScreen *screen = nullptr;
    const Stalls stalls = measure(
        [&] {
            screen = new TableDetailsScreen(QStringLiteral("bench.wide"));
            app.root->navigator()->push(screen);
        },
        [&] { return screen->view() == TableDetailsScreen::View::Rows; });
    const double stall = std::max(stalls.startMs, stalls.afterMs);
    std::printf("    (opening the page %.1f ms, longest stall after it %.1f ms)\n", stalls.startMs, stalls.afterMs);
    std::printf("result of %d rows x %d columns: grid shown after %.0f ms (%d x %d), longest stall %.1f ms (goal <= 16)\n",
                rows, columns, stalls.tookMs, screen->grid()->model()->rowCount(), screen->grid()->model()->columnCount(),
                stall);
    const std::string what = rows > 1 ? std::to_string(rows) + " x " + std::to_string(columns) + " result"
                                      : "a " + std::to_string(columns) + "-column result";
    benchtable::row(name.empty() ? "worst stall, " + what : name, benchtable::figure(stall, "ms"), "-", "-", NAN, "<= 16 ms");
    if (rows <= 1)
        return;
    // Scrolling sideways brings unsized columns into view: each step is one turn of the loop.
    QTableView *grid = screen->grid();
    StallMeter meter;
    meter.start();
    for (int step = 0; step < 40; ++step) {
        grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->value() + grid->viewport()->width());
        App::settle(20);
    }
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    App::settle(100);
    const double scrolled = meter.stop();
    std::printf("    scrolling %d rows x %d columns sideways 40 screens: longest step %.1f ms (goal <= 16)\n", rows,
                columns, scrolled);
    benchtable::row("worst stall, scrolling a " + what + " sideways", benchtable::figure(scrolled, "ms"), "-", "-",
                    NAN, "<= 16 ms");
}

// The first click on tab `index` of a window that has shown only its first tab, or with `via`,
// the click back to tab `index` after tab `via` has been shown. The figure is the longest stall
// from the click until the tab's first frame is drawn and a little after.
void benchTab(const char *name, int index, const std::function<bool(QWidget *)> &ready, int via = -1)
{
    StandIn server(10, 1);
    App app(server.port());
    HomeScreen *home = app.root->findChild<HomeScreen *>();
    if (via >= 0) {
        home->tabButton(via)->click();
        App::settle(1000);
    }
    const Stalls stalls = measure([&] { home->tabButton(index)->click(); },
                                  [&] { return home->currentIndex() == index && ready(home->currentScreen()); });
    const double stall = std::max(stalls.startMs, stalls.afterMs);
    const std::string what = std::string(via >= 0 ? "click back on the " : "first click on the ") + name + " tab";
    std::printf("%s: shown after %.0f ms; the click %.1f ms, longest stall after it %.1f ms (goal <= 16)\n",
                what.c_str(), stalls.tookMs, stalls.startMs, stalls.afterMs);
    benchtable::row("worst stall, " + what, benchtable::figure(stall, "ms"), "-", "-", NAN, "<= 16 ms");
}

void benchFavouritesTab()
{
    benchTab("Favourites", 2, [](QWidget *screen) {
        auto *favourites = qobject_cast<FavouritesScreen *>(screen);
        return favourites && favourites->view() == FavouritesScreen::View::NoData;
    });
}

void benchSettingsTab()
{
    benchTab("Settings", 3, [](QWidget *screen) {
        auto *settings = qobject_cast<SettingsScreen *>(screen);
        return settings && !settings->isLoading();
    });
}

void benchConnectionsTab()
{
    benchTab("Connections", 0, [](QWidget *screen) { return qobject_cast<ConnectionsScreen *>(screen) != nullptr; }, 1);
}

// Runs `parts` of this benchmark in a process of their own, so that what a process does only
// once (loading a library, decoding a picture) falls on each part's first click; `runs` times,
// each row giving its worst figure of them all. The first run's report lines are shown.
struct Worst {
    std::map<std::string, std::pair<double, std::string>> rows; // figure, the rest of its line
    std::vector<std::string> order;
};

bool runAlone(const QString &program, const QStringList &parts, Worst &worst, bool show)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, parts);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return false;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("@row\t")) {
            if (show && !line.isEmpty())
                std::printf("%s\n", line.constData());
            continue;
        }
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 7)
            continue;
        const std::string name = fields[1].toStdString();
        const double figure = fields[2].split(' ').value(0).toDouble();
        const std::string rest = fields.mid(3).join('\t').toStdString();
        auto found = worst.rows.find(name);
        if (found == worst.rows.end()) {
            worst.order.push_back(name);
            worst.rows[name] = {figure, rest};
        } else if (figure > found->second.first) {
            found->second = {figure, rest};
        }
    }
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    Services::registerDefaults();
    // Parts named on the command line run here, in order (for a profiler): "tables",
    // "columns", "rows-columns", "open", "favourites", "settings", "connections". Without any,
    // each group runs alone, twenty times over.
    const QStringList parts = QCoreApplication::arguments().mid(1);
    if (parts.isEmpty()) {
        const QString self = QCoreApplication::applicationFilePath();
        constexpr int runs = 20;
        Worst worst;
        bool ok = true;
        for (int run = 0; run < runs && ok; ++run) {
            for (const QStringList &group : {QStringList{QStringLiteral("tables"), QStringLiteral("columns")},
                                             QStringList{QStringLiteral("rows-columns")}, QStringList{QStringLiteral("open")},
                                             QStringList{QStringLiteral("favourites")},
                                             QStringList{QStringLiteral("settings")}, QStringList{QStringLiteral("connections")}})
                ok = runAlone(self, group, worst, run == 0) && ok;
        }
        std::printf("(the closing table gives the worst of %d runs, each part in a process of its own)\n", runs);
        for (const std::string &name : worst.order) {
            const auto &[figure, rest] = worst.rows[name];
            std::printf("@row\t%s (worst of %d)\t%s\t%s\n", name.c_str(), runs, benchtable::figure(figure, "ms").c_str(),
                        rest.c_str());
        }
        std::fflush(stdout);
        return ok ? 0 : 1;
    }
    const std::pair<const char *, void (*)()> known[] = {
        {"tables", [] { benchTables(100000); }},
        {"columns", [] { benchWideResult(65535); }},
        {"rows-columns", [] { benchWideResult(65535, 500); }},
        {"open", [] { benchWideResult(50, 1, "worst stall, first open of a table (50 columns)"); }},
        {"favourites", benchFavouritesTab},
        {"settings", benchSettingsTab},
        {"connections", benchConnectionsTab},
    };
    for (const QString &part : parts) {
        const auto found = std::find_if(std::begin(known), std::end(known),
                                        [&](const auto &entry) { return part == QLatin1String(entry.first); });
        if (found == std::end(known)) {
            std::fprintf(stderr, "unknown part: %s\n", qPrintable(part));
            return 2;
        }
        found->second();
    }
    return 0;
}
