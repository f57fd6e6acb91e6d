// Database access figures against the postgres fixture, each beside its floor: plain blocking
// libpq (PQexec, the rows left in libpq's result, no conversion at all) in bench/pg_floor, a
// process of its own that links libpq alone, measured in the same run:
//   - fetchRows of 500 rows x 20 mixed columns, and of 500 rows x 50 short texts (beside them,
//     for reference, libpq reading the same rows in single-row mode, as the client does)
//   - the listing of 1 000, 10 000 and 100 000 tables: wall and CPU time
//   - the longest event-loop stall while fetchRows reads 500 rows of 1 MB values
//   - 500 rows of 1 MB, 500 x 50 and the listing of 100 000 tables, each side a whole process
//     of its own: peak memory of the process and the part of it added by the data
// Beside them as the peer, psql -Atc of the same statement, timed as a whole process.
// The databases stay for the next run against the same server; each is rebuilt only when it
// is not complete.

#include "utils/direct_postgres_connector.h"
#include "utils/pg/pg_client.h"
#include "bench_support.h"
#include "bench_table.h"
#include "pg_floor_client.h"
#include "psql_peer.h"
#include "pg_fixture.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

using namespace quarrow;
using namespace std::chrono_literals;

namespace {

QString env(const char *name) { return qEnvironmentVariable(name); }

bool adminSql(const QString &database, const QString &sql)
{
    return pgfixture::psqlScript(sql, database);
}

const QString kDatabase = QStringLiteral("quarrow_bench");

QString tableSetDatabase(int tables) { return QStringLiteral("quarrow_bench_%1k").arg(tables / 1000); }

// What psql connects with: the floor's settings.
psqlpeer::Target psqlTarget(const QString &database)
{
    return {QStringLiteral("host=%1 hostaddr=127.0.0.1 port=%2 dbname=%3 user=%4 sslmode=verify-full sslrootcert=%5")
                .arg(env("QUARROW_TEST_PG_CERT_HOST"), env("QUARROW_TEST_PG_PORT"), database, env("QUARROW_TEST_PG_ADMIN_USER"),
                     env("QUARROW_TEST_PG_CA_FILE")),
            env("QUARROW_TEST_PG_ADMIN_PASSWORD")};
}

std::string msText(double value) { return benchtable::figure(benchtable::known(value), "ms"); }
std::string mbText(double kib) { return benchtable::figure(benchtable::known(kib) / 1024, "MB"); }

// The floor's settings, the same as the application's: libpq in bench/pg_floor, a process of
// its own that links libpq alone; the password goes in its environment.
QString floorConninfo(const QString &database)
{
    return QStringLiteral("host=%1 hostaddr=127.0.0.1 port=%2 dbname=%3 user=%4 sslmode=verify-full sslrootcert=%5 "
                          "client_encoding=UTF8")
        .arg(env("QUARROW_TEST_PG_CERT_HOST"), env("QUARROW_TEST_PG_PORT"), database, env("QUARROW_TEST_PG_ADMIN_USER"),
             env("QUARROW_TEST_PG_CA_FILE"));
}

pgfloor::Session floorSession(const QString &database)
{
    return pgfloor::Session(floorConninfo(database), env("QUARROW_TEST_PG_ADMIN_PASSWORD"));
}

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

std::shared_ptr<DirectPostgresConnector> connector(const QString &database)
{
    return std::make_shared<DirectPostgresConnector>(PgEndpoint{.host = env("QUARROW_TEST_PG_CERT_HOST"),
                                                                .port = env("QUARROW_TEST_PG_PORT").toLongLong(),
                                                                .database = database,
                                                                .username = env("QUARROW_TEST_PG_ADMIN_USER"),
                                                                .password = env("QUARROW_TEST_PG_ADMIN_PASSWORD"),
                                                                .useSSL = true});
}

void report(const char *what, double ours, double floor, const char *goal = "")
{
    std::printf("%-44s time ours %9.2f ms   libpq %9.2f ms   ratio %.3f %s\n", what, ours, floor,
                benchsupport::ratio(ours, floor), goal);
    std::fflush(stdout);
}

// In a child process: one fetch of the case's table (`huge`, `t500x50`) by the connector on an
// open connection, or the listing of 100 000 tables (`tables`), with its time and the peak
// memory of the whole process and the part of it that came after the connect.
int runCase(const QString &name)
{
    const bool listing = name == QStringLiteral("tables");
    auto c = connector(listing ? tableSetDatabase(100000) : kDatabase);
    testsupport::runTask(c->ensureConnected());
    const long before = benchsupport::statusKiB("VmRSS");
    QElapsedTimer clock;
    clock.start();
    qsizetype rows = 0;
    if (listing) {
        const auto listed = testsupport::runTask(c->fetchTablesOutcome(), 120s);
        rows = listed && !listed->failed() && listed->result.size() >= 100000 ? 500 : 0;
    } else {
        const auto fetched = testsupport::runTask(c->fetchRows(QStringLiteral("public.") + name, false, 500, QString()), 300s);
        rows = fetched && fetched->has_value() ? fetched->value().size() : 0;
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    benchsupport::printResult({{QStringLiteral("ms"), ms},
                               {QStringLiteral("peakKiB"), double(benchsupport::peakResidentKiB())},
                               {QStringLiteral("addedKiB"), double(benchsupport::peakResidentKiB() - before)}});
    testsupport::runVoidTask(c->disconnect());
    return rows == 500 ? 0 : 1;
}

bool databaseExists(const QString &database)
{
    return pgfixture::scalar(QStringLiteral("SELECT count(*) FROM pg_database WHERE datname = '%1'").arg(database),
                             QStringLiteral("postgres"))
           == QStringLiteral("1");
}

bool recreate(const QString &database)
{
    return adminSql(QStringLiteral("postgres"),
                    QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE); CREATE DATABASE %1;").arg(database));
}

// The tables that fetchRows reads; a marker table made last says they are complete.
bool prepareRows()
{
    if (databaseExists(kDatabase)
        && pgfixture::scalar(QStringLiteral("SELECT to_regclass('public.bench_ready') IS NOT NULL"), kDatabase) == QStringLiteral("t"))
        return true;
    std::printf("preparing %s...\n", qPrintable(kDatabase));
    std::fflush(stdout);
    if (!recreate(kDatabase))
        return false;
    QString mixed = QStringLiteral("CREATE TABLE public.mixed (id integer, n numeric(14,4), f double precision, t text, "
                                   "ts timestamptz, d date, b boolean, u uuid, j jsonb, ia integer[], ");
    QStringList extra;
    for (int i = 0; i < 10; ++i)
        extra << QStringLiteral("c%1 text").arg(i);
    mixed += extra.join(QStringLiteral(", ")) + QStringLiteral(");\n");
    mixed += QStringLiteral(
        "INSERT INTO public.mixed SELECT g, g * 1.5, g / 7.0, 'text value ' || g, "
        "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 hour', date '2024-01-01' + g, g % 2 = 0, "
        "md5(g::text)::uuid, jsonb_build_object('k', g, 'v', 'x' || g), ARRAY[g, g + 1, g + 2], "
        "CASE WHEN g % 5 = 0 THEN NULL ELSE 'c0-' || g END, 'c1-' || g, 'c2-' || g, 'c3 Grüße ' || g, 'c4-' || g, "
        "'c5-' || g, 'c6-' || g, 'c7-' || g, 'c8-' || g, 'c9-' || g FROM generate_series(1, 500) g;\n"
        "CREATE TABLE public.huge (id integer, v text);\n"
        "INSERT INTO public.huge SELECT g, repeat(md5(g::text), 32768) FROM generate_series(1, 500) g;\n");
    // The same 500 x 50 table as the browsing benchmark's.
    mixed += QStringLiteral(R"sql(
DO $$
DECLARE cols text; vals text;
BEGIN
  SELECT string_agg(format('c%s text', i), ', ') INTO cols FROM generate_series(1, 50) i;
  EXECUTE format('CREATE TABLE public.t500x50 (%s)', cols);
  SELECT string_agg(format('''r'' || g || ''c%s value''', i), ', ') INTO vals FROM generate_series(1, 50) i;
  EXECUTE format('INSERT INTO public.t500x50 SELECT %s FROM generate_series(1, 500) g', vals);
END $$;
CREATE TABLE public.bench_ready ();
)sql");
    return adminSql(kDatabase, mixed);
}

// A psql session running `script` from its standard input, started and left running.
std::unique_ptr<QProcess> startScript(const QString &database, const QString &script)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("PGPASSWORD"), env("QUARROW_TEST_PG_ADMIN_PASSWORD"));
    e.insert(QStringLiteral("PGSSLMODE"), QStringLiteral("disable"));
    process->setProcessEnvironment(e);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(env("QUARROW_TEST_PG_PSQL"),
                   {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                    QStringLiteral("-h"), env("QUARROW_TEST_PG_HOST"), QStringLiteral("-p"), env("QUARROW_TEST_PG_PORT"),
                    QStringLiteral("-U"), env("QUARROW_TEST_PG_ADMIN_USER"), QStringLiteral("-d"), database});
    process->write(script.toUtf8());
    process->closeWriteChannel();
    return process;
}

