// Opening and closing a direct connection: what succeeds, what fails and what is logged.

#include "utils/direct_postgres_connector.h"
#include "log_capture.h"
#include "pg_fixture.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QTest>

using namespace quarrow;
using namespace std::chrono_literals;
using testsupport::runTask;

namespace {

// Messages are read by this category and compared as whole lists, so a line that the connector
// adds, drops or moves under this name fails the tests below.
const QString category = QStringLiteral("DirectPostgresConnector");

// The fixture's server by the name its certificate carries, as `role`.
PgEndpoint fixtureServer(const pgfixture::Role &role, bool useSSL)
{
    // The name and not the address, because a TLS connect also checks the server's name against
    // its certificate; the row certificate-for-another-name shows the refusal.
    return PgEndpoint{.host = pgfixture::env("QUARROW_TEST_PG_CERT_HOST"),
                      .port = pgfixture::port(),
                      .database = pgfixture::database(),
                      .username = role.user,
                      .password = role.password,
                      .useSSL = useSSL};
}

// Lets a disconnect overtake a connect that is still under way. The connector is taken by value,
// so the coroutine's frame shares ownership of it across both suspensions.
QCoro::Task<PostgresConnector::Connection> connectThenDisconnect(std::shared_ptr<PostgresConnector> connector)
{
    // A QCoro task starts running when it is called, not when it is awaited. The connect therefore
    // gets as far as its first suspension here, and the disconnect on the next line meets it half
    // done. Awaiting it at once would let it finish first and leave nothing to overtake.
    auto connecting = connector->connect();
    co_await connector->disconnect();
    // The overtaken connect still has to be awaited: its result, expected to be null, is what the
    // caller checks.
    co_return co_await std::move(connecting);
}

} // namespace

