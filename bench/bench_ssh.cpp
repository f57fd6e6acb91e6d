// Figures for the SSH tunnel against the fixtures (run by scripts/run-bench):
//  - fetchRows of a 500 x 20 table through the tunnel, against DirectPostgresConnector to the
//    same server (goal: ratio <= 1.3);
//  - reading a 50 MB result through our tunnel, against OpenSSH's own `ssh -L` forward with
//    the same cipher and MAC (goal: ratio <= 1.2); also a raw 50 MB byte stream both ways;
//  - the first tunnelled connect of a run, in a fresh process a moment after its window shows,
//    against a second connect in the same process (goal: ratio <= 1.1).
// Beside them as the peer, psql -Atc of the same statement through `ssh -L`, as a whole process.
#include "utils/direct_postgres_connector.h"
#include "utils/pg/pg_client.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "utils/ssh_postgres_connector.h"
#include "utils/ssh/ssh_tunnel.h"

#include "app_harness.h"
#include "bench_support.h"
#include "bench_table.h"
#include "psql_peer.h"
#include "test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>

using namespace quarrow;
using testsupport::env;
using testsupport::runTask;

namespace {

// 50 * 1024 * 1024 = 52,428,800 bytes. StreamSource sends this many and readStream demands exactly
// as many, so both ends must keep using this one constant.
constexpr qint64 kStreamBytes = 50LL * 1024 * 1024;

// Takes its own copy because sorting reorders it. An even count gives the upper of the two middle
// values: 40 samples give v[20], the 21st smallest, and 7 samples give v[3]. An empty list gives
// 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Parameters are taken by value because a coroutine can outlive the caller's temporaries once it
// suspends. The answer is the row count as text, or a text beginning "error"; makeRowsTable tests
// that prefix, and statementMs compares the whole text with the count it expects.
QCoro::Task<QString> runSql(std::shared_ptr<PgConnection> c, QString sql)
{
    try {
        const PgResult r = co_await c->execute(sql);
        co_return QString::number(r.rows.size());
    } catch (const std::exception &e) {
        co_return QStringLiteral("error: ") + QString::fromUtf8(e.what());
    }
}

// Turns an exception into a null pointer, so callers need only one test for a connection that
// failed; the reason goes to stderr.
QCoro::Task<std::shared_ptr<PgConnection>> openPg(PgConnectParams p)
{
    try {
        co_return co_await PgConnection::open(std::move(p));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "open failed: %s\n", e.what());
        co_return std::shared_ptr<PgConnection>();
    }
}

PgConnectParams pgParams(const QString &host, int port, bool tls)
{
    PgConnectParams p;
    p.host = host;
    p.port = port;
    p.database = env("QUARROW_TEST_PG_DATABASE");
    p.user = env("QUARROW_TEST_PG_USER");
    p.password = env("QUARROW_TEST_PG_PASSWORD");
    p.useSSL = tls;
    p.certHost = env("QUARROW_TEST_PG_CERT_HOST");
    return p;
}

// Sends kStreamBytes to every client, then closes.
class StreamSource {
public:
    StreamSource()
    {
        // The address keeps port 0, so the kernel picks a free one and getsockname reads it back.
        // The socket is listening before the constructor returns, so a client that connects before
        // the thread reaches accept waits in the backlog.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_fd, 4);
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        // One thread serves the clients one after another: the next is accepted only when the
        // stream before it has been sent or has failed. Readers must therefore not be meant to run
        // side by side.
        m_thread = std::thread([this] {
            std::vector<char> chunk(256 * 1024, 'z');
            for (;;) {
                const int c = ::accept(m_fd, nullptr, nullptr);
                if (c < 0)
                    return;
                // send may take fewer bytes than offered, so the loop counts what was really
                // taken. Full sends need 200 chunks of 262,144 bytes; after a short one the last
                // chunk is cut to what remains, so the total never passes kStreamBytes.
                for (qint64 sent = 0; sent < kStreamBytes;) {
                    // With MSG_NOSIGNAL a client that has gone gives an error here instead of a
                    // SIGPIPE that would end the benchmark. waitForPort makes such clients: its
                    // probe of the stream forward connects and closes at once.
                    const ssize_t n = ::send(c, chunk.data(), size_t(std::min<qint64>(qint64(chunk.size()), kStreamBytes - sent)), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += n;
                }
                ::close(c);
            }
        });
    }
    ~StreamSource()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        // The shutdown above makes the blocked accept fail, which ends the thread's loop. The
        // descriptor is closed only after the join, so the thread cannot call accept on a number
        // that has since been given to another file.
        m_thread.join();
        ::close(m_fd);
    }
    quint16 port = 0;

private:
    int m_fd = -1;
    // The thread's lambda holds `this`, so the object must stay at its address until the
    // destructor has joined it.
    std::thread m_thread;
};