// A database of `tables` one-column tables, unless it already holds them. Four sessions make
// them side by side, 2 000 to a transaction: every new table is locked until its transaction
// ends, and all sessions share the server's lock table.
bool prepareTableSet(int tables)
{
    const QString database = tableSetDatabase(tables);
    const QString count = QStringLiteral("SELECT count(*) FROM pg_class WHERE relkind = 'r' AND relnamespace = 'public'::regnamespace");
    if (databaseExists(database) && pgfixture::scalar(count, database).toInt() == tables)
        return true;
    std::printf("preparing %s...\n", qPrintable(database));
    std::fflush(stdout);
    if (!recreate(database))
        return false;
    const int sessions = 4, perTransaction = 2000;
    std::vector<std::unique_ptr<QProcess>> running;
    for (int s = 0; s < sessions; ++s) {
        QString script;
        for (int first = s * perTransaction + 1; first <= tables; first += sessions * perTransaction)
            script += QStringLiteral("DO $$ BEGIN FOR i IN %1..%2 LOOP EXECUTE format('CREATE TABLE public.t%s (id integer)', i); "
                                     "END LOOP; END $$;\n")
                          .arg(first)
                          .arg(std::min(first + perTransaction - 1, tables));
        if (!script.isEmpty())
            running.push_back(startScript(database, script));
    }
    bool ok = true;
    for (auto &process : running)
        ok = process->waitForFinished(600000) && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0 && ok;
    return ok && adminSql(database, QStringLiteral("ANALYZE;"));
}

