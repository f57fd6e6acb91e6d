// PostgreSQL client figures against the postgres fixture (run by scripts/run-bench):
//  - the longest event-loop stall during a TLS connect that trusts the system bundle (plus the
//    fixture's CA), against a connect without TLS (goal: at most 16 ms);
//  - how long a connection switch (disconnect) takes while the running statement waits on a
//    lock that another session holds for 10 s (goal: at most 2 s).

#include "utils/direct_postgres_connector.h"
#include "utils/pg/pg_client.h"
#include "pg_fixture.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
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
    std::printf("%-48s %9.2f   %-22s %9.2f   goal %s\n", figure, ours, floorName, floor, goal);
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
            stall = loop.longestStallMs();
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
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!pgfixture::available()) {
        std::fprintf(stderr, "bench_pg_client: the postgres fixture is not running (use scripts/run-bench)\n");
        return 1;
    }
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    bool ok = tlsConnectStall();
    return ok ? 0 : 1;
}