class TestDirectPostgresConnector : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests. A failed check here makes Qt Test skip the whole class, so a
    // missing fixture shows as one clear message instead of a failure in each row.
    void initTestCase()
    {
        QVERIFY2(pgfixture::available(), "the postgres fixture did not publish its addresses");
        const QString problem = pgfixture::localeRunProblem();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // Runs before each test function and each data row, not once, because failedConnects() points
    // SSL_CERT_FILE at a file of its own for the whole process. No row should depend on the file
    // an earlier one left there.
    void init() { pgfixture::trustFixtureCa(); }

    void authenticationMethods_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("useSSL");
        // The name the server writes in its log for the method it used, which need not be the
        // row's kind: the "clear" role logs in with "password".
        QTest::addColumn<QString>("method");
        QTest::newRow("scram-tls") << "scram" << true << "scram-sha-256";
        QTest::newRow("scram-plain") << "scram" << false << "scram-sha-256";
        QTest::newRow("md5-tls") << "md5" << true << "md5";
        QTest::newRow("cleartext-tls") << "clear" << true << "password";
        QTest::newRow("tls-only-role") << "tls" << true << "scram-sha-256";
    }

    void authenticationMethods()
    {
        QFETCH(QString, kind);
        QFETCH(bool, useSSL);
        QFETCH(QString, method);
        // The last branch takes whatever the others did not match, so a new or misspelt kind in
        // the data would quietly log in with the TLS-only role. A new kind needs a branch of its
        // own.
        const pgfixture::Role role = kind == QLatin1String("scram") ? pgfixture::scram()
            : kind == QLatin1String("md5")                          ? pgfixture::md5()
            : kind == QLatin1String("clear")                        ? pgfixture::clear()
                                                                    : pgfixture::tlsOnly();
        auto connector = std::make_shared<DirectPostgresConnector>(fixtureServer(role, useSSL),
                                                                   ConnectorTimeLimits{.connect = 10s});
        LogCapture log;
        // There are two levels to check: the outer value says that the task gave a result, the
        // inner one that this result is a connection. A refused connect is a present outer value
        // holding null, which is what failedConnects() looks for.
        const auto connection = runTask(connector->connect());
        QVERIFY(connection && *connection);
        QVERIFY(connector->isConnected());
        QCOMPARE(log.messages(category),
                 (QStringList{QStringLiteral("Connecting to PostgreSQL..."), QStringLiteral("PostgreSQL connected successfully")}));

        // Asks the server how it sees this session instead of trusting the connector's own state.
        // The filter on pg_backend_pid() leaves the session's own row, and PostgreSQL writes
        // booleans as "t" and "f" in text form, hence the comparison below.
        const auto result = runTask((*connection)->execute(QStringLiteral(
            "SELECT current_user, s.ssl, current_setting('TimeZone'), current_setting('client_encoding'), "
            "current_setting('application_name') FROM pg_stat_ssl s WHERE s.pid = pg_backend_pid()")));
        QVERIFY(result);
        QCOMPARE(result->rows.size(), 1);
        const PgRow &row = result->rows.first();
        QCOMPARE(*row.value(0), role.user);
        QCOMPARE(*row.value(1), useSSL ? QStringLiteral("t") : QStringLiteral("f"));
        QCOMPARE(*row.value(2), QStringLiteral("UTC"));
        QCOMPARE(*row.value(3), QStringLiteral("UTF8"));
        QCOMPARE(*row.value(4), QStringLiteral("Quarrow"));
        // Read while the connection is open, because the server log is searched by this number
        // again after the disconnect.
        const int pid = (*connection)->backendPid();
        // The server writes its log in its own time, so the check is repeated until the line
        // appears or the wait runs out. The space after the name ends it, so that a longer method
        // name beginning the same way does not match.
        QTRY_VERIFY(pgfixture::logLinesOf(pid).join(QLatin1Char('\n')).contains(QStringLiteral("method=%1 ").arg(method)));

        // Already connected: the same connection, nothing logged.
        log.clear();
        const auto again = runTask(connector->connect());
        QVERIFY(again && *again == *connection);
        QVERIFY(log.messages(category).isEmpty());

        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
        QVERIFY(!connector->isConnected());
        // The test still holds its own handle, so this shows that disconnect() closes the
        // connection itself and does not merely let go of the connector's reference.
        QVERIFY(!(*connection)->isOpen());
        QCOMPARE(log.messages(category), QStringList{QStringLiteral("Disconnected")});
        QTRY_VERIFY(pgfixture::logLinesOf(pid).join(QLatin1Char('\n')).contains(QStringLiteral("disconnection:")));
    }

    void failedConnects_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("useSSL");
        QTest::addColumn<QString>("caFile");
        // A fragment looked for inside the logged error line, whereas the cause is compared as a
        // whole and must match to the letter.
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("cause"); // what the screens show

        const QString certHost = pgfixture::env("QUARROW_TEST_PG_CERT_HOST");
        const QString address = pgfixture::host();
        const qint64 port = pgfixture::port();
        const QString db = pgfixture::database();
        const auto scram = pgfixture::scram();
        const auto tls = pgfixture::tlsOnly();
        const QString trusted = pgfixture::env("QUARROW_TEST_PG_CA_FILE");
        QTest::newRow("wrong-password") << certHost << port << db << scram.user << "not-the-password" << true << trusted
                                        << QStringLiteral("password authentication failed for user \"%1\"").arg(scram.user)
                                        << QStringLiteral("Database login refused: password authentication failed for user \"%1\"")
                                               .arg(scram.user);
        // PostgreSQL answers an unknown role with the same words as a wrong password, so this row
        // expects the same message with another name in it.
        QTest::newRow("unknown-user") << certHost << port << db << "no_such_user" << "whatever-pw" << true << trusted
                                      << "password authentication failed for user \"no_such_user\""
                                      << "Database login refused: password authentication failed for user \"no_such_user\"";
        QTest::newRow("unknown-database") << certHost << port << "no_such_db" << scram.user << scram.password << true
                                          << trusted << "database \"no_such_db\" does not exist"
                                          << "Database login refused: database \"no_such_db\" does not exist";
        // The cast is needed: Qt Test requires the streamed type to be exactly the column's, here
        // qint64.
        QTest::newRow("closed-port") << address << qint64(pgfixture::closedPort()) << db << scram.user << scram.password
                                     << false << trusted << "Connection refused"
                                     << "Database server unreachable: connection refused";
        // The .invalid top-level domain is reserved and does not resolve, so the row fails at the
        // name lookup whatever network the test runs on.
        QTest::newRow("unresolvable-host") << "no-such-host.invalid" << port << db << scram.user << scram.password << true
                                           << trusted << "could not translate host name \"no-such-host.invalid\""
                                           << "Database server unreachable: host name not found";
        // 4294972592 is 2^32 + 5296. A port narrowed to 32 bits before the range check would
        // become 5296, a valid number, and the connect would go to the wrong place instead of
        // being refused. The message must also quote the number as it was given.
        QTest::newRow("port-out-of-range") << address << qint64(4294972592) << db << scram.user << scram.password << false
                                           << trusted << "invalid port number"
                                           << "Database server unreachable: invalid port number: \"4294972592\"";
        // With useSSL set, a server that offers no TLS ends the attempt; there is no fallback to a
        // plain connection.
        QTest::newRow("server-without-tls") << address << qint64(pgfixture::noSslPort()) << db << scram.user
                                            << scram.password << true << trusted
                                            << "server does not support SSL, but SSL was required"
                                            << "TLS failed: not offered by the server";
        // The counterpart of tls-only-role above, with the right password but no TLS. The host in
        // the message is the client's address as the server sees it, so the row relies on the
        // fixture being reached over IPv4 loopback.
        QTest::newRow("tls-only-role-without-tls") << address << port << db << tls.user << tls.password << false << trusted
                                                   << "no encryption"
                                                   << QStringLiteral("Database login refused: pg_hba.conf rejects connection for host "
                                                                     "\"127.0.0.1\", user \"%1\", database \"%2\", no encryption")
                                                          .arg(tls.user, db);
        // Server, role and password are right and only the CA file differs, so the failure can
        // come from nothing but the certificate check.
        QTest::newRow("untrusted-ca") << certHost << port << db << scram.user << scram.password << true
                                      << pgfixture::env("QUARROW_TEST_PG_OTHER_CA_FILE") << "certificate verify failed"
                                      << "TLS failed: untrusted certificate";
        const QString otherName = pgfixture::env("QUARROW_TEST_PG_OTHER_HOST");
        QTest::newRow("certificate-for-another-name") << otherName << port << db << scram.user << scram.password << true
                                                      << trusted
                                                      << QStringLiteral("does not match host name \"%1\"").arg(otherName)
                                                      << "TLS failed: certificate name mismatch";
    }

    void failedConnects()
    {
        QFETCH(QString, host);
        QFETCH(qint64, port);
        QFETCH(QString, database);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, useSSL);
        QFETCH(QString, caFile);
        QFETCH(QString, error);
        QFETCH(QString, cause);
        qputenv("SSL_CERT_FILE", caFile.toLocal8Bit());
        auto connector = std::make_shared<DirectPostgresConnector>(
            PgEndpoint{.host = host, .port = port, .database = database, .username = user, .password = password, .useSSL = useSSL},
            ConnectorTimeLimits{.connect = 10s});
        LogCapture log;
        testsupport::EventLoopChecker loop;
        const auto connection = runTask(connector->connect());
        QVERIFY(connection);
        QVERIFY(!*connection);
        QVERIFY(!connector->isConnected());
        const QStringList lines = log.messages(category);
        // Checked before the lines are read by index, since at() must stay within the list. The
        // third line shows that a failed connect ends with the same closing message as a
        // disconnect().
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), QStringLiteral("Connecting to PostgreSQL..."));
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("Connection error: ")), qPrintable(lines.at(1)));
        QVERIFY2(lines.at(1).contains(error), qPrintable(lines.at(1)));
        QCOMPARE(lines.at(2), QStringLiteral("Disconnected"));
        // Goes through the captured lines without picking a category. The rows must give a
        // password that is not empty, because contains() is true for an empty string, and one that
        // cannot turn up in a message by chance.
        for (const auto &line : log.lines())
            QVERIFY2(!line.message.contains(password), qPrintable(line.message));
        QVERIFY2(loop.longestStallMs() < 1000, qPrintable(QString::number(loop.longestStallMs())));

        // The cause, in the user's terms, without the password.
        QVERIFY(connector->lastConnectFailure());
        QCOMPARE(connector->lastConnectFailure()->cause, cause);
        QVERIFY(!cause.contains(password));

        // The browsing operations then give their empty results, and say why.
        QCOMPARE(runTask(connector->fetchTables()), std::optional<QStringList>(QStringList()));
        // The plain fetchTables() above gives the same empty list as a database without tables
        // would; the outcome variant carries the failure that tells the two apart.
        const auto tables = runTask(connector->fetchTablesOutcome());
        QVERIFY(tables && tables->failed());
        QCOMPARE(tables->failure->cause, cause);
        const auto rows = runTask(connector->fetchRowsOutcome(QStringLiteral("public.users"), std::nullopt, false, 10, {}));
        QVERIFY(rows && rows->failed());
        QVERIFY(rows->result && rows->result->isEmpty()); // empty, not absent
        QCOMPARE(rows->failure->cause, cause);
        const auto count = runTask(connector->countRowsOutcome(QStringLiteral("public.users")));
        QVERIFY(count && count->failed());
        // Zero on its own would read as an empty table, so the failure has to be checked along
        // with the count.
        QCOMPARE(count->result, qint64(0));
        QCOMPARE(count->failure->cause, cause);
    }

    // A peer that accepts TCP and never answers: the own time limit ends the wait, the loop runs on.
    void silentServerTimesOut_data()
    {
        QTest::addColumn<bool>("useSSL");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("cause");
        // With TLS the client first asks for encryption and waits for that answer; without it, it
        // sends its start-up message and waits for the login to go on. The same silence is
        // therefore reported as two different phases.
        QTest::newRow("tls") << true << "the TLS handshake" << "TLS handshake timed out after 0.8 s";
        QTest::newRow("plain") << false << "start-up and authentication" << "Database login timed out after 0.8 s";
    }

    void silentServerTimesOut()
    {
        QFETCH(bool, useSSL);
        QFETCH(QString, phase);
        QFETCH(QString, cause);
        pgfixture::SilentListener silent;
        auto connector = std::make_shared<DirectPostgresConnector>(PgEndpoint{.host = pgfixture::host(),
                                                                              .port = silent.port(),
                                                                              .database = pgfixture::database(),
                                                                              .username = QStringLiteral("someone"),
                                                                              .password = QStringLiteral("pw"),
                                                                              .useSSL = useSSL},
                                                                   ConnectorTimeLimits{.connect = 800ms});
        LogCapture log;
        testsupport::EventLoopChecker loop;
        QElapsedTimer clock;
        clock.start();
        // The 20 s bound the test's own wait and lie far above the 800 ms under test, so the
        // connector's limit is what ends the attempt.
        const auto connection = runTask(connector->connect(), 20s);
        QVERIFY(connection);
        QVERIFY(!*connection);
        // Rules out a connect that failed at once for some other reason.
        QVERIFY(clock.elapsed() >= 800);
        const QStringList lines = log.messages(category);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines.at(1).contains(QStringLiteral("timeout expired: %1 took longer than 800 ms").arg(phase)),
                 qPrintable(lines.at(1)));
        QCOMPARE(connector->lastConnectFailure()->kind, ConnectorFailure::Kind::TimedOut);
        QCOMPARE(connector->lastConnectFailure()->cause, cause);
        // The bound lies below the 800 ms limit on purpose: a connect that blocked the event loop
        // while waiting would show a stall of about 800 ms and fail here.
        QVERIFY2(loop.longestStallMs() < 500, qPrintable(QString::number(loop.longestStallMs())));
    }

    void disconnectOnIdleConnector()
    {
        // Nothing is opened, so the made-up user and password do not matter.
        DirectPostgresConnector connector(PgEndpoint{.host = pgfixture::host(),
                                                     .port = pgfixture::port(),
                                                     .database = pgfixture::database(),
                                                     .username = QStringLiteral("x"),
                                                     .password = QStringLiteral("y"),
                                                     .useSSL = true});
        LogCapture log;
        QVERIFY(testsupport::runVoidTask(connector.disconnect()));
        QCOMPARE(log.messages(category), QStringList{QStringLiteral("Disconnected")});
        QVERIFY(!connector.isConnected());
    }

    // The connect that a disconnect overtook closes what it opened and gives nothing.
    void disconnectDuringConnect()
    {
        // A role of this test's own, so that the count of its backends below is not disturbed by
        // sessions of other tests.
        const auto role = pgfixture::makeRole(QStringLiteral("overtaken"));
        auto connector = std::make_shared<DirectPostgresConnector>(fixtureServer(role, true),
                                                                   ConnectorTimeLimits{.connect = 10s});
        LogCapture log;
        const auto connection = runTask(connectThenDisconnect(connector));
        QVERIFY(connection);
        QVERIFY(!*connection);
        QVERIFY(!connector->isConnected());
        // The order tells the story: connect() starts, disconnect() logs its line, then the
        // resumed connect() finds itself overtaken, reports that as an error and closes with a
        // second "Disconnected".
        QCOMPARE(log.messages(category),
                 (QStringList{QStringLiteral("Connecting to PostgreSQL..."), QStringLiteral("Disconnected"),
                              QStringLiteral("Connection error: disconnected while connecting"),
                              QStringLiteral("Disconnected")}));
        // Null alone would not prove that the session is gone; the server's own count does, after
        // a moment to notice the close.
        QTRY_COMPARE(pgfixture::backendsOf(role.user), 0);

        // And the connector can connect again afterwards.
        const auto next = runTask(connector->connect());
        QVERIFY(next && *next);
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }
};

QTEST_GUILESS_MAIN(TestDirectPostgresConnector)
#include "test_direct_postgres_connector.moc"
