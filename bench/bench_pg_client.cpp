// PostgreSQL client figures against the postgres fixture (run by scripts/run-bench):
//  - the longest event-loop stall during a TLS connect that trusts the system bundle (plus the
//    fixture's CA), against a connect without TLS (goal: at most 16 ms);
//  - how long a connection switch (disconnect) takes while the running statement waits for a
//    lock that another session holds, directly and through the SSH tunnel when the sshd fixture
//    runs, against the close that lets the statement finish (the lock then held 3 s; goal: at
//    most 2 s);
//  - what a 100-row request costs against a hostile server that sends rows without end (with
//    and without heeding the cancel) and one that announces a 1 GB row: rows and bytes kept,
//    bytes read, the growth of the process's peak memory (goal: about those 100 rows);
//  - the peak memory of a whole process whose request (without a row limit, the build's byte
//    cap) meets a server that sends a 1 GB row, and one that sends rows without end, against
//    the cap (goal: at most 1.2 times it). Each runs in a child process of its own, which starts
//    its own hostile server, so that its peak is its own.

#include "utils/direct_postgres_connector.h"
#include "utils/pg/pg_client.h"
#include "utils/ssh_postgres_connector.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "bench_support.h"
#include "bench_table.h"
#include "hostile_pg_server.h"
#include "pg_fixture.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace quarrow;
using namespace std::chrono_literals;
using testsupport::env;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double worst(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void row(const char *figure, double ours, const char *floorName, double floor, const char *goal)
{
    if (*floorName)
        std::printf("%-48s %9.2f   %-24s %9.2f   goal %s\n", figure, ours, floorName, floor, goal);
    else
        std::printf("%-48s %9.2f   %-24s %9s   goal %s\n", figure, ours, "", "", goal);
    std::fflush(stdout);
}

QCoro::Task<std::shared_ptr<PgConnection>> openQuietly(PgConnectParams params)
{
    try {
        co_return co_await PgConnection::open(std::move(params));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "open failed: %s\n", e.what());
    }
    co_return std::shared_ptr<PgConnection>();
}

// The longest stall of the event loop during each of `rounds` connects, in ms.
std::vector<double> connectStalls(const PgConnectParams &params, int rounds)
{
    std::vector<double> stalls;
    for (int i = 0; i < rounds; ++i) {
        std::optional<std::shared_ptr<PgConnection>> connection;
        qint64 stall = 0;
        {
            testsupport::EventLoopChecker loop(1ms);
            connection = testsupport::runTask(openQuietly(params), 30s);
            stall = loop.longestWallStallMs();
        }
        if (!connection || !*connection)
            return {};
        testsupport::runVoidTask((*connection)->close());
        stalls.push_back(double(stall));
    }
    return stalls;
}