// Milliseconds to read the whole stream from a local port; -1 on failure.
double readStream(quint16 port)
{
    // The clock starts before the socket exists, so the cost of connecting is part of the figure
    // on both paths.
    QElapsedTimer t;
    t.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        ::close(fd);
        return -1;
    }
    std::vector<char> buf(256 * 1024);
    qint64 total = 0;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0)
        total += n;
    ::close(fd);
    // The read loop ends on end of stream and on an error alike, so the byte count decides: a
    // stream cut short gives -1, not a time that looks fast.
    return total == kStreamBytes ? double(t.nsecsElapsed()) / 1e6 : -1;
}

// Listening on port 0 makes the system choose a free port. The server closes when `s` goes out of
// scope, which leaves the number for ssh to bind.
quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Up to 200 tries with 50 ms between them, so about 10 seconds of waiting. Each try uses a new
// socket, since one whose connect failed cannot be relied on for another. Success means that
// something accepts on the port, not that the far end of a forward answers.
bool waitForPort(quint16 port)
{
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok)
            return true;
        QThread::msleep(50);
    }
    return false;
}

std::string msText(double ms) { return benchtable::figure(benchtable::known(ms), "ms"); }

// psql through the `ssh -L` forward at `port`, with or without TLS.
psqlpeer::Target psqlThrough(quint16 port, bool tls)
{
    QString conninfo = QStringLiteral("host=%1 hostaddr=127.0.0.1 port=%2 dbname=%3 user=%4")
                           .arg(env("QUARROW_TEST_PG_CERT_HOST"))
                           .arg(port)
                           .arg(env("QUARROW_TEST_PG_DATABASE"), env("QUARROW_TEST_PG_USER"));
    conninfo += tls ? QStringLiteral(" sslmode=verify-full sslrootcert=") + env("QUARROW_TEST_PG_CA_FILE") : QStringLiteral(" sslmode=disable");
    return {conninfo, env("QUARROW_TEST_PG_PASSWORD")};
}

// The fixtures' addresses and accounts.
struct Fixture {
    // The initialisers read the environment as each object is built, so the variables must be set
    // by then. A port that is not a number becomes 0.
    QString pgHost = env("QUARROW_TEST_PG_HOST");
    int pgPort = env("QUARROW_TEST_PG_PORT").toInt();
    QString certHost = env("QUARROW_TEST_PG_CERT_HOST");
    QString db = env("QUARROW_TEST_PG_DATABASE"), user = env("QUARROW_TEST_PG_USER"), password = env("QUARROW_TEST_PG_PASSWORD");
    qint64 sshPort = env("QUARROW_TEST_SSH_PORT").toLongLong();
    QString sshHost = env("QUARROW_TEST_SSH_HOST"), sshUser = env("QUARROW_TEST_SSH_USER"), sshPassword = env("QUARROW_TEST_SSH_PASSWORD");

    // With TLS, as by default.
    PgEndpoint database(const QString &host, qint64 port) const
    {
        // A caller that wants no TLS clears useSSL on the returned copy, as plainFigures does.
        return {.host = host, .port = port, .database = db, .username = user, .password = password, .useSSL = true};
    }
    SshEndpoint ssh() const
    {
        return {.sshHost = sshHost, .sshPort = sshPort, .sshUsername = sshUser, .sshPassword = sshPassword};
    }
};

// Raw stream and PostgreSQL result: ours against ssh -L with the same cipher and MAC.
const char *const kCipher = "aes128-ctr";
// Both names go to ssh's -c and -m options and into the printed lines, while rawSettings sets
// neither. If our tunnel comes to negotiate another pair, these must follow, or the figures no
// longer compare like with like.
const char *const kMac = "hmac-sha2-256-etm@openssh.com";

