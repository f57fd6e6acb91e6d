// Database access figures against the postgres fixture, each as a ratio to plain blocking
// libpq (PQexec, then the same conversion to QString) measured in the same run:
//   - fetchRows of 500 rows x 20 mixed columns
//   - fetchTables on a database with 10 000 tables
//   - the longest event-loop stall while fetchRows reads 500 rows of 1 MB values

#include "utils/direct_postgres_connector.h"
#include "utils/pg/pg_client.h"
#include "pg_fixture.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quarrow;
using namespace std::chrono_literals;

namespace {

QString env(const char *name) { return qEnvironmentVariable(name); }

bool adminSql(const QString &database, const QString &sql)
{
    return pgfixture::psqlScript(sql, database);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The baseline: a blocking libpq connection with the same settings as the application's.
class Blocking {
public:
    explicit Blocking(const QString &database)
    {
        const QByteArray conninfo = QStringLiteral("host=%1 hostaddr=127.0.0.1 port=%2 dbname=%3 user=%4 password='%5' "
                                                   "sslmode=verify-full sslrootcert=%6 client_encoding=UTF8")
                                        .arg(env("QUARROW_TEST_PG_CERT_HOST"), env("QUARROW_TEST_PG_PORT"), database,
                                             env("QUARROW_TEST_PG_ADMIN_USER"), env("QUARROW_TEST_PG_ADMIN_PASSWORD"),
                                             env("QUARROW_TEST_PG_CA_FILE"))
                                        .toUtf8();
        m_conn = PQconnectdb(conninfo.constData());
        if (PQstatus(m_conn) != CONNECTION_OK)
            std::fprintf(stderr, "baseline connect failed: %s\n", PQerrorMessage(m_conn));
    }
    ~Blocking() { PQfinish(m_conn); }

    // Milliseconds for PQexec plus the conversion of every value to QString.
    double run(const QByteArray &sql, qsizetype *cells = nullptr)
    {
        QElapsedTimer clock;
        clock.start();
        PGresult *r = PQexec(m_conn, sql.constData());
        const int rows = PQntuples(r), fields = PQnfields(r);
        QList<QList<std::optional<QString>>> out;
        out.reserve(rows);
        for (int i = 0; i < rows; ++i) {
            QList<std::optional<QString>> values;
            values.reserve(fields);
            for (int c = 0; c < fields; ++c)
                values.emplace_back(PQgetisnull(r, i, c) ? std::nullopt
                                                         : std::optional<QString>(QString::fromUtf8(PQgetvalue(r, i, c), PQgetlength(r, i, c))));
            out.append(std::move(values));
        }
        PQclear(r);
        if (cells)
            *cells = qsizetype(rows) * fields;
        return clock.nsecsElapsed() / 1e6;
    }

private:
    PGconn *m_conn = nullptr;
};

std::shared_ptr<DirectPostgresConnector> connector(const QString &database)
{
    return std::make_shared<DirectPostgresConnector>(env("QUARROW_TEST_PG_CERT_HOST"), env("QUARROW_TEST_PG_PORT").toLongLong(),
                                                     database, env("QUARROW_TEST_PG_ADMIN_USER"),
                                                     env("QUARROW_TEST_PG_ADMIN_PASSWORD"), true);
}

void report(const char *what, double ours, double baseline)
{
    std::printf("%-44s ours %9.2f ms   blocking PQexec %9.2f ms   ratio %.3f\n", what, ours, baseline,
                baseline > 0 ? ours / baseline : 0.0);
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

    const QString db = QStringLiteral("quarrow_bench");
    std::printf("preparing the benchmark databases...\n");
    std::fflush(stdout);
    if (!adminSql(QStringLiteral("postgres"), QStringLiteral("DROP DATABASE IF EXISTS quarrow_bench; CREATE DATABASE quarrow_bench;"
                                                             "DROP DATABASE IF EXISTS quarrow_bench_many; CREATE DATABASE quarrow_bench_many;")))
        return 1;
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
    if (!adminSql(db, mixed))
        return 1;
    QString many;
    for (int batch = 0; batch < 10; ++batch)
        many += QStringLiteral("DO $$ BEGIN FOR i IN %1..%2 LOOP EXECUTE format('CREATE TABLE public.t%s (id integer)', i); "
                               "END LOOP; END $$;\n")
                    .arg(batch * 1000 + 1)
                    .arg(batch * 1000 + 1000);
    if (!adminSql(QStringLiteral("quarrow_bench_many"), many))
        return 1;

    const int rounds = 15;
    {
        auto c = connector(db);
        Blocking baseline(db);
        const QString sql = QStringLiteral("SELECT * FROM \"public\".\"mixed\" LIMIT 500");
        std::vector<double> ours, theirs;
        for (int i = 0; i < rounds + 2; ++i) {
            QElapsedTimer clock;
            clock.start();
            const auto rows = testsupport::runTask(c->fetchRows(QStringLiteral("public.mixed"), false, 500, QString()));
            const double ms = clock.nsecsElapsed() / 1e6;
            if (!rows || !rows->has_value() || rows->value().size() != 500) {
                std::fprintf(stderr, "fetchRows failed\n");
                return 1;
            }
            const double base = baseline.run(sql.toUtf8());
            if (i >= 2) { // the first rounds open the connections and warm the caches
                ours.push_back(ms);
                theirs.push_back(base);
            }
        }
        report("fetchRows 500 rows x 20 mixed columns", median(ours), median(theirs));
        testsupport::runVoidTask(c->disconnect());
    }
    {
        auto c = connector(QStringLiteral("quarrow_bench_many"));
        Blocking baseline(QStringLiteral("quarrow_bench_many"));
        std::vector<double> ours, theirs;
        qsizetype count = 0;
        for (int i = 0; i < 14; ++i) {
            QElapsedTimer clock;
            clock.start();
            const auto tables = testsupport::runTask(c->fetchTables());
            const double ms = clock.nsecsElapsed() / 1e6;
            count = tables ? tables->size() : 0;
            const double base = baseline.run(PostgresConnector::tablesQuery().toUtf8());
            if (i >= 2) {
                ours.push_back(ms);
                theirs.push_back(base);
            }
        }
        std::printf("(fetchTables listed %lld tables)\n", static_cast<long long>(count));
        report("fetchTables on 10 000 tables", median(ours), median(theirs));
        testsupport::runVoidTask(c->disconnect());
    }
    {
        auto c = connector(db);
        testsupport::runTask(c->ensureConnected());
        Blocking baseline(db);
        double stall = 0, total = 0;
        {
            testsupport::EventLoopChecker loop(1ms);

            QElapsedTimer clock;
            clock.start();
            const auto rows = testsupport::runTask(c->fetchRows(QStringLiteral("public.huge"), false, 500, QString()), 300s);
            total = clock.nsecsElapsed() / 1e6;
            stall = loop.longestStallMs();

            if (!rows || !rows->has_value() || rows->value().size() != 500) {
                std::fprintf(stderr, "fetchRows of 1 MB values failed\n");
                return 1;
            }
        }
        const double blocking = baseline.run(QByteArrayLiteral("SELECT * FROM \"public\".\"huge\" LIMIT 500"));
        std::printf("fetchRows 500 rows x 1 MB: total %.0f ms (blocking PQexec %.0f ms)\n", total, blocking);
        report("longest event-loop stall, 500 x 1 MB", stall, blocking);
        testsupport::runVoidTask(c->disconnect());
    }
    adminSql(QStringLiteral("postgres"), QStringLiteral("DROP DATABASE quarrow_bench; DROP DATABASE quarrow_bench_many;"));
    return 0;
}