bool prepare()
{
    return prepareRows() && prepareTableSet(1000) && prepareTableSet(10000) && prepareTableSet(100000);
}

// Median milliseconds of fetchRows on an open connection and of PQexec, alternating; then
// psql running the same statement.
bool fetchTimes(const QString &table, const char *what, const char *rowName, const char *goal)
{
    const int rounds = 31;
    auto c = connector(kDatabase);
    pgfloor::Session floor = floorSession(kDatabase);
    const QString sql = QStringLiteral("SELECT * FROM %1 LIMIT 500").arg(PostgresConnector::quoteQualifiedTable(table));
    QList<double> ours, theirs, singleRows;
    for (int i = 0; i < rounds + 2; ++i) {
        QElapsedTimer clock;
        clock.start();
        const auto rows = testsupport::runTask(c->fetchRows(table, false, 500, QString()));
        const double ms = clock.nsecsElapsed() / 1e6;
        if (!rows || !rows->has_value() || rows->value().size() != 500) {
            std::fprintf(stderr, "fetchRows of %s failed\n", qPrintable(table));
            return false;
        }
        const double base = floor.exec(sql).value(QStringLiteral("ms"), -1);
        const double single = floor.single(sql).value(QStringLiteral("ms"), -1);
        if (base < 0 || single < 0)
            return false;
        if (i >= 2) { // the first rounds open the connections and warm the caches
            ours.append(ms);
            theirs.append(base);
            singleRows.append(single);
        }
    }
    testsupport::runVoidTask(c->disconnect());
    const psqlpeer::Run peer = psqlpeer::median(psqlTarget(kDatabase), sql, 11);
    const double o = benchsupport::median(ours), f = benchsupport::median(theirs);
    report(what, o, f, *goal ? qPrintable(QStringLiteral("(goal %1)").arg(QLatin1String(goal))) : "");
    std::printf("%-44s (libpq reading them in single-row mode: %.2f ms; psql -Atc as a process: %.1f ms)\n", "",
                benchsupport::median(singleRows), peer.ms);
    benchtable::row(rowName, msText(o), msText(f), msText(peer.ms), benchtable::over(o, f), *goal ? goal : "-");
    return true;
}