// OpenSSH's own forwards: to the database as the SSH server sees it, and to the stream source.
bool startOpenSsh(QProcess &openssh, const Fixture &f, quint16 forwardPg, quint16 forwardStream, quint16 streamPort)
{
    // sshpass -e takes the password from SSHPASS, which keeps it off the command line. The copy
    // starts from the system environment because setProcessEnvironment replaces everything, PATH
    // included.
    QProcessEnvironment sshEnv = QProcessEnvironment::systemEnvironment();
    sshEnv.insert(QStringLiteral("SSHPASS"), f.sshPassword);
    openssh.setProcessEnvironment(sshEnv);
    openssh.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // -F /dev/null and the null known-hosts file keep the user's own ssh settings and records out
    // of the run. The targets of both -L options are reached from the SSH server, so the stream
    // forward works only if the server shares this machine's loopback.
    openssh.start(QStringLiteral("sshpass"),
                  {QStringLiteral("-e"), QStringLiteral("ssh"), QStringLiteral("-N"), QStringLiteral("-F"), QStringLiteral("/dev/null"),
                   QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"),
                   QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"), QStringLiteral("-o"), QStringLiteral("PubkeyAuthentication=no"),
                   QStringLiteral("-c"), QLatin1String(kCipher), QStringLiteral("-m"), QLatin1String(kMac), QStringLiteral("-p"), QString::number(f.sshPort),
                   QStringLiteral("-L"), QStringLiteral("127.0.0.1:%1:localhost:%2").arg(forwardPg).arg(f.pgPort),
                   QStringLiteral("-L"), QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(forwardStream).arg(streamPort),
                   QStringLiteral("%1@%2").arg(f.sshUser, f.sshHost)});
    // waitForStarted tells only that the process runs; the login comes later, so both forwards are
    // polled until they accept. The && order skips the polling when the program could not be
    // started.
    return openssh.waitForStarted(5000) && waitForPort(forwardPg) && waitForPort(forwardStream);
}

// Our tunnel to the stream source; its loopback port, 0 when it did not open.
quint16 openRawTunnel(SshTunnel &rawTunnel)
{
    // listen is tried only after open has reported ok.
    const bool rawOk = runTask(rawTunnel.open()).value_or(SshOpenResult{}).ok;
    return rawOk ? runTask(rawTunnel.listen()).value_or(SshListenResult{}).port : 0;
}

SshTunnelSettings rawSettings(const Fixture &f, quint16 streamPort)
{
    SshTunnelSettings raw;
    raw.sshHost = f.sshHost;
    raw.sshPort = quint16(f.sshPort);
    raw.username = f.sshUser;
    raw.password = f.sshPassword;
    // The same address and port as in the second -L of startOpenSsh, so both paths end at the one
    // StreamSource.
    raw.targetHost = QStringLiteral("127.0.0.1");
    raw.targetPort = streamPort;
    return raw;
}

void rawStreamFigures(quint16 rawPort, quint16 forwardStream)
{
    // The two paths take turns, so a change in the machine's load during the run falls on both
    // lists alike. One read ends before the next begins, as StreamSource needs.
    std::vector<double> ra, rb;
    for (int i = 0; i < 7; ++i) {
        ra.push_back(readStream(rawPort));
        rb.push_back(readStream(forwardStream));
    }
    // The ratio is ours over ssh's, so above 1 means our tunnel is slower: 120 ms against 100 ms
    // prints 1.20.
    std::printf("50 MB raw byte stream (%s, %s): ssh -L %.1f ms, our tunnel %.1f ms (median of %zu) -> ratio %.2f\n",
                kCipher, kMac, median(rb), median(ra), ra.size(), median(ra) / median(rb));
    benchtable::row("50 MB stream: tunnel vs ssh -L", msText(median(ra)), msText(median(rb)), "-",
                    benchtable::over(median(ra), median(rb)), "-");
}