// The system's bundle with the fixture's CA added, as `make run` trusts the demo server.
QString systemBundleWithFixtureCa(const QTemporaryDir &dir)
{
    QFile system(QString::fromLocal8Bit(X509_get_default_cert_file()));
    QFile fixture(env("QUARROW_TEST_PG_CA_FILE"));
    QFile out(dir.filePath(QStringLiteral("bundle.pem")));
    if (!system.open(QIODevice::ReadOnly) || !fixture.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return {};
    out.write(system.readAll() + "\n" + fixture.readAll());
    return out.fileName();
}

bool tlsConnectStall()
{
    QTemporaryDir dir;
    const QString bundle = systemBundleWithFixtureCa(dir);
    if (bundle.isEmpty()) {
        std::fprintf(stderr, "the system CA bundle could not be read\n");
        return false;
    }
    qputenv("SSL_CERT_FILE", bundle.toLocal8Bit());
    const int rounds = 15;
    const std::vector<double> tls = connectStalls(pgfixture::params(pgfixture::scram(), true), rounds);
    const std::vector<double> plain = connectStalls(pgfixture::params(pgfixture::scram(), false), rounds);
    if (tls.empty() || plain.empty())
        return false;
    row("TLS connect, system bundle: stall median ms", median(tls), "connect without TLS", median(plain), "<= 16");
    row("TLS connect, system bundle: stall worst ms", worst(tls), "connect without TLS", worst(plain), "<= 16");
    // Beside it the same connect without TLS: what the client stalls when no bundle is loaded.
    benchtable::row("TLS connect: stall median", benchtable::figure(median(tls), "ms"), benchtable::figure(median(plain), "ms"),
                    "-", NAN, "<= 16 ms");
    benchtable::row("TLS connect: stall worst", benchtable::figure(worst(tls), "ms"), benchtable::figure(worst(plain), "ms"), "-",
                    NAN, "<= 16 ms");
    return true;
}

// Waits, with the event loop running, until `ready` holds; false after `limitMs`.
template<typename Ready>
bool waitFor(Ready ready, int limitMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > limitMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Milliseconds from asking for the switch (`leave`) until it is done, while the connector's
// statement waits for a lock another session holds; negative when the set-up failed.
double switchUnderLock(const std::shared_ptr<PostgresConnector> &connector,
                       const std::function<QCoro::Task<void>(PostgresConnector::Connection)> &leave,
                       std::chrono::milliseconds releaseAfter = std::chrono::milliseconds::zero())
{
    pgfixture::HeldLock lock(QStringLiteral("bench_switch"));
    const auto connection = testsupport::runTask(connector->ensureConnected());
    if (!waitFor([&] { return lock.held(); }) || !connection || !*connection)
        return -1;
    const int pid = (*connection)->backendPid();
    auto fetching = connector->fetchRows(lock.table(), false, 100, QString());
    if (!waitFor([&] { return pgfixture::waitsOnLock(pid); }))
        return -1;
    if (releaseAfter > std::chrono::milliseconds::zero())
        QTimer::singleShot(releaseAfter, [&lock] { lock.release(); });
    QElapsedTimer clock;
    clock.start();
    const bool done = testsupport::runVoidTask(leave(*connection), 60s);
    const double ms = clock.nsecsElapsed() / 1e6;
    testsupport::runTask(std::move(fetching), 60s);
    testsupport::runVoidTask(connector->disconnect());
    return done ? ms : -1;
}

bool switchLatency()
{
    const auto disconnect = [](std::shared_ptr<PostgresConnector> c) {
        return [c](PostgresConnector::Connection) { return c->disconnect(); };
    };
    const auto finishFirst = [](PostgresConnector::Connection connection) { return connection->close(); };
    const pgfixture::Role role = pgfixture::scram();
    const auto direct = [&] {
        return std::make_shared<DirectPostgresConnector>(PgEndpoint{.host = env("QUARROW_TEST_PG_CERT_HOST"),
                                                                    .port = pgfixture::port(),
                                                                    .database = pgfixture::database(),
                                                                    .username = role.user,
                                                                    .password = role.password,
                                                                    .useSSL = true});
    };
    std::vector<double> ours;
    for (int i = 0; i < 5; ++i) {
        auto c = direct();
        ours.push_back(switchUnderLock(c, disconnect(c)));
    }
    const double waiting = switchUnderLock(direct(), finishFirst, 3s);
    if (worst(ours) < 0 || waiting < 0)
        return false;
    row("switch with a lock held: disconnect ms (median)", median(ours), "close, lock ends at 3 s", waiting, "<= 2000");
    row("switch with a lock held: disconnect ms (worst)", worst(ours), "close, lock ends at 3 s", waiting, "<= 2000");
    benchtable::row("switch, lock held: median", benchtable::figure(median(ours), "ms"), "-", "-", NAN, "<= 2000 ms");
    benchtable::row("switch, lock held: worst", benchtable::figure(worst(ours), "ms"), "-", "-", NAN, "<= 2000 ms");
    return true;
}

bool switchLatencyThroughTunnel()
{
    if (!env("QUARROW_TEST_SSH_SKIP").isEmpty() || env("QUARROW_TEST_SSH_PORT").isEmpty()) {
        std::printf("(switch through the SSH tunnel: skipped, the sshd fixture is not running)\n");
        return true;
    }
    SettingsPreferenceBackend backend(testsupport::temporaryIniPath());
    PreferenceStore preferences(backend, QStringLiteral("quarrowv1_"));
    const pgfixture::Role role = pgfixture::scram();
    std::vector<double> ours;
    for (int i = 0; i < 5; ++i) {
        auto c = std::make_shared<SSHPostgresConnector>(PgEndpoint{.host = env("QUARROW_TEST_PG_CERT_HOST"),
                                                                   .port = pgfixture::port(),
                                                                   .database = pgfixture::database(),
                                                                   .username = role.user,
                                                                   .password = role.password,
                                                                   .useSSL = true},
                                                        SshEndpoint{.sshHost = env("QUARROW_TEST_SSH_HOST"),
                                                                    .sshPort = env("QUARROW_TEST_SSH_PORT").toLongLong(),
                                                                    .sshUsername = env("QUARROW_TEST_SSH_USER"),
                                                                    .sshPassword = env("QUARROW_TEST_SSH_PASSWORD")},
                                                        preferences);
        ours.push_back(switchUnderLock(c, [c](PostgresConnector::Connection) { return c->disconnect(); }));
    }
    if (worst(ours) < 0)
        return false;
    row("switch with a lock held, SSH tunnel: ms (median)", median(ours), "", 0, "<= 2000");
    row("switch with a lock held, SSH tunnel: ms (worst)", worst(ours), "", 0, "<= 2000");
    benchtable::row("switch, lock held, SSH: median", benchtable::figure(median(ours), "ms"), "-", "-", NAN, "<= 2000 ms");
    benchtable::row("switch, lock held, SSH: worst", benchtable::figure(worst(ours), "ms"), "-", "-", NAN, "<= 2000 ms");
    return true;
}

// The process's peak and current resident memory in KiB; resetPeak() starts a new peak (Linux).
qint64 peakKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

qint64 currentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// Rows that ask for 100 may keep 100 rows and what they hold; a row that never ends may hold
// what the byte cap allows, no more.
void hostileRows(const QString &scenario, const PgTraffic &traffic, qint64 growthKib, qint64 byteCap)
{
    const std::string name = "hostile " + scenario.toStdString();
    benchtable::row(name + ": kept",
                    std::to_string(traffic.rowsKept) + " rows, " + benchtable::figure(traffic.bytesKept / 1024.0, "KB"), "-", "-",
                    NAN, "<= 100 rows");
    benchtable::row(name + ": read", benchtable::figure(traffic.bytesRead / 1048576.0, "MB"), "-", "-", NAN, "-");
    const std::string added = benchtable::figure(double(growthKib), "KB");
    if (traffic.rowsKept > 0) {
        benchtable::row(name + ": peak added vs kept", added, benchtable::figure(traffic.bytesKept / 1024.0, "KB"), "-",
                        benchtable::over(double(growthKib) * 1024, double(traffic.bytesKept)), "<= 100 rows' worth");
    } else {
        benchtable::row(name + ": peak added vs cap", added, benchtable::figure(byteCap / 1048576.0, "MB"), "-",
                        benchtable::over(double(growthKib) * 1024, double(byteCap)), "<= 1.2x cap");
    }
}

// A connector to the hostile server, whose scenario is the database's name.
std::shared_ptr<DirectPostgresConnector> hostileConnector(HostilePgServer &server, const QString &scenario,
                                                          std::chrono::milliseconds statementLimit)
{
    return std::make_shared<DirectPostgresConnector>(server.endpoint(scenario),
                                                     ConnectorTimeLimits{.connect = 10s, .statement = statementLimit});
}

bool hostileCost(HostilePgServer &server, const QString &scenario)
{
    auto connector = hostileConnector(server, scenario, 3s);
    const auto connection = testsupport::runTask(connector->ensureConnected());
    if (!connection || !*connection)
        return false;
    resetPeak();
    const qint64 before = currentKib();
    const auto rows = testsupport::runTask(connector->fetchRows(QStringLiteral("public.t"), false, 100, QString()), 60s);
    waitFor([&] { return (*connection)->lastTraffic().finished; });
    const qint64 growth = peakKib() - before;
    const PgTraffic traffic = (*connection)->lastTraffic();
    std::printf("hostile %-13s rows %s; kept %lld rows, %lld bytes; read %.1f MiB; peak memory +%lld KiB\n",
                qPrintable(scenario), rows && rows->has_value() ? qPrintable(QString::number(rows->value().size())) : "failed",
                static_cast<long long>(traffic.rowsKept), static_cast<long long>(traffic.bytesKept),
                traffic.bytesRead / 1048576.0, static_cast<long long>(growth));
    std::fflush(stdout);
    hostileRows(scenario, traffic, growth, connector->resultByteCap());
    testsupport::runVoidTask(connector->disconnect());
    return true;
}

bool hostileServers()
{
    HostilePgServer server;
    if (server.port() == 0) {
        std::fprintf(stderr, "the hostile server did not start\n");
        return false;
    }
    bool ok = true;
    for (const char *scenario : {"endless", "endless-deaf", "huge-length"})
        ok = hostileCost(server, QString::fromLatin1(scenario)) && ok;
    return ok;
}

// The child of processPeaks(): one request without a row limit against `scenario`.
int processPeakCase(const QString &scenario)
{
    HostilePgServer server;
    if (server.port() == 0)
        return 1;
    auto connector = hostileConnector(server, scenario, 120s);
    const auto connection = testsupport::runTask(connector->ensureConnected());
    if (!connection || !*connection)
        return 1;
    const auto rows =
        testsupport::runTask(connector->fetchRows(QStringLiteral("public.t"), false, 1000000000, QString()), 300s);
    waitFor([&] { return (*connection)->lastTraffic().finished; });
    const PgTraffic traffic = (*connection)->lastTraffic();
    benchsupport::printResult({{QStringLiteral("peakKiB"), double(benchsupport::peakResidentKiB())},
                               {QStringLiteral("readMiB"), traffic.bytesRead / 1048576.0},
                               {QStringLiteral("failed"), rows && rows->has_value() ? 0.0 : 1.0}});
    testsupport::runVoidTask(connector->disconnect());
    return 0;
}

bool processPeaks()
{
    const double cap = double(PgResultLimits::defaultResultByteCap());
    bool ok = true;
    for (const auto &[scenario, name] : {std::pair{"huge-row:1073741824", "1 GB row"}, std::pair{"endless", "endless rows"}}) {
        const QMap<QString, double> values = benchsupport::runCase(QString::fromLatin1(scenario));
        if (values.isEmpty() || values.value(QStringLiteral("failed")) != 1.0) {
            std::fprintf(stderr, "hostile %s: the request did not fail at the cap\n", name);
            ok = false;
            continue;
        }
        const double peak = values.value(QStringLiteral("peakKiB")) * 1024;
        std::printf("hostile %-13s without a row limit: process peak %.0f MiB, read %.0f MiB; cap %.0f MiB\n", name,
                    peak / 1048576, values.value(QStringLiteral("readMiB")), cap / 1048576);
        benchtable::row(std::string("hostile ") + name + ": process peak vs cap", benchtable::figure(peak / 1048576, "MB"),
                        benchtable::figure(cap / 1048576, "MB"), "-", benchtable::over(peak, cap), "<= 1.2x cap");
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (const QString only = benchsupport::requestedCase(argc, argv); !only.isEmpty())
        return processPeakCase(only);
    if (!pgfixture::available()) {
        std::fprintf(stderr, "bench_pg_client: the postgres fixture is not running (use scripts/run-bench)\n");
        return 1;
    }
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.warning=false"); // failures here are the figures' own
    bool ok = tlsConnectStall();
    pgfixture::trustFixtureCa();
    ok = switchLatency() && ok;
    ok = switchLatencyThroughTunnel() && ok;
    ok = hostileServers() && ok;
    ok = processPeaks() && ok;
    return ok ? 0 : 1;
}
