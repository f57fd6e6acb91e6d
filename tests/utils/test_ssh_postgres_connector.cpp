// SSHPostgresConnector against the fixtures' OpenSSH sshd and PostgreSQL: the tunnel, the
// host-key table, failures at each step, and what remains open afterwards.

#include "log_capture.h"
#include "pg_fixture.h"
#include "test_support.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "utils/ssh_postgres_connector.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace quarrow;
using testsupport::env;
using testsupport::runTask;
using testsupport::runVoidTask;

namespace {

// Log category that LogCapture::messages() is filtered by, so other components' lines can't
// disturb the exact comparisons below.
const QString kCategory = QStringLiteral("SSHPostgresConnector");
// Far above a frame, so that it holds under a sanitizer on a loaded machine; a loop waiting on
// the network would sit out the seconds of a connect or handshake limit.
constexpr qint64 kStallLimitMs = 1000;

// What the fixture script prints about a started sshd. A port still at 0 means no port was read
// from its output, which is why callers check it before connecting.
struct SshdInstance {
    quint16 port = 0;
    QString log;
    QString fingerprint;
};

// Starts (or restarts) a private sshd of the fixture, keeping its port.
SshdInstance sshdInstance(const QString &name, const QStringList &options = {})
{
    // Blocks until the script exits or 30 s pass, then reads its standard output. Starting the
    // same name again serves as the restart: the tests compare ports to confirm that it comes back
    // where it was.
    QProcess p;
    p.start(QStringLiteral("bash"), QStringList{env("QUARROW_TEST_SSH_SCRIPT"), QStringLiteral("instance-start"),
                                               env("QUARROW_TEST_SSH_STATE"), name} + options);
    p.waitForFinished(30000);
    SshdInstance instance;
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    for (const QString &line : out.split('\n')) {
        // Yields the text after "export NAME=" when the line assigns that variable, otherwise an
        // empty string. For "export QUARROW_TEST_SSH_PORT=2222" and that name it gives "2222". An
        // empty assignment looks like no match, so the field keeps its default.
        const auto value = [&](const char *var) {
            const QString prefix = QStringLiteral("export %1=").arg(QLatin1String(var));
            return line.startsWith(prefix) ? line.mid(prefix.size()) : QString();
        };
        if (!value("QUARROW_TEST_SSH_PORT").isEmpty())
            instance.port = quint16(value("QUARROW_TEST_SSH_PORT").toUInt());
        if (!value("QUARROW_TEST_SSH_LOG").isEmpty())
            instance.log = value("QUARROW_TEST_SSH_LOG");
        if (!value("QUARROW_TEST_SSH_FINGERPRINT").isEmpty())
            instance.fingerprint = value("QUARROW_TEST_SSH_FINGERPRINT");
    }
    return instance;
}

// Returns once the stop script has exited, since QProcess::execute waits for it. The name must be
// the one given to sshdInstance.
void stopSshdInstance(const QString &name)
{
    QProcess::execute(QStringLiteral("bash"), {env("QUARROW_TEST_SSH_SCRIPT"), QStringLiteral("instance-stop"),
                                               env("QUARROW_TEST_SSH_STATE"), name});
}

// Reads a log from a remembered size onwards, so that a test judges only what sshd wrote after
// that moment. A file that can't be opened or positioned gives an empty array, which a retrying
// check treats as "not there yet".
QByteArray readFrom(const QString &path, qint64 offset)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
        return {};
    return f.readAll();
}

std::optional<quint16> listeningPort(const QStringList &lines)
{
    static const QRegularExpression re(QStringLiteral("^Local server listening on 127\\.0\\.0\\.1:(\\d+)$"));
    for (const QString &line : lines) {
        const auto m = re.match(line);
        if (m.hasMatch())
            return quint16(m.captured(1).toUInt());
    }
    return std::nullopt;
}

// The failure line of connect; tunnel lines from the I/O thread may come before or after it.
QString connectionError(const QStringList &lines)
{
    for (const QString &line : lines)
        if (line.startsWith(QStringLiteral("Connection error: ")))
            return line;
    // Without a failure line the whole log comes back, so that the failed check prints it. Callers
    // therefore test the "Connection error: " prefix again.
    return lines.join('\n');
}

// Makes a real TCP connect to the loopback port, blocking up to 3 s. It is true whenever no
// connection comes about, whether by refusal or by timeout.
bool refusesConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return !socket.waitForConnected(3000);
}

// One entry of /proc/self/fd per descriptor of this process, so this works on Linux only. The
// number alone means little, as it includes the test's own files and sockets; compare two calls.
int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size()); }
// The tunnels' I/O threads, by the name they give themselves.
int tunnelThreads()
{
    // The kernel ends comm with a newline, hence the trimming. A thread that exits between the
    // listing and the open is simply not counted.
    int n = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::NoDotAndDotDot | QDir::Dirs)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "quarrow-ssh")
            ++n;
    }
    return n;
}