// A 500 x 20 table of short texts and numbers.
bool makeRowsTable(const Fixture &f)
{
    // The table is made with the admin account, while the connections that are timed log in as the
    // ordinary test user.
    PgConnectParams admin = pgParams(f.pgHost, f.pgPort, true);
    admin.user = env("QUARROW_TEST_PG_ADMIN_USER");
    admin.password = env("QUARROW_TEST_PG_ADMIN_PASSWORD");
    auto c = runTask(openPg(admin)).value_or(nullptr);
    if (!c) {
        std::printf("bench_ssh: could not open an admin connection\n");
        return false;
    }
    // Odd columns are integers and even ones 32-character md5 texts, ten of each. In the row where
    // g is 3, c1 is 3 and c2 is the md5 of '5'.
    QStringList columns;
    for (int i = 1; i <= 20; ++i)
        columns << (i % 2 ? QStringLiteral("g * %1 AS c%1").arg(i) : QStringLiteral("md5((g + %1)::text) AS c%1").arg(i));
    // A table left by an earlier run would make the CREATE below fail, so it is dropped first.
    runTask(runSql(c, QStringLiteral("DROP TABLE IF EXISTS public.bench_ssh_rows")));
    const QString made = runTask(runSql(c, QStringLiteral("CREATE TABLE public.bench_ssh_rows AS SELECT %1 FROM generate_series(1, 500) g")
                                                .arg(columns.join(QStringLiteral(", ")))))
                             .value_or("no result");
    // The ordinary user does not own the table, so without this grant the timed SELECTs would be
    // refused.
    runTask(runSql(c, QStringLiteral("GRANT SELECT ON public.bench_ssh_rows TO PUBLIC")));
    if (made.startsWith(QLatin1String("error")))
        std::printf("bench_ssh: %s\n", qPrintable(made));
    testsupport::runVoidTask(c->close());
    return true;
}

// Milliseconds of one fetchRows of the 500 rows; -1 on failure.
double fetchRowsMs(const std::shared_ptr<PostgresConnector> &c)
{
    QElapsedTimer t;
    t.start();
    const auto rows = runTask(c->fetchRows(QStringLiteral("public.bench_ssh_rows"), false, 500, QString()));
    // The first test catches a task that gave no value, the second a fetch that gave no rows
    // object. The size must match the 500 rows that makeRowsTable generates, so a short result is
    // not timed as a good one.
    const bool ok = rows && *rows && (*rows)->size() == 500;
    return ok ? double(t.nsecsElapsed()) / 1e6 : -1.0;
}

// 1. fetchRows 500 x 20, TLS inside the tunnel as by default.
void fetchRowsFigures(const Fixture &f, PreferenceStore &prefs, quint16 forwardPg)
{
    // All three connectors use the certificate's host name, so TLS works with the same name on
    // each path. For the ssh -L one, that name must also resolve to this machine, since the
    // forward listens on 127.0.0.1.
    auto direct = std::make_shared<DirectPostgresConnector>(f.database(f.certHost, f.pgPort));
    auto tunnel = std::make_shared<SSHPostgresConnector>(f.database(f.certHost, f.pgPort), f.ssh(), prefs);
    // The same client through OpenSSH's forward: what an SSH hop costs with ssh's own tunnel.
    auto viaOpenSsh = std::make_shared<DirectPostgresConnector>(f.database(f.certHost, forwardPg));
    // One untimed fetch on each path keeps the extra cost of a first fetch out of the 40 samples,
    // and ends the part here if either path fails.
    if (fetchRowsMs(direct) < 0 || fetchRowsMs(tunnel) < 0) {
        std::printf("fetchRows 500x20: failed\n");
    } else {
        // The ssh -L path is optional here: if its trial fetch fails, its two rows are left out
        // and the tunnel is still set against the direct connection.
        const bool openSshWorks = fetchRowsMs(viaOpenSsh) >= 0;
        std::vector<double> d, s, o;
        for (int i = 0; i < 40; ++i) {
            d.push_back(fetchRowsMs(direct));
            s.push_back(fetchRowsMs(tunnel));
            if (openSshWorks)
                o.push_back(fetchRowsMs(viaOpenSsh));
        }
        if (openSshWorks) {
            std::printf("fetchRows 500x20 through ssh -L: %.2f ms -> ratio to direct %.2f, ours to ssh -L %.2f\n",
                        median(o), median(o) / median(d), median(s) / median(o));
            benchtable::row("fetchRows 500x20: ssh -L vs direct", msText(median(o)), msText(median(d)), "-",
                            benchtable::over(median(o), median(d)), "-");
            benchtable::row("fetchRows 500x20: tunnel vs ssh -L", msText(median(s)), msText(median(o)), "-",
                            benchtable::over(median(s), median(o)), "-");
        }
        const double peer = psqlpeer::median(psqlThrough(forwardPg, true), QStringLiteral("SELECT * FROM public.bench_ssh_rows LIMIT 500"), 11).ms;
        std::printf("fetchRows 500x20: direct %.2f ms, through tunnel %.2f ms (median of %zu) -> ratio %.2f (goal <= 1.3)\n",
                    median(d), median(s), d.size(), median(s) / median(d));
        std::printf("  (psql -Atc of the same rows through ssh -L, TLS inside, as a process: %.1f ms)\n", peer);
        benchtable::row("fetchRows 500x20: tunnel vs direct", msText(median(s)), msText(median(d)), msText(peer),
                        benchtable::over(median(s), median(d)), "<= 1.3x");
    }
    // After both branches, so the connectors are also disconnected when the trial fetch failed.
    testsupport::runVoidTask(direct->disconnect());
    testsupport::runVoidTask(tunnel->disconnect());
    testsupport::runVoidTask(viaOpenSsh->disconnect());
}

