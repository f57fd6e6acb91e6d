// What the client holds while a server sends more than a statement may keep: libpq's reads
// stay within their budget (plain and TLS), and a process whose statement meets a row far
// above the byte cap, or a listing without end, grows by no more than 1.2 times the cap.
//
// The memory is measured in a child process of this test (it runs itself with --measure):
// its peak is its own, and under AddressSanitizer it runs with the heap's poisoning and
// quarantine off, which would otherwise add the sanitizer's bookkeeping (an eighth of every
// byte touched, written again when a buffer is freed) and hold freed rows to the figure.

#include "utils/pg/pg_client.h"
#include "utils/pg/pg_handles.h"
#include "utils/pg/pg_read_budget.h"
#include "hostile_pg_server.h"
#include "pg_fixture.h"
#include "test_support.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstdio>

#include <malloc.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

using namespace quarrow;
using namespace std::chrono_literals;
using testsupport::runTask;

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;
// The measured statements' cap: a row stops at a quarter of it.
constexpr qint64 byteCap = 64 * MiB;

qint64 unreadBytes(int socket)
{
    int unread = 0;
    return ioctl(socket, FIONREAD, &unread) == 0 ? unread : -1;
}

// What the kernel has handed from the socket to its reader so far.
qint64 kernelBytesTaken(int socket)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return -1;
    return qint64(info.tcpi_bytes_received) - unreadBytes(socket);
}

bool waitReadable(int socket)
{
    pollfd ready{.fd = socket, .events = POLLIN, .revents = 0};
    return ::poll(&ready, 1, 10000) > 0;
}

QByteArray quoted(const QString &value)
{
    return "'" + QString(value).replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'")).toUtf8() + "'";
}

// A field of /proc/self/status, in bytes.
qint64 statusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong() * KiB;
    return -1;
}

struct Outcome {
    qsizetype rows = 0;
    qint64 valueBytes = 0; // of the first row's first value
    QString error;
};

QCoro::Task<Outcome> runCaught(std::shared_ptr<PgConnection> connection, QString sql, PgResultLimits limits)
{
    Outcome outcome;
    try {
        const PgResult result = co_await connection->execute(sql, 60s, limits);
        outcome.rows = result.rows.size();
        if (!result.rows.isEmpty())
            outcome.valueBytes = result.rows.first().bytes(0).size();
    } catch (const PgError &e) {
        outcome.error = e.message();
    }
    co_return outcome;
}

// The child: one statement on a connection of its own, then "measured <added peak> <rows>
// <value bytes> <error>" on its output.
int measure()
{
    const QString database = qEnvironmentVariable("QUARROW_MEASURE_DATABASE");
    PgConnectParams params = pgfixture::params(pgfixture::scram(), true);
    if (!database.isEmpty()) {
        params = PgConnectParams{.host = QStringLiteral("127.0.0.1"),
                                 .port = qEnvironmentVariableIntValue("QUARROW_MEASURE_PORT"),
                                 .database = database,
                                 .user = QStringLiteral("someone"),
                                 .password = QString(),
                                 .useSSL = false,
                                 .certHost = QString()};
    } else {
        pgfixture::trustFixtureCa();
    }
    const auto opened = runTask(PgConnection::open(params), 30s);
    if (!opened || !*opened)
        return 2;
    const std::shared_ptr<PgConnection> connection = *opened;
    malloc_trim(0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (!refs.open(QIODevice::WriteOnly) || refs.write("5") != 1)
        return 3;
    refs.close();
    const qint64 before = statusBytes("VmRSS");
    const auto outcome = runTask(runCaught(connection, qEnvironmentVariable("QUARROW_MEASURE_SQL"),
                                           PgResultLimits{.byteCap = byteCap}),
                                 120s);
    // The drain of a stopped statement, and the connection given up if it comes to that.
    for (int i = 0; i < 1000 && !connection->lastTraffic().finished; ++i)
        QTest::qWait(10);
    const qint64 added = statusBytes("VmHWM") - before;
    if (!outcome || !connection->lastTraffic().finished)
        return 4;
    std::printf("measured %lld %lld %lld %s\n", static_cast<long long>(added), static_cast<long long>(outcome->rows),
                static_cast<long long>(outcome->valueBytes), qPrintable(outcome->error));
    std::fflush(stdout);
    testsupport::runVoidTask(connection->close());
    return 0;
}

} // namespace