// Runs one statement; the error text, if any, instead of an exception.
QCoro::Task<std::pair<std::optional<PgResult>, QString>> execute(std::shared_ptr<PgConnection> c, QString sql,
                                                                 std::chrono::milliseconds timeout)
{
    // The parameters are taken by value because the coroutine outlives the calling expression: its
    // frame keeps the connection and the statement text alive across the suspension. Exactly one
    // half of the pair is filled in: a result with an empty text, or no result with the
    // exception's text.
    try {
        co_return {co_await c->execute(sql, timeout), QString()};
    } catch (const std::exception &e) {
        co_return {std::nullopt, QString::fromUtf8(e.what())};
    }
}

// A peer that accepts TCP connections and then misbehaves: silent, or sending non-SSH bytes.
class FakeServer : public QTcpServer {
public:
    // Listens on a loopback port picked by the system, to be read with serverPort(). An empty
    // greeting without hangUp accepts the connection and says nothing, which is what drives a
    // client into its handshake limit.
    FakeServer(QByteArray greeting, bool hangUp) : m_greeting(std::move(greeting)), m_hangUp(hangUp)
    {
        QObject::connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // drained. The accepted sockets are children of the server and go away with it.
            while (QTcpSocket *s = nextPendingConnection()) {
                if (!m_greeting.isEmpty())
                    s->write(m_greeting);
                // disconnectFromHost closes only after the pending bytes are written, so the
                // greeting still reaches the client before the hang-up.
                if (m_hangUp)
                    s->disconnectFromHost();
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }

private:
    QByteArray m_greeting;
    bool m_hangUp;
};

} // namespace

// Each test runs on a new preference store, so the host-key table starts empty and no test depends
// on another's recorded keys. The connectors are locals of the tests and are gone before init()
// replaces the store they were built on.
class TestSshPostgresConnector : public QObject {
    Q_OBJECT

private:
    // Everything a test may want to get wrong, in one flat struct: take defaults(), change a
    // field, pass it to make(). The database name is not part of it, as make() reads that from the
    // environment.
    struct Target {
        QString sshHost;
        qint64 sshPort = 0;
        QString sshUser;
        QString sshPassword;
        QString dbHost;
        qint64 dbPort = 0;
        QString dbUser;
        QString dbPassword;
        bool useSSL = true;
    };

    // Addresses and credentials that are expected to work, read from the fixtures' environment
    // variables on each call.
    Target defaults() const
    {
        Target t;
        t.sshHost = env("QUARROW_TEST_SSH_HOST");
        t.sshPort = env("QUARROW_TEST_SSH_PORT").toLongLong();
        t.sshUser = env("QUARROW_TEST_SSH_USER");
        t.sshPassword = env("QUARROW_TEST_SSH_PASSWORD");
        // As the SSH server sees it: its own machine, by the name the certificate carries.
        t.dbHost = env("QUARROW_TEST_PG_CERT_HOST");
        t.dbPort = env("QUARROW_TEST_PG_PORT").toLongLong();
        t.dbUser = env("QUARROW_TEST_PG_USER");
        t.dbPassword = env("QUARROW_TEST_PG_PASSWORD");
        return t;
    }

    // Only the SSH handshake limit is set here; the other members of ConnectorTimeLimits keep
    // their defaults. Nothing connects yet: the tests do that through connect() or a fetch.
    std::shared_ptr<SSHPostgresConnector> make(const Target &t, std::chrono::milliseconds limit = std::chrono::seconds(15))
    {
        PgEndpoint database{.host = t.dbHost, .port = t.dbPort, .database = env("QUARROW_TEST_PG_DATABASE"),
                            .username = t.dbUser, .password = t.dbPassword, .useSSL = t.useSSL};
        SshEndpoint ssh{.sshHost = t.sshHost, .sshPort = t.sshPort, .sshUsername = t.sshUser, .sshPassword = t.sshPassword};
        return std::make_shared<SSHPostgresConnector>(std::move(database), std::move(ssh), *m_prefs,
                                                      ConnectorTimeLimits{.sshHandshake = limit});
    }

    // Finds the table entry by port alone. That is enough because the table is new for each test
    // and a test talks to one SSH port. Text that isn't a JSON object parses to an empty one,
    // whose port reads as 0, so it is passed over.
    std::optional<QJsonObject> recordedKey(qint64 port) const
    {
        for (const QString &text : m_prefs->getStringList(SSHPostgresConnector::knownHostKeysKey).value_or(QStringList())) {
            const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
            if (o.value("port").toInteger() == port)
                return o;
        }
        return std::nullopt;
    }