// Milliseconds of one statement on `c` that gives `rows` rows; -1 otherwise.
double statementMs(const std::shared_ptr<PgConnection> &c, const QString &sql, const char *rows,
                   std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    QElapsedTimer t;
    t.start();
    // runSql answers with the row count as text, so "50" matches 50 rows, while an error text or
    // "timeout" matches no count and gives -1.
    const QString r = runTask(runSql(c, sql), limit).value_or("timeout");
    return r == QLatin1String(rows) ? double(t.nsecsElapsed()) / 1e6 : -1.0;
}

// 2. 50 MB PostgreSQL result, plain PostgreSQL inside both tunnels.
void bigResultFigures(const std::shared_ptr<PgConnection> &ours, const std::shared_ptr<PgConnection> &theirs,
                      quint16 forwardPg)
{
    // 50 rows of 1,048,576 characters are 52,428,800 bytes of data, the same as kStreamBytes, so
    // this figure can be read beside the raw stream's.
    const QString big = QStringLiteral("SELECT repeat('x', 1048576) FROM generate_series(1, 50)");
    std::vector<double> a, b;
    for (int i = 0; i < 7; ++i) {
        // "50" is the expected row count, not a size. The limit is raised from the default 60
        // seconds because each run carries the whole 50 MB.
        a.push_back(statementMs(ours, big, "50", std::chrono::minutes(2)));
        b.push_back(statementMs(theirs, big, "50", std::chrono::minutes(2)));
    }
    const double bigPeer = psqlpeer::median(psqlThrough(forwardPg, false), big, 5).ms;
    std::printf("50 MB PostgreSQL result (%s, %s): ssh -L %.1f ms, our tunnel %.1f ms (median of %zu) -> ratio %.2f (goal <= 1.2)\n",
                kCipher, kMac, median(b), median(a), a.size(), median(a) / median(b));
    std::printf("  (psql -Atc of the same statement through ssh -L as a process: %.1f ms)\n", bigPeer);
    benchtable::row("50 MB result: tunnel vs ssh -L", msText(median(a)), msText(median(b)), msText(bigPeer),
                    benchtable::over(median(a), median(b)), "<= 1.2x");
}

void smallRowsFigures(const std::shared_ptr<PgConnection> &ours, const std::shared_ptr<PgConnection> &theirs,
                      quint16 forwardPg)
{
    // Needs the table from makeRowsTable. The statement runs on the bare connections, so what
    // fetchRows does around its query is not in these times.
    const QString sql = QStringLiteral("SELECT * FROM public.bench_ssh_rows LIMIT 500");
    std::vector<double> x, y;
    for (int i = 0; i < 40; ++i) {
        x.push_back(statementMs(ours, sql, "500"));
        y.push_back(statementMs(theirs, sql, "500"));
    }
    const double peer = psqlpeer::median(psqlThrough(forwardPg, false), sql, 11).ms;
    std::printf("500x20 rows without TLS: ssh -L %.2f ms, our tunnel %.2f ms -> ratio %.2f\n", median(y), median(x),
                median(x) / median(y));
    std::printf("  (psql -Atc of the same rows through ssh -L as a process: %.1f ms)\n", peer);
    benchtable::row("500x20 no TLS: tunnel vs ssh -L", msText(median(x)), msText(median(y)), msText(peer),
                    benchtable::over(median(x), median(y)), "-");
}