// The listing that the Tables tab shows, on an open connection, beside PQexec of the same
// query, alternating: wall and CPU time (the whole process's, its workers included).
bool tableListTimes(int tables, int rounds)
{
    const QString database = tableSetDatabase(tables);
    auto c = connector(database);
    pgfloor::Session floor = floorSession(database);
    QList<double> ours, oursCpu, theirs, theirsCpu;
    qsizetype count = 0;
    for (int i = 0; i < rounds + 2; ++i) {
        QElapsedTimer clock;
        const double cpuBefore = cpuMs();
        clock.start();
        const auto listed = testsupport::runTask(c->fetchTablesOutcome(), 120s);
        const double ms = clock.nsecsElapsed() / 1e6, cpu = cpuMs() - cpuBefore;
        count = listed && !listed->failed() ? listed->result.size() : 0;
        const pgfloor::Figures base = floor.exec(PostgresConnector::tablesQuery());
        if (base.isEmpty())
            return false;
        if (i >= 2) {
            ours.append(ms);
            oursCpu.append(cpu);
            theirs.append(base.value(QStringLiteral("ms")));
            theirsCpu.append(base.value(QStringLiteral("cpuMs")));
        }
    }
    // fetchTables, the names as one list of texts, for reference.
    QList<double> names;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        testsupport::runTask(c->fetchTables(), 120s);
        names.append(clock.nsecsElapsed() / 1e6);
    }
    testsupport::runVoidTask(c->disconnect());
    const psqlpeer::Run peer = psqlpeer::median(psqlTarget(database), PostgresConnector::tablesQuery(), 5);
    const double o = benchsupport::median(ours), f = benchsupport::median(theirs);
    const double oc = benchsupport::median(oursCpu), fc = benchsupport::median(theirsCpu);
    const QString what = QStringLiteral("listing %1 000 tables").arg(tables / 1000);
    std::printf("(listed %lld tables; fetchTables as names %.1f ms; psql -Atc of the same query as a process: %.1f ms)\n",
                static_cast<long long>(count), benchsupport::median(names), peer.ms);
    report(qPrintable(what + QStringLiteral(": wall")), o, f);
    report(qPrintable(what + QStringLiteral(": CPU")), oc, fc);
    const bool goal = tables == 100000;
    benchtable::row(what.toStdString() + ": wall", msText(o), msText(f), msText(peer.ms), benchtable::over(o, f),
                    goal ? "<= 1.1x" : "-");
    benchtable::row(what.toStdString() + ": CPU", msText(oc), msText(fc), "-", benchtable::over(oc, fc), goal ? "<= 1.5x" : "-");
    return count >= tables; // the system catalogues list their own tables too
}

bool hugeStall()
{
    auto c = connector(kDatabase);
    testsupport::runTask(c->ensureConnected());
    double stall = 0, total = 0;
    {
        testsupport::EventLoopChecker loop(1ms);
        QElapsedTimer clock;
        clock.start();
        const auto rows = testsupport::runTask(c->fetchRows(QStringLiteral("public.huge"), false, 500, QString()), 300s);
        total = clock.nsecsElapsed() / 1e6;
        stall = loop.longestWallStallMs();
        if (!rows || !rows->has_value() || rows->value().size() != 500) {
            std::fprintf(stderr, "fetchRows of 1 MB values failed\n");
            return false;
        }
    }
    std::printf("%-44s %.1f ms (of %.0f ms)\n", "longest event-loop stall, 500 x 1 MB", stall, total);
    std::fflush(stdout);
    benchtable::row("fetchRows 500x1 MB: worst stall", msText(stall), "-", "-", NAN, "<= 16 ms");
    testsupport::runVoidTask(c->disconnect());
    return true;
}