    // Declared before the store, so it is destroyed after it: the store is built on a reference to
    // this backend.
    std::unique_ptr<SettingsPreferenceBackend> m_backend;
    std::unique_ptr<PreferenceStore> m_prefs;

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips every test of the class, so a machine without the fixture
        // reports the given reason instead of a row of failures.
        if (!env("QUARROW_TEST_SSH_SKIP").isEmpty())
            QSKIP(qPrintable(env("QUARROW_TEST_SSH_SKIP")));
        QVERIFY2(!env("QUARROW_TEST_SSH_PORT").isEmpty(), "sshd fixture did not publish its address");
        QVERIFY2(!env("QUARROW_TEST_PG_PORT").isEmpty(), "postgres fixture did not publish its address");
        // Has to be in the environment before the first TLS connection to the database, as the
        // fixture's certificate is signed by its own CA.
        qputenv("SSL_CERT_FILE", env("QUARROW_TEST_PG_CA_FILE").toLocal8Bit());
        const QString problem = pgfixture::localeRunProblem();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void init()
    {
        // The old store goes first, because assigning m_backend destroys the backend that store
        // still refers to.
        m_prefs.reset();
        m_backend = std::make_unique<SettingsPreferenceBackend>(testsupport::temporaryIniPath());
        m_prefs = std::make_unique<PreferenceStore>(*m_backend, QStringLiteral("quarrowv1_"));
        // The store's thread and its file watch start on their own: the descriptor counts
        // below begin once they hold theirs.
        QVERIFY(runVoidTask(m_prefs->settled()));
    }

    // The path where all goes well, checked from both ends: the rows that arrive, and the exact
    // log from the SSH connect to the disconnect. The two fetches also show that a request opens
    // the connection by itself.
    void browsesThroughTheTunnel()
    {
        LogCapture log;
        const Target t = defaults();
        auto connector = make(t);
        std::optional<QStringList> tables;
        std::optional<std::optional<QList<PgRow>>> rows;
        qint64 stall = 0;
        {
            // Measures the event loop only while the two fetches run. The stall is read inside the
            // block, before the checker is destroyed, and judged at the end of the test.
            testsupport::EventLoopChecker checker;
            tables = runTask(connector->fetchTables());
            rows = runTask(connector->fetchRows(QStringLiteral("public.users"), false, 10, QStringLiteral("id")));
            stall = checker.longestStallMs();
        }
        QVERIFY(tables && tables->contains(QStringLiteral("public.users")));
        // Two layers of optional: the outer one is empty when runTask brought back no result, the
        // inner one when fetchRows itself had no rows to give.
        QVERIFY(rows && *rows);
        QCOMPARE((*rows)->size(), 3);
        QCOMPARE((*rows)->at(0).value(QStringLiteral("name")), std::optional<QString>(QStringLiteral("Ada")));
        QVERIFY(connector->isConnected());

        const QStringList lines = log.messages(kCategory);
        const auto port = listeningPort(lines);
        QVERIFY(port);
        const QStringList expected = {
            QStringLiteral("Connecting to SSH server %1:%2...").arg(t.sshHost).arg(t.sshPort),
            QStringLiteral("SSH authenticated"),
            QStringLiteral("Local server listening on 127.0.0.1:%1").arg(*port),
            QStringLiteral("Connecting to PostgreSQL..."),
            QStringLiteral("New local connection, forwarding to %1:%2...").arg(t.dbHost).arg(t.dbPort),
            QStringLiteral("PostgreSQL connected successfully"),
        };
        // An exact comparison, so order and number count too. Two fetches but one "Connecting" and
        // one "New local connection" line prove that the second fetch used the connection of the
        // first.
        QCOMPARE(lines, expected);

        // First contact records the presented key.
        const auto key = recordedKey(t.sshPort);
        QVERIFY(key);
        QCOMPARE(key->value("host").toString(), t.sshHost);
        QCOMPARE(key->value("type").toString(), QStringLiteral("ssh-ed25519"));
        QCOMPARE(key->value("fingerprint").toString(), env("QUARROW_TEST_SSH_FINGERPRINT"));

        // Cleared so that the next comparison sees the disconnect alone: one line, whatever parts
        // had to be closed.
        log.clear();
        QVERIFY(runVoidTask(connector->disconnect()));
        QCOMPARE(log.messages(kCategory), QStringList{QStringLiteral("Disconnected")});
        QVERIFY(!connector->isConnected());
        QVERIFY(refusesConnections(*port));
        QVERIFY2(stall < kStallLimitMs, qPrintable(QStringLiteral("event loop stalled %1 ms").arg(stall)));

        // The idle connector connects again, with the key now known.
        QVERIFY(runTask(connector->connect()).value_or(nullptr));
        // Still one entry: meeting a known key again adds no duplicate.
        QCOMPARE(m_prefs->getStringList(SSHPostgresConnector::knownHostKeysKey)->size(), 1);
        QVERIFY(runVoidTask(connector->disconnect()));
    }