// The PostgreSQL figures without TLS: through our tunnel, and through ssh -L.
bool plainFigures(const Fixture &f, PreferenceStore &prefs, quint16 forwardPg)
{
    PgEndpoint plain = f.database(QStringLiteral("localhost"), f.pgPort);
    // Without TLS the tunnel's own cipher is the only encryption on the way, so a difference
    // between the two tunnels is not diluted by work they share.
    plain.useSSL = false;
    auto ours = std::make_shared<SSHPostgresConnector>(std::move(plain), f.ssh(), prefs);
    // connect() hands out the underlying PgConnection, so both sides are timed through the same
    // runSql and differ only in the path to the server.
    auto oursConnection = runTask(ours->connect()).value_or(nullptr);
    auto theirsConnection = runTask(openPg(pgParams(QStringLiteral("127.0.0.1"), forwardPg, false))).value_or(nullptr);
    // Tested after both attempts, so the message shows which side failed: 1 for connected, 0 for
    // not.
    if (!oursConnection || !theirsConnection) {
        std::printf("50 MB: could not connect (ours %d, ssh -L %d)\n", bool(oursConnection), bool(theirsConnection));
        return false;
    }
    bigResultFigures(oursConnection, theirsConnection, forwardPg);
    smallRowsFigures(oursConnection, theirsConnection, forwardPg);
    testsupport::runVoidTask(ours->disconnect());
    testsupport::runVoidTask(theirsConnection->close());
    return true;
}

// CPU time of the whole process, all threads included, so work moved to another thread still
// counts, and the figure can exceed the elapsed time. For example, 2 s and 500,000,000 ns give
// 2500 ms.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// In a child process: the first tunnelled connect of the run (TLS inside, as by default), made
// half a second after the window has shown as a user would, then another one in the same
// process, whose libraries and caches the first has warmed. The server's key is known already,
// as for a saved connection used before: the first contact's recording is not what is timed.
int firstTunnelCase(const Fixture &f)
{
    testsupport::AppHarness app;
    QFile hostKey(env("QUARROW_TEST_SSH_HOST_KEY_PUB"));
    // A public key file holds the key type, the key and a comment, separated by spaces, so the
    // first word is the type. A file that cannot be opened gives an empty type.
    const QByteArray keyType = hostKey.open(QIODevice::ReadOnly) ? hostKey.readAll().split(' ').value(0) : QByteArray();
    const SshHostKey known{QString::fromLatin1(keyType), env("QUARROW_TEST_SSH_FINGERPRINT")};
    // The key goes into the same app.prefs that both connectors below receive, and before the
    // window starts, so writing it is in neither figure.
    if (!runTask(SSHPostgresConnector::trustHostKey(app.prefs, f.sshHost, f.sshPort, known)).value_or(false))
        return 1;
    app.start(QSize(1000, 720));
    benchsupport::runLoopFor(500);
    QMap<QString, double> figures;
    // The order matters, since only the pass that runs first meets a cold process. The names
    // become the keys firstMs, firstCpuMs, nextMs and nextCpuMs that firstTunnelFigures looks up.
    // Each pass builds a new connector, so the second one makes a full connect too.
    for (const QString &name : {QStringLiteral("first"), QStringLiteral("next")}) {
        auto tunnel = std::make_shared<SSHPostgresConnector>(f.database(f.certHost, f.pgPort), f.ssh(), app.prefs);
        const double cpuStart = cpuMs();
        QElapsedTimer clock;
        clock.start();
        const auto connection = runTask(tunnel->connect()).value_or(nullptr);
        // Both figures are taken before the disconnect, so closing is not timed. If the connect
        // failed, the case returns 1 below without printing any figures.
        figures.insert(name + QStringLiteral("Ms"), clock.nsecsElapsed() / 1e6);
        figures.insert(name + QStringLiteral("CpuMs"), cpuMs() - cpuStart);
        testsupport::runVoidTask(tunnel->disconnect());
        if (!connection)
            return 1;
        // Lets the event loop finish what the disconnect left behind, so that it does not fall
        // into the next pass.
        benchsupport::runLoopFor(100);
    }
    benchsupport::printResult(figures);
    return 0;
}