// Both sides of a fetch, each a whole process of its own, alternating: Quarrow's (this
// benchmark run again for the case) and bench/pg_floor's, which links libpq alone. The peak of
// the whole process, the part of it that the fetch added to what the open connection held, and
// the time when asked; psql's peak and time for the same statement beside them.
void isolatedFetch(const QString &name, const QString &database, const QString &sql, const char *what,
                   const char *rowName, const char *peakGoal, const char *addedGoal, bool withTime, int rounds)
{
    QMap<QString, QList<double>> a, b;
    for (int i = 0; i < rounds; ++i) {
        const QMap<QString, double> ours = benchsupport::runCase(name);
        const pgfloor::Figures floor = pgfloor::once(floorConninfo(database), env("QUARROW_TEST_PG_ADMIN_PASSWORD"), sql);
        for (auto it = ours.begin(); it != ours.end(); ++it)
            a[it.key()].append(it.value());
        for (auto it = floor.begin(); it != floor.end(); ++it)
            b[it.key()].append(it.value());
    }
    const auto m = [](const QMap<QString, QList<double>> &values, const char *key) {
        return values.contains(QLatin1String(key)) ? benchsupport::median(values.value(QLatin1String(key))) : -1.0;
    };
    const psqlpeer::Run peer = psqlpeer::median(psqlTarget(database), sql, rounds);
    for (const char *key : {"peakKiB", "addedKiB"}) {
        const double ours = m(a, key), floor = m(b, key);
        std::printf("%-44s %s ours %9.1f MiB  libpq %9.1f MiB  ratio %.3f\n", what,
                    qstrcmp(key, "peakKiB") == 0 ? "peak      " : "peak added", ours / 1024, floor / 1024,
                    benchsupport::ratio(ours, floor));
    }
    std::printf("%-44s (psql -Atc as a process: peak %.1f MiB, %.1f ms)\n", "", peer.peakKiB / 1024.0, peer.ms);
    const double oursPeak = m(a, "peakKiB"), floorPeak = m(b, "peakKiB");
    benchtable::row(std::string(rowName) + ": peak memory, process", mbText(oursPeak), mbText(floorPeak),
                    peer.ms < 0 ? "-" : mbText(double(peer.peakKiB)), benchtable::over(oursPeak, floorPeak), peakGoal);
    const double oursAdded = m(a, "addedKiB"), floorAdded = m(b, "addedKiB");
    benchtable::row(std::string(rowName) + ": peak added by the data", mbText(oursAdded), mbText(floorAdded), "-",
                    benchtable::over(oursAdded, floorAdded), addedGoal);
    if (withTime) {
        const double oursMs = m(a, "ms"), floorMs = m(b, "ms");
        std::printf("%-44s time ours %9.1f ms   libpq %9.1f ms   ratio %.3f (goal <= 1.1)\n", what, oursMs, floorMs,
                    benchsupport::ratio(oursMs, floorMs));
        benchtable::row(std::string(rowName) + ": time", msText(oursMs), msText(floorMs), msText(peer.ms),
                        benchtable::over(oursMs, floorMs), "<= 1.1x");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (env("QUARROW_TEST_PG_PORT").isEmpty()) {
        std::fprintf(stderr, "bench_database: the postgres fixture is not running (use scripts/run-bench)\n");
        return 1;
    }
    qputenv("SSL_CERT_FILE", env("QUARROW_TEST_PG_CA_FILE").toLocal8Bit());
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    if (const QString name = benchsupport::requestedCase(argc, argv); !name.isEmpty())
        return runCase(name);

    QElapsedTimer preparation;
    preparation.start();
    if (!prepare())
        return 1;
    std::printf("(benchmark databases ready in %.1f s)\n", preparation.nsecsElapsed() / 1e9);
    bool ok = fetchTimes(QStringLiteral("public.mixed"), "fetchRows 500 rows x 20 mixed columns", "fetchRows 500x20 mixed", "")
              && fetchTimes(QStringLiteral("public.t500x50"), "fetchRows 500 rows x 50 texts", "fetchRows 500x50 texts", "<= 1.15x");
    for (const auto &[tables, rounds] : {std::pair{1000, 12}, std::pair{10000, 12}, std::pair{100000, 5}})
        ok = ok && tableListTimes(tables, rounds);
    ok = ok && hugeStall();
    if (ok) {
        const auto rows = [](const char *table) {
            return QStringLiteral("SELECT * FROM \"public\".\"%1\" LIMIT 500").arg(QLatin1String(table));
        };
        isolatedFetch(QStringLiteral("huge"), kDatabase, rows("huge"), "fetchRows 500 rows x 1 MB", "fetchRows 500x1 MB",
                      "<= 1.2x", "<= 1.2x", true, 5);
        // A small result: the process's own libraries outweigh it, so only what it adds has a goal.
        isolatedFetch(QStringLiteral("t500x50"), kDatabase, rows("t500x50"), "fetchRows 500 rows x 50 texts",
                      "fetchRows 500x50 texts", "-", "<= 1.2x", false, 3);
        isolatedFetch(QStringLiteral("tables"), tableSetDatabase(100000), PostgresConnector::tablesQuery(),
                      "listing 100 000 tables", "listing 100 000 tables", "-", "<= 1.5x", false, 3);
    }
    return ok ? 0 : 1;
}
