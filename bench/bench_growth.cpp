// Whether repeated work stays flat: the resident memory that 500 opens of a table (and the way
// back) and 500 switches of the selected connection leave behind in the real window, after a
// warm-up, against the PostgreSQL fixture (scripts/run-bench). Goal: at most 5 MB each.
#include "app_target.h"
#include "bench_table.h"
#include "entry/main.h"
#include "screen/connections_screen.h"
#include "screen/home_screen.h"
#include "screen/table_details_screen.h"
#include "utils/connector_factory.h"
#include "utils/postgres_connector.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "widgets/navigator.h"

#include "app_harness.h"
#include "pg_fixture.h"
#include "test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>

using namespace quarrow;

namespace {

constexpr int warmUp = 50;
constexpr int rounds = 500;

long residentKiB()
{
    // What the allocator keeps for later is not held by the program.
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

using testsupport::fixtureRecord;

struct App : testsupport::AppHarness {
    App()
    {
        start(QSize(1000, 720));
        settle();
    }
    ~App()
    {
        stop();
        settle();
    }
};

// Resident memory added by `count` more rounds after `warmUp` of them, in KiB.
long growth(const std::function<bool()> &round)
{
    for (int i = 0; i < warmUp; ++i) {
        if (!round())
            return -1;
    }
    settle();
    const long before = residentKiB();
    for (int i = 0; i < rounds; ++i) {
        if (!round())
            return -1;
    }
    settle();
    return residentKiB() - before;
}

void report(const char *what, long kib)
{
    if (kib < 0) {
        std::printf("%s: a round did not finish\n", what);
        return;
    }
    std::printf("%s %d times after %d: resident memory %+.2f MB (%.1f KB a time; goal <= 5 MB)\n", what, rounds,
                warmUp, kib / 1024.0, double(kib) / rounds);
    benchtable::row(std::string("memory growth, ") + what + " x" + std::to_string(rounds),
                    benchtable::figure(kib / 1024.0, "MB"), "-", "-", NAN, "<= 5 MB");
}

void benchOpenTable()
{
    App app;
    app.scope->appTarget().setSelected(QStringLiteral("bench"));
    app.scope->appTarget().setConnector(ConnectorFactory::create(fixtureRecord(QStringLiteral("bench")), app.prefs));
    Navigator *navigator = app.root->navigator();
    const long kib = growth([&] {
        auto *screen = new TableDetailsScreen(QStringLiteral("bench_growth.t"));
        navigator->push(screen);
        QElapsedTimer limit;
        limit.start();
        while (screen->view() != TableDetailsScreen::View::Rows && limit.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const bool shown = screen->view() == TableDetailsScreen::View::Rows;
        navigator->pop();
        settle();
        return shown;
    });
    report("open a table and go back", kib);
}

void benchSwitchConnections()
{
    App app;
    auto *screen = qobject_cast<ConnectionsScreen *>(app.root->findChild<HomeScreen *>()->currentScreen());
    const ConnectionData records[2] = {fixtureRecord(QStringLiteral("first")), fixtureRecord(QStringLiteral("second"))};
    int next = 0;
    const long kib = growth([&] {
        // Passwords given in the record, as the demo's are: the keychain is no part of this figure.
        const bool done = testsupport::runVoidTask(screen->selectConnection(records[next], ConnectionKind::Demo));
        next = 1 - next;
        settle();
        return done && app.scope->appTarget().selected() == records[1 - next].key;
    });
    report("switch the connection", kib);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    Services::registerDefaults();
    if (!pgfixture::available()) {
        std::printf("bench_growth: the postgres fixture is not running\n");
        return 1;
    }
    const bool seeded = pgfixture::psqlScript(QStringLiteral(R"sql(
DROP SCHEMA IF EXISTS bench_growth CASCADE;
CREATE SCHEMA bench_growth;
CREATE TABLE bench_growth.t AS
  SELECT g AS id, 'name ' || g AS name, g * 1.5 AS amount, now() AS at, md5(g::text) AS hash
  FROM generate_series(1, 50) g;
GRANT USAGE ON SCHEMA bench_growth TO PUBLIC;
GRANT SELECT ON ALL TABLES IN SCHEMA bench_growth TO PUBLIC;
)sql"),
                                              pgfixture::database());
    if (!seeded)
        return 1;
    // One part alone when named (for a heap profiler): "tables" or "connections".
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (only.isEmpty() || only == QLatin1String("tables"))
        benchOpenTable();
    if (only.isEmpty() || only == QLatin1String("connections"))
        benchSwitchConnections();
    pgfixture::psqlScript(QStringLiteral("DROP SCHEMA IF EXISTS bench_growth CASCADE"), pgfixture::database());
    return 0;
}