void firstTunnelFigures()
{
    // A process has only one first connect, so each of the nine samples needs a child of its own.
    // Values are gathered by key, and a child that reports nothing just leaves the lists shorter.
    QMap<QString, QList<double>> runs;
    for (int i = 0; i < 9; ++i) {
        const QMap<QString, double> values = benchsupport::runCase(QStringLiteral("first-tunnel"));
        for (auto it = values.begin(); it != values.end(); ++it)
            runs[it.key()].append(it.value());
    }
    const auto of = [&](const char *key) {
        // A key that no child reported gives -1, the same mark for failure as in the other
        // figures.
        return runs.contains(QLatin1String(key)) ? benchsupport::median(runs.value(QLatin1String(key))) : -1.0;
    };
    const double first = of("firstMs"), next = of("nextMs"), firstCpu = of("firstCpuMs"), nextCpu = of("nextCpuMs");
    std::printf("first tunnelled connect of a run (TLS inside), a fresh process 500 ms after its window: %.1f ms, CPU %.1f ms; "
                "the next one in the same process: %.1f ms, CPU %.1f ms -> ratio %.2f (goal <= 1.1), CPU %.2f\n",
                first, firstCpu, next, nextCpu, benchsupport::ratio(first, next), benchsupport::ratio(firstCpu, nextCpu));
    benchtable::row("first tunnelled connect vs the next", msText(first), msText(next), "-", benchtable::over(first, next),
                    "<= 1.1x");
    // Beside it, not held to a goal: what CPU time the first one still spends more is the cost of
    // code and data that have gone cold since the warm-up, not work left undone.
    benchtable::row("first tunnelled connect vs the next: CPU", msText(firstCpu), msText(nextCpu), "-",
                    benchtable::over(firstCpu, nextCpu), "-");
}

} // namespace

int main(int argc, char **argv)
{
    // Decided before any application object exists, because a process may have only one: the child
    // shows a window and needs QApplication, while the parent does with QCoreApplication.
    if (benchsupport::requestedCase(argc, argv) == QStringLiteral("first-tunnel")) {
        QApplication application(argc, argv);
        // Test mode moves Qt's standard paths to separate places, so the window in the child does
        // not touch the user's own settings.
        QStandardPaths::setTestModeEnabled(true);
        Services::registerDefaults();
        // OpenSSL reads its default CA file from this variable, so it must be set before the first
        // TLS connection loads the certificates.
        qputenv("SSL_CERT_FILE", env("QUARROW_TEST_PG_CA_FILE").toLocal8Bit());
        return firstTunnelCase(Fixture());
    }
    QCoreApplication app(argc, argv);
    // Missing fixtures end with 0, so a machine without them counts as skipped and not as failed.
    if (!env("QUARROW_TEST_SSH_SKIP").isEmpty() || env("QUARROW_TEST_SSH_PORT").isEmpty() || env("QUARROW_TEST_PG_PORT").isEmpty()) {
        std::printf("bench_ssh: skipped (sshd or postgres fixture not available)\n");
        return 0;
    }
    qputenv("SSL_CERT_FILE", env("QUARROW_TEST_PG_CA_FILE").toLocal8Bit());
    const Fixture f;
    // Declared before the store that is built on it, so it is also destroyed after it.
    SettingsPreferenceBackend backend(testsupport::temporaryIniPath());
    PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));

    // Comes first because both ssh -L and our raw tunnel need its port, and so it also outlives
    // them when main returns.
    StreamSource source;
    const quint16 forwardPg = freePort(), forwardStream = freePort();
    QProcess openssh;
    if (!startOpenSsh(openssh, f, forwardPg, forwardStream, source.port)) {
        std::printf("50 MB: ssh -L did not start\n");
        return 1;
    }
    SshTunnel rawTunnel(rawSettings(f, source.port));
    const quint16 rawPort = openRawTunnel(rawTunnel);
    if (!rawPort) {
        std::printf("50 MB: our tunnel did not open\n");
        return 1;
    }
    rawStreamFigures(rawPort, forwardStream);
    // The table must exist before fetchRowsFigures and plainFigures, which both read it.
    if (!makeRowsTable(f))
        return 1;
    fetchRowsFigures(f, prefs, forwardPg);
    if (!plainFigures(f, prefs, forwardPg))
        return 1;
    // The raw tunnel and ssh are stopped before the last part, so they do not run beside the child
    // processes that it times.
    runTask(rawTunnel.close());
    openssh.terminate();
    openssh.waitForFinished(5000);
    firstTunnelFigures();
    return 0;
}
