// Each user action over a far link (the link fixture's 50 ms each way, a 100 ms round trip),
// in round trips: the action's time over the far port less its time over the near port of the
// same relay (the server's and the client's own time), divided by the round trip. Beside the
// connect figures: psql's connect and one query over the same two ports, as a whole process.
// Runs on the link's client side (scripts/run-bench starts it there).
#include "utils/direct_postgres_connector.h"
#include "utils/pg/pg_client.h"
#include "utils/ssh_postgres_connector.h"
#include "utils/store/preference_store.h"
#include "utils/store/settings_preference_backend.h"

#include "bench_table.h"
#include "psql_peer.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <functional>
#include <vector>

using namespace quarrow;
using testsupport::env;
using testsupport::runTask;
using testsupport::runVoidTask;

namespace {

// Odd on purpose: with 7 samples the median is the fourth one in order, a time that was really
// measured and not a mean of two. The psql peer is given the same count.
constexpr int kRounds = 7;

// Takes the samples by value, so sorting leaves the caller's list in the order it was measured. An
// empty list gives -1, the same mark that a failed measurement carries.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// One host and two ports per service: the near and far ports must lead to the same server, or
// subtracting one time from the other would not cancel the server's share. rttMs is the full trip
// there and back, in milliseconds.
struct Endpoints {
    QString linkHost;
    int pgNear = 0, pgFar = 0, sshNear = 0, sshFar = 0;
    double rttMs = 0;
};

// Far and near connectors differ in nothing but the port. The connector is returned before any
// connect has been asked of it.
std::shared_ptr<PostgresConnector> direct(const Endpoints &e, int port)
{
    return std::make_shared<DirectPostgresConnector>(PgEndpoint{.host = e.linkHost,
                                                                .port = port,
                                                                .database = env("QUARROW_TEST_PG_DATABASE"),
                                                                .username = env("QUARROW_TEST_PG_USER"),
                                                                .password = env("QUARROW_TEST_PG_PASSWORD"),
                                                                .useSSL = true});
}

std::shared_ptr<PostgresConnector> tunnelled(const Endpoints &e, int sshPort, PreferenceStore &prefs)
{
    // The database sits beside the SSH server, as behind a bastion: only the SSH hop is far.
    return std::make_shared<SSHPostgresConnector>(PgEndpoint{.host = env("QUARROW_TEST_PG_CERT_HOST"),
                                                             .port = env("QUARROW_TEST_PG_PORT").toLongLong(),
                                                             .database = env("QUARROW_TEST_PG_DATABASE"),
                                                             .username = env("QUARROW_TEST_PG_USER"),
                                                             .password = env("QUARROW_TEST_PG_PASSWORD"),
                                                             .useSSL = true},
                                                  SshEndpoint{.sshHost = e.linkHost,
                                                              .sshPort = sshPort,
                                                              .sshUsername = env("QUARROW_TEST_SSH_USER"),
                                                              .sshPassword = env("QUARROW_TEST_SSH_PASSWORD")},
                                                  prefs);
}

// The shared pointer is taken by value here and in the coroutines below, so the coroutine's own
// frame keeps the connector alive while it is suspended.
QCoro::Task<bool> connectOnce(std::shared_ptr<PostgresConnector> c)
{
    auto connection = co_await c->connect();
    co_return bool(connection);
}

// Does not call connect itself: on a fresh connector the count has to bring the connection up, so
// the time covers both. A count of zero is a failed round, so public.users needs at least one row.
QCoro::Task<bool> connectAndCount(std::shared_ptr<PostgresConnector> c)
{
    const qint64 n = co_await c->countRows(QStringLiteral("public.users"));
    co_return n > 0;
}

QCoro::Task<bool> listTables(std::shared_ptr<PostgresConnector> c)
{
    const QStringList tables = co_await c->fetchTables();
    co_return !tables.isEmpty();
}

// What the table screen starts when it opens: the count and the rows, together.
QCoro::Task<bool> openTable(std::shared_ptr<PostgresConnector> c)
{
    // Both calls are made before either is awaited, since a QCoro task starts running when it is
    // called. Awaiting the count before calling fetchRows would put the two waits one after the
    // other and add their round trips together.
    auto counting = c->countRows(QStringLiteral("public.big"));
    auto fetching = c->fetchRows(QStringLiteral("public.big"), false, 100, QString());
    const qint64 n = co_await std::move(counting);
    const auto rows = co_await std::move(fetching);
    // Exactly 100 rows must come back, so public.big has to hold at least that many.
    co_return n > 0 && rows && rows->size() == 100;
}

// The size must equal the limit, which makes a short answer a failed round. The largest limit
// asked for in main is 300.
QCoro::Task<bool> fetch(std::shared_ptr<PostgresConnector> c, QString orderBy, bool descending, qint64 limit)
{
    const auto rows = co_await c->fetchRows(QStringLiteral("public.big"), descending, limit, orderBy);
    co_return rows && rows->size() == limit;
}

QCoro::Task<void> release(std::shared_ptr<PostgresConnector> c) { co_await c->disconnect(); }

// Wall time in milliseconds, or -1 when the action reports false or yields no result. A real time
// is never negative, so later code tests for failure with a plain "< 0".
double timed(const std::function<QCoro::Task<bool>()> &action)
{
    QElapsedTimer clock;
    clock.start();
    // The action is called after the clock has started, because the part of a task up to its first
    // suspension already runs inside that call.
    const bool ok = runTask(action()).value_or(false);
    return ok ? double(clock.nsecsElapsed()) / 1e6 : -1;
}

struct Figure {
    double far = -1, near = -1;
};

// With far 215 ms, near 15 ms and a trip of 100 ms this gives (215 - 15) / 100 = 2.00. If either
// side is missing, the result is -1.
double roundTrips(const Figure &f, double rtt) { return f.far < 0 || f.near < 0 ? -1 : (f.far - f.near) / rtt; }

std::string msAndTrips(double ms, double trips)
{
    if (ms < 0)
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.0f ms = %.2f RT", ms, trips);
    return text;
}

std::string nearText(double ms) { return ms < 0 ? "-" : "near " + benchtable::figure(ms, "ms"); }

// A fresh connector per round: `make` builds it, `action` is timed on it from the idle state.
Figure connectFigure(const std::function<std::shared_ptr<PostgresConnector>(bool far)> &make,
                     const std::function<QCoro::Task<bool>(std::shared_ptr<PostgresConnector>)> &action)
{
    std::vector<double> far, near;
    for (int i = 0; i < kRounds; ++i) {
        // Far and near take turns within a round, so a slow drift in the machine's load falls on
        // both sides alike.
        for (bool isFar : {true, false}) {
            auto c = make(isFar);
            const double ms = timed([&] { return action(c); });
            // Runs after the time is taken, so disconnecting is not part of the figure, and it
            // also runs when the action failed.
            runVoidTask(release(c));
            (isFar ? far : near).push_back(ms);
        }
    }
    // One failed round voids the whole figure. Left in, a -1 would sort to the front and pull the
    // median towards the faster samples.
    for (const std::vector<double> *v : {&far, &near}) {
        if (std::find_if(v->begin(), v->end(), [](double x) { return x < 0; }) != v->end())
            return {};
    }
    return {median(far), median(near)};
}

// One connected connector per side; `action` is timed again and again on it.
Figure actionFigure(std::shared_ptr<PostgresConnector> far, std::shared_ptr<PostgresConnector> near,
                    const std::function<QCoro::Task<bool>(std::shared_ptr<PostgresConnector>)> &action)
{
    // Both connectors must already be connected, or the first sample would contain the connect as
    // well.
    std::vector<double> f, n;
    for (int i = 0; i < kRounds; ++i) {
        f.push_back(timed([&] { return action(far); }));
        n.push_back(timed([&] { return action(near); }));
    }
    for (const std::vector<double> *v : {&f, &n}) {
        if (std::find_if(v->begin(), v->end(), [](double x) { return x < 0; }) != v->end())
            return {};
    }
    return {median(f), median(n)};
}

// A negative peerTrips means there is no psql figure to compare with.
void report(const char *name, const Figure &f, double rtt, const std::string &peer, double peerTrips, const char *goal)
{
    const double trips = roundTrips(f, rtt);
    std::printf("%-34s far %8.1f ms  near %7.1f ms  -> %.2f round trips%s\n", name, f.far, f.near, trips,
                peerTrips >= 0 ? qPrintable(QStringLiteral("  (psql %1)").arg(peerTrips, 0, 'f', 2)) : "");
    // Where psql is the peer, the ratio is ours over psql's round trips; else the round trips.
    const double ratio = trips < 0 ? NAN : peerTrips > 0 ? trips / peerTrips : trips;
    // Ours at 3.00 trips against psql's 4.00 gives a ratio of 0.75; without a peer, 1.12 trips are
    // passed on as 1.12. A failed figure becomes NAN.
    benchtable::row(std::string("link 100 ms: ") + name, msAndTrips(f.far, trips), nearText(f.near), peer, ratio, goal);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A missing link fixture ends the run with 0, so it does not count as a failure. A skip
    // reason, when set, is printed in preference to the general text.
    if (!env("QUARROW_TEST_LINK_SKIP").isEmpty() || env("QUARROW_TEST_LINK_HOST").isEmpty()) {
        std::printf("bench_link: skipped (%s)\n", qPrintable(env("QUARROW_TEST_LINK_SKIP").isEmpty()
                                                              ? QStringLiteral("no link fixture")
                                                              : env("QUARROW_TEST_LINK_SKIP")));
        return 0;
    }
    // OpenSSL reads its default CA file from this variable, so it is set before the first
    // connector is built. psql gets the same file through sslrootcert.
    qputenv("SSL_CERT_FILE", env("QUARROW_TEST_PG_CA_FILE").toLocal8Bit());
    Endpoints e;
    e.linkHost = env("QUARROW_TEST_LINK_HOST");
    e.pgNear = env("QUARROW_TEST_LINK_PG_PORT").toInt();
    e.pgFar = env("QUARROW_TEST_LINK_PG_FAR_PORT").toInt();
    e.sshNear = env("QUARROW_TEST_LINK_SSH_PORT").toInt();
    e.sshFar = env("QUARROW_TEST_LINK_SSH_FAR_PORT").toInt();
    // The fixture gives the delay one way: 50 ms becomes a round trip of 100 ms.
    e.rttMs = 2 * env("QUARROW_TEST_LINK_DELAY_MS").toDouble();
    std::printf("link: %s, round trip %.0f ms on the far ports (%d, ssh %d), none on the near ones (%d, ssh %d)\n",
                qPrintable(e.linkHost), e.rttMs, e.pgFar, e.sshFar, e.pgNear, e.sshNear);

    // Declared before the store that is built on it, and both before the tunnelled connectors,
    // since locals are destroyed in reverse order.
    SettingsPreferenceBackend backend(testsupport::temporaryIniPath());
    PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
    const auto makeDirect = [&](bool far) { return direct(e, far ? e.pgFar : e.pgNear); };
    const auto makeTunnel = [&](bool far) { return tunnelled(e, far ? e.sshFar : e.sshNear, prefs); };

    // psql: connect (TLS, SCRAM) and one query, over the same ports.
    const auto psqlAt = [&](int port) {
        return psqlpeer::median({QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 sslmode=verify-full sslrootcert=%5")
                                     .arg(e.linkHost)
                                     .arg(port)
                                     .arg(env("QUARROW_TEST_PG_DATABASE"), env("QUARROW_TEST_PG_USER"),
                                          env("QUARROW_TEST_PG_CA_FILE")),
                                 env("QUARROW_TEST_PG_PASSWORD")},
                                QStringLiteral("SELECT count(*) FROM public.users"), kRounds)
            .ms;
    };
    const Figure psql{psqlAt(e.pgFar), psqlAt(e.pgNear)};
    const double psqlTrips = roundTrips(psql, e.rttMs);
    std::printf("%-34s far %8.1f ms  near %7.1f ms  -> %.2f round trips\n", "psql: connect + one query", psql.far,
                psql.near, psqlTrips);
    const std::string psqlText = "psql " + msAndTrips(psql.far, psqlTrips);

    // This row and the next divide by the same psql trips, which include psql's one query.
    report("connect", connectFigure(makeDirect, connectOnce), e.rttMs, psqlText, psqlTrips, "<= 1.0x psql's RT");
    report("connect + one query", connectFigure(makeDirect, connectAndCount), e.rttMs, psqlText, psqlTrips,
           "<= 1.0x psql's RT");
    report("connect through SSH", connectFigure(makeTunnel, connectOnce), e.rttMs, "-", -1, "-");

    auto far = makeDirect(true), near = makeDirect(false);
    // Connecting here, outside the timed rounds, leaves only the action itself in the figures
    // below.
    if (!runTask(connectOnce(far)).value_or(false) || !runTask(connectOnce(near)).value_or(false)) {
        std::printf("bench_link: no connection over the link\n");
        return 1;
    }
    report("list tables", actionFigure(far, near, listTables), e.rttMs, "-", -1, "<= 1.3 RT");
    report("open table (count + rows)", actionFigure(far, near, openTable), e.rttMs, "-", -1, "<= 1.3 RT");
    report("sort", actionFigure(far, near, [](auto c) { return fetch(c, QStringLiteral("label"), true, 100); }),
           e.rttMs, "-", -1, "<= 1.3 RT");
    // No order column and 300 rows in place of 100.
    report("change row limit", actionFigure(far, near, [](auto c) { return fetch(c, QString(), false, 300); }),
           e.rttMs, "-", -1, "<= 1.3 RT");
    runVoidTask(release(far));
    runVoidTask(release(near));

    // If the far tunnel does not connect, the near one is not tried and the row is left out. Both
    // are released either way.
    auto farTunnel = makeTunnel(true), nearTunnel = makeTunnel(false);
    if (runTask(connectOnce(farTunnel)).value_or(false) && runTask(connectOnce(nearTunnel)).value_or(false))
        report("open table through SSH", actionFigure(farTunnel, nearTunnel, openTable), e.rttMs, "-", -1, "<= 1.3 RT");
    runVoidTask(release(farTunnel));
    runVoidTask(release(nearTunnel));
    return 0;
}