class TestPgMemory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(pgfixture::available(), "the postgres fixture did not publish its addresses"); }

    // libpq's own reads, plain and through its TLS layer, end where the calling thread's budget
    // does: what the kernel holds beyond it stays there. They would not if libpq's recv were
    // not the library's (the interposition lost).
    void libpqReadsWithinTheBudget_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("tls") << true;
    }

    void libpqReadsWithinTheBudget()
    {
        QFETCH(bool, tls);
        HostilePgServer server;
        QVERIFY(server.port() > 0);
        QByteArray conninfo = "host=127.0.0.1 sslmode=disable user=someone dbname=huge-row port="
                              + QByteArray::number(server.port());
        QByteArray sql = "SELECT";
        if (tls) {
            const pgfixture::Role role = pgfixture::scram();
            conninfo = "sslmode=require host=" + pgfixture::host().toUtf8() + " port=" + QByteArray::number(pgfixture::port())
                       + " dbname=" + quoted(pgfixture::database()) + " user=" + quoted(role.user)
                       + " password=" + quoted(role.password);
            sql = "SELECT repeat('x', 64 * 1024 * 1024)";
        }
        PgConnPtr conn(PQconnectdb(conninfo.constData()));
        QVERIFY2(PQstatus(conn.get()) == CONNECTION_OK, PQerrorMessage(conn.get()));
        QCOMPARE(PQsslInUse(conn.get()), int(tls));
        QCOMPARE(PQsetnonblocking(conn.get(), 1), 0);
        QVERIFY(PQsendQuery(conn.get(), sql.constData()));
        const int socket = PQsocket(conn.get());

        // Until libpq has seen the row's header, made room for all of it and reads on while
        // there is more (what it holds counts past 32 kB); in steps, so that most of the row is
        // still to come.
        qint64 taken = 0;
        for (int i = 0; i < 1000 && taken < 256 * KiB; ++i) {
            QVERIFY(waitReadable(socket));
            const PgReadBudget step(socket, 64 * KiB);
            QVERIFY(PQconsumeInput(conn.get()));
            QVERIFY2(PQisBusy(conn.get()), PQerrorMessage(conn.get()));
            taken += step.taken();
        }
        QVERIFY2(taken >= 256 * KiB, "libpq's reads do not reach the library's recv");
        // A receive buffer's worth, which libpq would read at once.
        for (int i = 0; i < 1000 && unreadBytes(socket) < 16 * KiB; ++i)
            QTest::qSleep(10);
        const qint64 unread = unreadBytes(socket);
        QVERIFY2(unread >= 16 * KiB, qPrintable(QString::number(unread)));

        const qint64 budgetBytes = 4 * KiB;
        qint64 read = 0;
        {
            const PgReadBudget budget(socket, budgetBytes);
            QVERIFY(PQconsumeInput(conn.get()));
            read = budget.taken();
        }
        QVERIFY2(read > 0 && read <= budgetBytes, qPrintable(QString::number(read)));
        // Only the server adds to it meanwhile.
        QVERIFY2(unreadBytes(socket) >= unread - read, qPrintable(QString::number(unreadBytes(socket))));

        // A connection's count of what it took, which replaces asking the kernel after each
        // read, is the kernel's own.
        QVERIFY(PgReadBudget::seesReads());
        const qint64 before = kernelBytesTaken(socket);
        qint64 tally = 0;
        for (int i = 0; i < 3; ++i) {
            const PgReadBudget counted(socket, 8 * KiB, &tally);
            QVERIFY(PQconsumeInput(conn.get()));
        }
        QVERIFY(tally > 8 * KiB);
        QCOMPARE(tally, kernelBytesTaken(socket) - before);
    }

    void memoryStaysWithinTheCap_data()
    {
        QTest::addColumn<QString>("database"); // the hostile server's scenario; empty: the postgres fixture, over TLS
        QTest::addColumn<QString>("sql");
        QTest::addColumn<qsizetype>("rows");
        QTest::addColumn<qint64>("valueBytes");
        QTest::addColumn<QString>("error");

        const QString rowTooLarge = QStringLiteral("a row is larger than 16 MiB");
        QTest::newRow("row-far-above-the-cap") << "huge-row:268435456" << "SELECT" << qsizetype(0) << qint64(0) << rowTooLarge;
        QTest::newRow("row-far-above-the-cap-tls")
            << "" << "SELECT repeat('x', 128 * 1024 * 1024)" << qsizetype(0) << qint64(0) << rowTooLarge;
        // The row, its message's header and the reply's end all come within the quarter.
        const qint64 justUnder = 16 * MiB - 64 * KiB;
        QTest::newRow("row-just-under-the-quarter")
            << QStringLiteral("huge-row:%1").arg(justUnder) << "SELECT" << qsizetype(1) << justUnder << "";
        QTest::newRow("listing-without-end") << "endless" << "SELECT" << qsizetype(0) << qint64(0)
                                             << "the result is larger than 64 MiB";
    }

    void memoryStaysWithinTheCap()
    {
        QFETCH(QString, database);
        QFETCH(QString, sql);
        QFETCH(qsizetype, rows);
        QFETCH(qint64, valueBytes);
        QFETCH(QString, error);
        HostilePgServer server;
        QVERIFY(server.port() > 0);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUARROW_MEASURE_DATABASE"), database);
        environment.insert(QStringLiteral("QUARROW_MEASURE_PORT"), QString::number(server.port()));
        environment.insert(QStringLiteral("QUARROW_MEASURE_SQL"), sql);
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS"))
                               + QStringLiteral(":detect_leaks=0:poison_heap=0:quarantine_size_mb=0:max_malloc_fill_size=0"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--measure")});
        QVERIFY(child.waitForFinished(180000));
        QCOMPARE(child.exitCode(), 0);
        const QList<QByteArray> line = child.readAllStandardOutput().trimmed().split(' ');
        QVERIFY2(line.size() >= 4 && line.first() == "measured", line.join(' ').constData());

        const qint64 added = line.at(1).toLongLong();
        QCOMPARE(qsizetype(line.at(2).toLongLong()), rows);
        QCOMPARE(line.at(3).toLongLong(), valueBytes);
        const QString told = QString::fromUtf8(line.mid(4).join(' '));
        QVERIFY2(error.isEmpty() ? told.isEmpty() : told.startsWith(error), qPrintable(told.left(200)));
        qInfo("peak added: %.1f MiB, %.2f x the cap", double(added) / MiB, double(added) / byteCap);
        QVERIFY2(added <= byteCap * 12 / 10, qPrintable(QString::number(double(added) / MiB) + " MiB"));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--measure") == 0)
        return measure();
    TestPgMemory test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_pg_memory.moc"