    void connectsByHostName()
    {
        // A name, resolved off the event loop before the TCP connect; the key is recorded under it.
        Target t = defaults();
        t.sshHost = QStringLiteral("localhost");
        auto connector = make(t);
        QVERIFY(!runTask(connector->fetchTables()).value_or(QStringList()).isEmpty());
        // The name as given, not the address it resolved to, is the host in the table.
        QCOMPARE(recordedKey(t.sshPort)->value("host").toString(), QStringLiteral("localhost"));
        QVERIFY(runVoidTask(connector->disconnect()));
    }

    // One row per step that can fail. listenerOpened covers more than the listener: failures()
    // also expects "SSH authenticated" and a recorded key exactly when it is true. The expected
    // texts stop before a port, as the ports are picked at run time.
    void failures_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("error");         // part of the "Connection error: …" line
        QTest::addColumn<bool>("listenerOpened");   // got as far as the loopback listener
        QTest::addColumn<QString>("extraLine");     // a further line that must appear
        QTest::addColumn<QString>("cause");         // what the screens show, up to a port or the server's words

        const QString refused = QStringLiteral("SSH login refused: wrong user name or password");
        QTest::newRow("wrong-ssh-password") << "sshPassword" << "password refused" << false << "" << refused;
        QTest::newRow("wrong-ssh-user") << "sshUser" << "password refused" << false << "" << refused;
        QTest::newRow("ssh-port-closed") << "sshPortClosed" << "Connection refused" << false << ""
                                         << "SSH server unreachable: connection refused";
        // The 1.5 s is the limit of 1500 ms that failures() sets for the fake servers; change the
        // two together.
        QTest::newRow("never-speaks-ssh") << "silentServer" << "did not complete the handshake" << false << ""
                                          << "SSH login timed out after 1.5 s";
        QTest::newRow("sends-garbage") << "garbageServer" << "SSH handshake with 127.0.0.1:" << false << ""
                                       << "SSH handshake failed: ";
        QTest::newRow("answers-and-hangs-up") << "httpServer" << "SSH handshake with 127.0.0.1:" << false << ""
                                              << "SSH handshake failed: ";
        // The empty error text matches any "Connection error: " line. For this row the telling
        // line is the tunnel's own "Port forward failed: ", checked through extraLine.
        QTest::newRow("db-port-closed") << "dbPortClosed" << "" << true << "Port forward failed: "
                                        << "Port forward refused: the SSH server could not reach localhost:";
        QTest::newRow("db-refuses-login") << "dbPassword" << "password authentication failed" << true << ""
                                          << "Database login refused: password authentication failed for user \"";
    }

    // Breaks one thing in otherwise working settings, connects once, and then checks the report
    // (log, cause, no passwords) and the clean-up (listener, descriptors, threads).
    void failures()
    {
        QFETCH(QString, change);
        QFETCH(QString, error);
        QFETCH(bool, listenerOpened);
        QFETCH(QString, extraLine);
        QFETCH(QString, cause);

        Target t = defaults();
        std::chrono::milliseconds limit = std::chrono::seconds(15);
        std::unique_ptr<FakeServer> fake;
        if (change == "sshPassword")
            t.sshPassword += QStringLiteral("-wrong");
        else if (change == "sshUser")
            t.sshUser = QStringLiteral("nobody_here");
        else if (change == "dbPassword")
            t.dbPassword += QStringLiteral("-wrong");
        else if (change == "sshPortClosed" || change == "dbPortClosed") {
            // Binding to port 0 yields a free port, and the probe closes at the end of this block,
            // so nothing listens there when the connector tries it. For dbPort the refusal is met
            // by sshd, not by this process.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            (change == "sshPortClosed" ? t.sshPort : t.dbPort) = probe.serverPort();
        } else if (change == "silentServer" || change == "garbageServer" || change == "httpServer") {
            QByteArray greeting;
            if (change == "garbageServer") {
                // The formula stays within 32 to 125, printable characters without a line end: i =
                // 0 gives 32 + 11 = 43, '+', and i = 1 gives 32 + 84 = 116, 't'. A client that
                // waits for the end of the line never gets one.
                for (int i = 0; i < 2048; ++i)
                    greeting += char(' ' + (i * 73 + 11) % 94); // one endless line, no SSH banner
            } else if (change == "httpServer") {
                greeting = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
            }
            fake = std::make_unique<FakeServer>(greeting, change == "httpServer");
            t.sshPort = fake->serverPort();
            // Short enough to keep the silent server's row quick, yet above kStallLimitMs: an
            // event loop blocked for the whole handshake limit would show as a stall of about 1500
            // ms and fail the check.
            limit = std::chrono::milliseconds(1500);
        }

        LogCapture log;
        auto connector = make(t, limit);
        // Taken after the log capture, the connector and any fake server exist, so their
        // descriptors are in the baseline and only what connect() opens can make a difference.
        const int fdsBefore = openDescriptors();
        std::optional<PostgresConnector::Connection> result;
        qint64 stall = 0;
        {
            testsupport::EventLoopChecker checker;
            result = runTask(connector->connect());
            stall = checker.longestStallMs();
        }
        QVERIFY(result);
        // A failed connect is a finished task holding a null connection, not an exception and not
        // a missing result.
        QVERIFY(!*result);
        QVERIFY(!connector->isConnected());

        const QStringList lines = log.messages(kCategory);
        QCOMPARE(lines.first(), QStringLiteral("Connecting to SSH server %1:%2...").arg(t.sshHost).arg(t.sshPort));
        // The clean-up is the last thing logged, after the error, also when the tunnel was never
        // up.
        QCOMPARE(lines.last(), QStringLiteral("Disconnected"));
        const QString errorLine = connectionError(lines);
        QVERIFY2(errorLine.startsWith(QStringLiteral("Connection error: ")) && errorLine.contains(error), qPrintable(errorLine));
        // The error text ends up in the log and the cause on screen, so neither may contain a
        // password. The same check follows for the cause.
        QVERIFY(!errorLine.contains(t.sshPassword) && !errorLine.contains(t.dbPassword));
        if (!extraLine.isEmpty())
            QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(extraLine); }),
                     qPrintable(lines.join('\n')));
        QCOMPARE(lines.contains(QStringLiteral("SSH authenticated")), listenerOpened);
        const std::optional<ConnectorFailure> failure = connector->lastConnectFailure();
        QVERIFY(failure);
        QVERIFY2(failure->cause.startsWith(cause), qPrintable(failure->cause));
        QVERIFY(!failure->cause.contains(t.sshPassword) && !failure->cause.contains(t.dbPassword));
        const auto port = listeningPort(lines);
        QCOMPARE(bool(port), listenerOpened);
        // The listener was open for a while in these rows; after the failure its port must no
        // longer accept anyone.
        if (port)
            QVERIFY(refusesConnections(*port));
        QVERIFY2(stall < kStallLimitMs, qPrintable(QStringLiteral("event loop stalled %1 ms").arg(stall)));
        // A failed contact records no key.
        QCOMPARE(bool(recordedKey(t.sshPort)), listenerOpened);
        // A fake server lives in this process, and the sockets it accepted count as descriptors
        // here, so the comparison would not be fair. Elsewhere it is retried, as some descriptors
        // may close a little later.
        if (!fake)
            QTRY_COMPARE(openDescriptors(), fdsBefore);
        // Checked without a retry: by the time connect() has reported the failure, the tunnel's
        // thread must have ended.
        QCOMPARE(tunnelThreads(), 0);
    }

    // Records a key, gives the server another one on the same port, and follows the refusal
    // through to the ways out of it: trusting the new key, or clearing the table.
    void refusesChangedHostKey()
    {
        const SshdInstance first = sshdInstance(QStringLiteral("rekey"), {QStringLiteral("new-key")});
        QVERIFY(first.port);
        Target t = defaults();
        t.sshPort = first.port;
        auto connector = make(t);
        QVERIFY(runTask(connector->connect()).value_or(nullptr));
        QVERIFY(runVoidTask(connector->disconnect()));
        const auto recorded = recordedKey(t.sshPort);
        QVERIFY(recorded);
        QCOMPARE(recorded->value("fingerprint").toString(), first.fingerprint);

        const SshdInstance second = sshdInstance(QStringLiteral("rekey"), {QStringLiteral("new-key")});
        // The same port is essential: on another one the connector would meet an unknown server
        // and record its key instead of comparing.
        QCOMPARE(second.port, first.port);
        QVERIFY(second.fingerprint != first.fingerprint);
        // The log size after the restart; everything read from here on comes from the contact that
        // must be refused.
        const qint64 logOffset = QFileInfo(second.log).size();

        LogCapture log;
        QVERIFY(!runTask(connector->connect()).value_or(nullptr));
        const QStringList lines = log.messages(kCategory);
        const QString errorLine = connectionError(lines);
        QVERIFY2(errorLine.startsWith(QStringLiteral("Connection error: ")), qPrintable(errorLine));
        QVERIFY2(errorLine.contains(QStringLiteral("%1:%2").arg(t.sshHost).arg(t.sshPort))
                     && errorLine.contains(QStringLiteral("differs from the recorded one")),
                 qPrintable(errorLine));
        QVERIFY(!lines.contains(QStringLiteral("SSH authenticated")));
        // The refusal itself changes nothing in the table. Only trustHostKey() or a clear does
        // that.
        QCOMPARE(recordedKey(t.sshPort)->value("fingerprint").toString(), first.fingerprint);
        // What the user is shown to decide on: the server and both keys.
        const std::optional<ConnectorFailure> failure = connector->lastConnectFailure();
        QVERIFY(failure && failure->hostKeyChange);
        QCOMPARE(failure->kind, ConnectorFailure::Kind::HostKeyChanged);
        QCOMPARE(failure->cause, QStringLiteral("SSH host key changed: %1:%2 presented a key that differs from the recorded one")
                                     .arg(t.sshHost)
                                     .arg(t.sshPort));
        QCOMPARE(failure->hostKeyChange->host, t.sshHost);
        QCOMPARE(failure->hostKeyChange->port, t.sshPort);
        QCOMPARE(failure->hostKeyChange->recorded.fingerprint, first.fingerprint);
        QCOMPARE(failure->hostKeyChange->presented.fingerprint, second.fingerprint);

        // sshd saw the key exchange end and no authentication attempt of any kind.
        QTRY_VERIFY(readFrom(second.log, logOffset).contains("Connection closed"));
        // Read again after "Connection closed" has turned up. Looking for missing words any
        // earlier could pass just because sshd had not written them yet.
        const QByteArray after = readFrom(second.log, logOffset);
        QVERIFY2(!after.contains("password") && !after.contains("userauth-request"), after.constData());

        // Trusting the presented key replaces the recorded one; the next contact gets through.
        QVERIFY(runTask(SSHPostgresConnector::trustHostKey(*m_prefs, t.sshHost, t.sshPort,
                                                           failure->hostKeyChange->presented))
                    .value_or(false));
        // The trust call works on the store, not on the connector, yet the existing connector
        // connects next without being rebuilt: it goes by the table's current content.
        QCOMPARE(recordedKey(t.sshPort)->value("fingerprint").toString(), second.fingerprint);
        QVERIFY(runTask(connector->connect()).value_or(nullptr));
        // A successful connect clears the failure of the attempt before it.
        QVERIFY(!connector->lastConnectFailure());
        QVERIFY(runVoidTask(connector->disconnect()));
        // One entry, so the trusted key took the old one's place rather than being added beside
        // it.
        QCOMPARE(m_prefs->getStringList(SSHPostgresConnector::knownHostKeysKey)->size(), 1);

        // Clearing the saved data (Clean All) forgets the key: the next contact records the new one.
        QVERIFY(runTask(m_prefs->clear()).value_or(false));
        QVERIFY(runTask(connector->connect()).value_or(nullptr));
        QCOMPARE(recordedKey(t.sshPort)->value("fingerprint").toString(), second.fingerprint);
        QVERIFY(runVoidTask(connector->disconnect()));
        stopSshdInstance(QStringLiteral("rekey"));
    }

    // The connector survives the loss of its server: it notices the dead tunnel, reports failure
    // while sshd is down, and connects anew on a later request, all with the same object.
    void reconnectsAfterSshdRestart()
    {
        const SshdInstance instance = sshdInstance(QStringLiteral("restart"));
        QVERIFY(instance.port);
        Target t = defaults();
        t.sshPort = instance.port;
        auto connector = make(t);
        QVERIFY(!runTask(connector->fetchTables()).value_or(QStringList()).isEmpty());

        LogCapture log;
        stopSshdInstance(QStringLiteral("restart"));
        // No request is made here; the connector has to notice the lost connection by itself while
        // the event loop runs.
        QTRY_VERIFY_WITH_TIMEOUT(!connector->isConnected(), 10000);
        // While the server is down the request releases the dead tunnel and fails cleanly...
        QVERIFY(runTask(connector->fetchTables()).value_or(QStringList{"x"}).isEmpty());
        QStringList lines = log.messages(kCategory);
        // The first "Disconnected" is the release of the dead tunnel. It must come directly before
        // the new attempt, which ends in a "Disconnected" of its own. The error is searched only
        // after this point, so a line about the lost connection can't stand in for the refused
        // one.
        const qsizetype released = lines.indexOf(QStringLiteral("Disconnected"));
        QVERIFY2(released >= 0 && lines.value(released + 1).startsWith(QStringLiteral("Connecting to SSH server"))
                     && lines.last() == QStringLiteral("Disconnected")
                     && connectionError(lines.mid(released + 1)).contains(QStringLiteral("Connection refused")),
                 qPrintable(lines.join('\n')));
        // ...and once it is back the next request builds everything again.
        QCOMPARE(sshdInstance(QStringLiteral("restart")).port, instance.port);
        log.clear();
        QVERIFY(!runTask(connector->fetchTables()).value_or(QStringList()).isEmpty());
        QVERIFY(connector->isConnected());
        lines = log.messages(kCategory);
        // The first line is already the new connect: the failed attempt left nothing that had to
        // be released first.
        QVERIFY2(lines.value(0).startsWith(QStringLiteral("Connecting to SSH server"))
                     && lines.contains(QStringLiteral("PostgreSQL connected successfully")),
                 qPrintable(lines.join('\n')));
        QVERIFY(runVoidTask(connector->disconnect()));
        stopSshdInstance(QStringLiteral("restart"));
    }

    // Runs against an sshd started with the fixture's "legacy" option and reads from the server's
    // own log what was agreed, since the connector's log doesn't name the algorithms.
    void connectsWithOlderAlgorithms()
    {
        const SshdInstance instance = sshdInstance(QStringLiteral("legacy"), {QStringLiteral("legacy")});
        QVERIFY(instance.port);
        const qint64 logOffset = QFileInfo(instance.log).size();
        Target t = defaults();
        t.sshPort = instance.port;
        auto connector = make(t);
        QVERIFY(!runTask(connector->fetchTables()).value_or(QStringList()).isEmpty());
        // The other tests' key type is ssh-ed25519, so this shows that the table takes the type
        // from the key presented.
        QCOMPARE(recordedKey(t.sshPort)->value("type").toString(), QStringLiteral("ssh-rsa"));
        QVERIFY(runVoidTask(connector->disconnect()));
        const QByteArray serverLog = readFrom(instance.log, logOffset);
        QVERIFY2(serverLog.contains("kex: algorithm: diffie-hellman-group14-sha256"), serverLog.constData());
        QVERIFY(serverLog.contains("cipher: aes256-ctr MAC: hmac-sha2-512"));
        stopSshdInstance(QStringLiteral("legacy"));
    }

    void twoConnectorsKeepTheirTraffic()
    {
        Target a = defaults();
        Target b = defaults();
        // A different database user, so that current_user in each row tells whose connection it
        // came through.
        b.dbUser = env("QUARROW_TEST_PG_MD5_USER");
        b.dbPassword = env("QUARROW_TEST_PG_MD5_PASSWORD");
        auto first = make(a);
        auto second = make(b);
        LogCapture log;
        auto c1 = runTask(first->connect()).value_or(nullptr);
        auto c2 = runTask(second->connect()).value_or(nullptr);
        QVERIFY(c1 && c2);
        // Collects whole lines, not ports. The text before the port is the same in both, so
        // different lines mean different ports.
        const QStringList ports = [&] {
            QStringList p;
            for (const QString &l : log.messages(kCategory))
                if (l.startsWith(QStringLiteral("Local server listening")))
                    p << l;
            return p;
        }();
        QCOMPARE(ports.size(), 2);
        QVERIFY(ports.at(0) != ports.at(1));

        // Both transfers in flight at once; each must get only its own bytes back.
        const QString sql = QStringLiteral("SELECT current_user, repeat('%1', 200000) FROM generate_series(1, 40)");
        // A QCoro task runs as soon as it is called, up to its first suspension, so both
        // statements are under way before either is awaited. Each brings back 40 rows of 200000
        // characters, about 8 MB, far more than one read or one SSH packet holds.
        auto q1 = execute(c1, sql.arg('a'), std::chrono::seconds(60));
        auto q2 = execute(c2, sql.arg('b'), std::chrono::seconds(60));
        // The second is awaited first, so the first has to make progress on the event loop
        // meanwhile. If a task brings no result, the "no result" text reaches the failure message.
        const auto [r2, e2] = runTask(std::move(q2)).value_or(std::make_pair(std::nullopt, QStringLiteral("no result")));
        const auto [r1, e1] = runTask(std::move(q1)).value_or(std::make_pair(std::nullopt, QStringLiteral("no result")));
        QVERIFY2(r1 && r2, qPrintable(e1 + e2));
        QCOMPARE(r1->rows.size(), 40);
        QCOMPARE(r2->rows.size(), 40);
        for (const PgRow &row : r1->rows) {
            QCOMPARE(row.value(0), std::optional<QString>(a.dbUser));
            // Compares the full 200000 characters; a single byte from the other tunnel, or one
            // lost, would fail here.
            QCOMPARE(*row.value(1), QString(200000, 'a'));
        }
        for (const PgRow &row : r2->rows) {
            QCOMPARE(row.value(0), std::optional<QString>(b.dbUser));
            QCOMPARE(*row.value(1), QString(200000, 'b'));
        }
        QVERIFY(runVoidTask(first->disconnect()));
        // Closing one tunnel must leave the other connector's connection alone.
        QVERIFY(c2->isOpen());
        QVERIFY(runVoidTask(second->disconnect()));
    }

    void cancelTravelsThroughTheTunnel()
    {
        auto connector = make(defaults());
        auto connection = runTask(connector->connect()).value_or(nullptr);
        QVERIFY(connection);
        // Capturing starts after the connect, so the forwarding line of the main connection is not
        // in it and the one looked for below can only be a further connection.
        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        const auto slept = runTask(execute(connection, QStringLiteral("SELECT pg_sleep(30)"), std::chrono::milliseconds(300)));
        QVERIFY(slept && !slept->first && !slept->second.isEmpty());
        // The statement would sleep for 30 s and its limit is 300 ms. Ending within 20 s shows
        // that it was cut short and not waited out, with room for a slow machine.
        QVERIFY(clock.elapsed() < 20000);
        // The cancel request came in as a second loopback connection; the statement ended early.
        QTRY_VERIFY(log.messages(kCategory).contains(QStringLiteral("New local connection, forwarding to %1:%2...")
                                                         .arg(defaults().dbHost)
                                                         .arg(defaults().dbPort)));
        // A timeout cancels the statement, not the connection: it stays open and runs the next
        // statement.
        QVERIFY(connection->isOpen());
        const auto after = runTask(execute(connection, QStringLiteral("SELECT 1"), std::chrono::seconds(30)));
        QVERIFY(after && after->first && after->first->rows.size() == 1);
        QVERIFY(runVoidTask(connector->disconnect()));
    }

    // Switching away while a statement waits for another session's lock: the cancel request
    // travels through the tunnel (one more loopback connection), and the disconnect is done
    // while the lock is still held.
    void disconnectCancelsAStatementWaitingOnALock()
    {
        // A role of its own, so that the count of its backends at the end covers this test's
        // sessions and no others.
        const pgfixture::Role role = pgfixture::makeRole(QStringLiteral("sshswitch"));
        Target target = defaults();
        target.dbUser = role.user;
        target.dbPassword = role.password;
        auto connector = make(target);
        pgfixture::HeldLock lock(QStringLiteral("sshswitch"));
        QTRY_VERIFY_WITH_TIMEOUT(lock.held(), 20000);
        const auto connection = runTask(connector->connect()).value_or(nullptr);
        QVERIFY(connection);
        // Noted while connected: the server-side checks on the lock and the log go by this process
        // id, also after the connection is gone.
        const int pid = connection->backendPid();

        LogCapture log;
        // Started but not awaited, as it can't finish while the lock is held. The task is kept and
        // collected after the disconnect.
        auto fetching = connector->fetchRows(lock.table(), false, 100, QString());
        // Disconnecting before the server has the statement waiting would leave nothing to cancel,
        // and the test would pass or fail by timing.
        QTRY_VERIFY(pgfixture::waitsOnLock(pid));
        QVERIFY(runVoidTask(connector->disconnect(), std::chrono::seconds(30)));
        // Proves that the disconnect ended the wait by cancelling, not because the lock happened
        // to be released.
        QVERIFY(lock.held());
        const auto rows = runTask(std::move(fetching));
        // The abandoned fetch still completes, with an empty inner result, so its caller is not
        // left waiting.
        QVERIFY(rows && !rows->has_value());
        const QString forwarded = QStringLiteral("New local connection, forwarding to %1:%2...").arg(target.dbHost).arg(target.dbPort);
        // Exactly one: the cancel request. The main connection was forwarded before capturing
        // began.
        QCOMPARE(log.messages(kCategory).count(forwarded), 1);
        QCOMPARE(log.messages(kCategory).last(), QStringLiteral("Disconnected"));
        // The server's own word that the statement was cancelled and did not merely lose its
        // client. Retried, as the log is written independently of the disconnect.
        QTRY_VERIFY(pgfixture::logLinesOf(pid).join(QLatin1Char('\n')).contains(QStringLiteral("canceling statement due to user request")));
        QTRY_COMPARE(pgfixture::backendsOf(role.user), 0);
    }

    void disconnectWhileConnecting()
    {
        auto connector = make(defaults());
        LogCapture log;
        // Runs up to its first suspension and is left there, so the disconnect below meets a
        // connect that is still in progress.
        auto pending = connector->connect();
        QVERIFY(runVoidTask(connector->disconnect()));
        const auto result = runTask(std::move(pending));
        // The overtaken connect finishes too, with a null connection; it must not hand out one
        // that the disconnect has already given up.
        QVERIFY(result && !*result);
        QVERIFY(!connector->isConnected());
        QCOMPARE(log.messages(kCategory).last(), QStringLiteral("Disconnected"));
        QCOMPARE(tunnelThreads(), 0);
        // Nothing is left half-open: the next connect starts from scratch and succeeds.
        QVERIFY(runTask(connector->connect()).value_or(nullptr));
        QVERIFY(runVoidTask(connector->disconnect()));
    }

    // Dropping the last reference must do what disconnect() does: end the thread, close the
    // listener and give back the descriptors.
    void destructionReleasesEverything()
    {
        const int fdsBefore = openDescriptors();
        const int threadsBefore = tunnelThreads();
        quint16 port = 0;
        {
            LogCapture log;
            auto connector = make(defaults());
            QVERIFY(runTask(connector->connect()).value_or(nullptr));
            // One I/O thread for the connected tunnel. It also shows that tunnelThreads() finds
            // such threads at all, without which the checks for 0 elsewhere would mean nothing.
            QCOMPARE(tunnelThreads(), threadsBefore + 1);
            port = listeningPort(log.messages(kCategory)).value_or(0);
            QVERIFY(port);
            // Dropped without disconnect.
        }
        // No retry here: the thread must have ended when the destructor returns. The descriptors
        // below get some time.
        QCOMPARE(tunnelThreads(), threadsBefore);
        QVERIFY(refusesConnections(port));
        QTRY_COMPARE(openDescriptors(), fdsBefore);
    }
};

// Runs the tests on a QCoreApplication, which gives them an event loop without needing a display.
// The moc include after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSshPostgresConnector)
#include "test_ssh_postgres_connector.moc"
