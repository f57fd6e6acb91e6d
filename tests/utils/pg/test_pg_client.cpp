// The PostgreSQL client: statement order, errors, close and loss, against the fixture's server.

#include "utils/pg/pg_client.h"
#include "utils/pg/pg_result_conversion.h"
#include "pg_fixture.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QTest>

using namespace quarrow;
using namespace std::chrono_literals;
using testsupport::runTask;

namespace {

// Filled in by record() when its statement ends, so a test can issue several statements first and
// compare their results and finishing order afterwards. Until then the value is null and the order
// is 0.
struct Outcome {
    QString value; // first value of the first row, or "error: <sqlstate>"
    int order = 0;
};

// Issues the statement during the call itself, because a QCoro task runs at once up to its first
// suspension; calls made in a row therefore issue in that order. The connection and the SQL are
// taken by value since the coroutine outlives the call. The outcome and the counter are plain
// pointers, so the caller must keep both in place until the statement has ended.
QCoro::Task<void> record(std::shared_ptr<PgConnection> connection, QString sql, Outcome *outcome, int *finished,
                         std::chrono::milliseconds timeout = 5min)
{
    try {
        const PgResult result = co_await connection->execute(sql, timeout);
        // No rows and an SQL NULL in the first column both end up as a null string here; tests
        // that must tell them apart cannot use this helper.
        outcome->value = result.rows.isEmpty() ? QString() : result.rows.first().value(0).value_or(QString());
    } catch (const PgError &e) {
        // An error without an SQLSTATE leaves just "error: ", which is how the tests recognise a
        // statement that the client failed itself, as opposed to one the server cancelled with
        // 57014.
        outcome->value = QStringLiteral("error: ") + e.sqlState();
    }
    // Reached after success and failure alike, so a failed statement takes its place in the order
    // too: the first to end gets 1, the next 2.
    outcome->order = ++*finished;
}

// Gives nullopt for an error and a string, possibly null, for success. With the optional that
// runTask puts around it, callers compare against a nested optional: the outer one says that the
// task ended, the inner one that the statement succeeded.
QCoro::Task<std::optional<QString>> tryExecute(std::shared_ptr<PgConnection> connection, QString sql)
{
    try {
        const PgResult result = co_await connection->execute(sql);
        co_return result.rows.isEmpty() ? QString() : result.rows.first().value(0).value_or(QString());
    } catch (const PgError &e) {
        co_return std::nullopt;
    }
}

// The error's message and SQLSTATE, or what the first column held.
struct Ended {
    QStringList firstColumn;
    QString error;
    QString sqlState;
};

// Never throws a PgError to the caller: an empty error in the result means that the statement
// succeeded under the given limits. A failure leaves the first column empty, as the rows are
// copied only after execute has returned.
QCoro::Task<Ended> executeLimited(std::shared_ptr<PgConnection> connection, QString sql, PgResultLimits limits)
{
    Ended ended;
    try {
        const PgResult result = co_await connection->execute(sql, 5min, limits);
        for (const PgRow &row : result.rows)
            ended.firstColumn << row.value(0).value_or(QString());
    } catch (const PgError &e) {
        ended.error = e.message();
        ended.sqlState = e.sqlState();
    }
    co_return ended;
}

// Returns nullopt when the connection opened, in which case it is closed again before returning,
// so that an unexpected success leaves no backend behind.
QCoro::Task<std::optional<PgFailure>> openFailure(PgConnectParams params)
{
    try {
        auto connection = co_await PgConnection::open(params);
        co_await connection->close();
    } catch (const PgError &e) {
        co_return e.failure();
    }
    co_return std::nullopt;
}

// An empty string means success; the message is otherwise the client's or the server's own text.
QCoro::Task<QString> executeError(std::shared_ptr<PgConnection> connection, QString sql)
{
    try {
        co_await connection->execute(sql);
    } catch (const PgError &e) {
        co_return e.message();
    }
    co_return QString();
}

// A blocking libpq connection of the test's own, for results exactly as libpq gives them.
PgConnPtr rawConnection()
{
    const pgfixture::Role role = pgfixture::scram();
    // Backslashes are doubled before quotes are escaped; the other way round, the backslash added
    // before a quote would itself be doubled and the quote would end the value early. A password
    // a'b\c becomes a\'b\\c. All values go into one arg call, so a %1 inside the password is not
    // taken for a placeholder.
    const QByteArray conninfo = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 password='%5' sslmode=require")
                                    .arg(pgfixture::host(), QString::number(pgfixture::port()), pgfixture::database(), role.user,
                                         QString(role.password).replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'")))
                                    .toUtf8();
    PgConnPtr conn(PQconnectdb(conninfo.constData()));
    // A failed connection is still returned, with the reason in the log only; the caller has to
    // check PQstatus before using it.
    if (PQstatus(conn.get()) != CONNECTION_OK)
        qWarning() << "raw connection failed:" << PQerrorMessage(conn.get());
    return conn;
}

// Null when the task gave no connection, so callers verify the pointer before they use it.
std::shared_ptr<PgConnection> openConnection()
{
    const auto connection = runTask(PgConnection::open(pgfixture::params()));
    return connection ? *connection : nullptr;
}

} // namespace

// Tests of statements and closing each open a connection of their own, since many of them cancel,
// close or kill it. They note its backend pid and ask pg_stat_activity about that pid through
// pgfixture::scalar, which shows what became of the backend on the server and not just what the
// client reports.
class TestPgClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A failed check in initTestCase makes QtTest run none of the test functions, so a missing
        // fixture is reported once and not as a failure of each test.
        QVERIFY2(pgfixture::available(), "the postgres fixture did not publish its addresses");
        const QString problem = pgfixture::localeRunProblem();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // QtTest calls this before each test function and each data row. That matters because the
    // untrusted-ca row points SSL_CERT_FILE at another CA for the whole process and does not set
    // it back itself.
    void init() { pgfixture::trustFixtureCa(); }

    // Statements issued together run one at a time, in the order issued; a failing one
    // leaves the connection open for the next.
    void statementsRunInOrderIssued()
    {
        auto connection = openConnection();
        QVERIFY(connection);
        // The slow statement comes first, so that a client which let statements overtake each
        // other would finish the quick one earlier. pg_sleep returns void, whose text is empty, so
        // the first value is just 'slow'.
        const QStringList statements{
            QStringLiteral("SELECT pg_sleep(0.3)::text || 'slow'"),
            QStringLiteral("SELECT * FROM no_such_table"),
            QStringLiteral("SELECT 'quick'"),
            QStringLiteral("SELECT count(*) FROM public.big"),
        };
        // Sized before the first statement is issued: the coroutines hold pointers to the
        // elements, and a list that grew later could move them.
        QList<Outcome> outcomes(statements.size());
        int finished = 0;
        std::vector<QCoro::Task<void>> tasks;
        for (qsizetype i = 0; i < statements.size(); ++i)
            tasks.push_back(record(connection, statements.at(i), &outcomes[i], &finished));
        // QTRY_COMPARE runs the event loop while it waits, which the suspended coroutines need in
        // order to go on.
        QTRY_COMPARE(finished, int(statements.size()));
        QCOMPARE(outcomes.at(0).value, QStringLiteral("slow"));
        QCOMPARE(outcomes.at(1).value, QStringLiteral("error: 42P01"));
        QCOMPARE(outcomes.at(2).value, QStringLiteral("quick"));
        QCOMPARE(outcomes.at(3).value, QStringLiteral("100000"));
        for (qsizetype i = 0; i < outcomes.size(); ++i)
            QCOMPARE(outcomes.at(i).order, int(i + 1));
        QVERIFY(connection->isOpen());
        QVERIFY(testsupport::runVoidTask(connection->close()));
    }

    // Close lets the running statement finish; it is not open from the moment close begins.
    void closeWaitsForTheRunningStatement()
    {
        auto connection = openConnection();
        QVERIFY(connection);
        // Read while the connection is still open, for the check below that this backend has left
        // the server.
        const int pid = connection->backendPid();
        QSignalSpy closed(connection.get(), &PgConnection::closed);
        Outcome running, queued;
        int finished = 0;
        auto first = record(connection, QStringLiteral("SELECT pg_sleep(0.3)::text || 'done'"), &running, &finished);
        auto second = record(connection, QStringLiteral("SELECT 'never'"), &queued, &finished);
        bool closedDone = false;
        // The lambda gets the connection and the flag as parameters and captures nothing. The
        // closure is a temporary that is gone after this statement, while the coroutine's copies
        // of its parameters last as long as the coroutine does.
        auto closing = [](std::shared_ptr<PgConnection> c, bool *done) -> QCoro::Task<void> {
            co_await c->close();
            *done = true;
        }(connection, &closedDone);
        // No event loop has run since close was called, so this holds only if close marks the
        // connection as not open before it first suspends.
        QVERIFY(!connection->isOpen());
        QTRY_VERIFY(closedDone);
        QCOMPARE(running.value, QStringLiteral("done"));
        QCOMPARE(running.order, 1);
        // The queued statement has no SQLSTATE because it was failed by the client; the running
        // one was allowed to finish.
        QCOMPARE(queued.value, QStringLiteral("error: "));
        QCOMPARE(runTask(executeError(connection, QStringLiteral("SELECT 1"))), std::optional<QString>(QStringLiteral("connection is closed")));
        QTRY_COMPARE(pgfixture::scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1").arg(pid)),
                     QStringLiteral("0"));
        // The closed signal tells of a lost connection, not of a close that was asked for. It is
        // checked last, after the backend has gone, so that a late signal would be noticed.
        QCOMPARE(closed.size(), 0);
    }

    // A backend terminated during a statement: the statement fails with the server's text,
    // the connection reports closed once, later statements fail at once.
    void lostDuringStatement()
    {
        auto connection = openConnection();
        QVERIFY(connection);
        QSignalSpy closed(connection.get(), &PgConnection::closed);
        auto failing = executeError(connection, QStringLiteral("SELECT pg_sleep(30)"));
        // The backend is terminated only once the server shows the statement as active; sooner,
        // the connection could be lost while idle, which is a different case.
        QTRY_COMPARE(pgfixture::scalar(QStringLiteral("SELECT state FROM pg_stat_activity WHERE pid = %1").arg(connection->backendPid())),
                     QStringLiteral("active"));
        pgfixture::scalar(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(connection->backendPid()));
        const auto error = runTask(std::move(failing));
        QVERIFY(error);
        QVERIFY2(error->contains(QStringLiteral("terminating connection due to administrator command")), qPrintable(*error));
        QVERIFY(!connection->isOpen());
        QTRY_COMPARE(closed.size(), 1);
        const auto later = runTask(executeError(connection, QStringLiteral("SELECT 1")));
        QVERIFY(later && later->startsWith(QStringLiteral("connection is closed")));
        // Closing a lost connection must still complete, and must not report the loss a second
        // time.
        QVERIFY(testsupport::runVoidTask(connection->close()));
        QCOMPARE(closed.size(), 1);
    }

    // A statement past its time limit fails with SQLSTATE 57014 and is cancelled on the
    // server; the one issued behind it runs on the same backend once the cancelled one ended.
    void timedOutStatementLeavesTheConnectionUsable()
    {
        auto connection = openConnection();
        QVERIFY(connection);
        const int pid = connection->backendPid();
        QSignalSpy closed(connection.get(), &PgConnection::closed);
        Outcome cancelled, next;
        int finished = 0;
        // Only this statement gets the short limit; the one behind it has the default of five
        // minutes, so the time it spends waiting does not make it fail.
        auto first = record(connection, QStringLiteral("SELECT pg_sleep(30)::text"), &cancelled, &finished, 300ms);
        auto second = record(connection, QStringLiteral("SELECT pg_backend_pid()::text"), &next, &finished);
        // The default wait of QTRY_COMPARE is five seconds, far less than the 30 seconds of sleep,
        // so both can finish in time only if the server really gave up the first statement.
        QTRY_COMPARE(finished, 2);
        QCOMPARE(cancelled.value, QStringLiteral("error: 57014"));
        QCOMPARE(cancelled.order, 1);
        // The same pid shows that the session was kept and not replaced by a new connection.
        QCOMPARE(next.value, QString::number(pid));
        QVERIFY(connection->isOpen());
        QVERIFY(testsupport::runVoidTask(connection->close()));
        QCOMPARE(closed.size(), 0);
    }

    // What was issued is cancelled on the server, the running statement and the one sent behind
    // it alike; the connection goes on with the next statement on the same backend.
    void cancelIssuedLeavesTheConnectionUsable()
    {
        auto connection = openConnection();
        QVERIFY(connection);
        const int pid = connection->backendPid();
        Outcome running, behind, later;
        int finished = 0;
        auto first = record(connection, QStringLiteral("SELECT pg_sleep(30)::text"), &running, &finished);
        auto second = record(connection, QStringLiteral("SELECT 'behind'"), &behind, &finished);
        // A cancel request that arrives before the statement runs has no effect, hence the wait.
        // QString::arg leaves the doubled percent signs as they are, and LIKE matches two of them
        // just as it does one.
        QTRY_COMPARE(pgfixture::scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1 AND "
                                                      "state = 'active' AND query LIKE '%%pg_sleep(30)%%'")
                                           .arg(pid)),
                     QStringLiteral("1"));
        connection->cancelIssued();
        QTRY_COMPARE(finished, 2);
        QCOMPARE(running.value, QStringLiteral("error: 57014"));
        QCOMPARE(behind.value, QStringLiteral("error: 57014"));
        // Issued only after both cancelled statements have ended, so it tests a connection that
        // has settled.
        auto third = record(connection, QStringLiteral("SELECT pg_backend_pid()::text"), &later, &finished);
        QTRY_COMPARE(finished, 3);
        QCOMPARE(later.value, QString::number(pid));
        QVERIFY(testsupport::runVoidTask(connection->close()));
    }

    // Rows arrive one by one: once enough have come, the rest is cancelled and read away unkept,
    // and the connection goes on with the next statement on the same backend.
    void rowLimitKeepsTheFirstRows()
    {
        auto connection = openConnection();
        QVERIFY(connection);
        const int pid = connection->backendPid();
        // The rest is read away however long the machine takes: the reuse is tested, not its speed.
        const auto ended = runTask(executeLimited(connection, QStringLiteral("SELECT id FROM public.big ORDER BY id"),
                                                  PgResultLimits{.maxRows = 10, .byteCap = 1 << 30, .cancelGrace = 60s}));
        QVERIFY(ended);
        // Reaching the row limit is a success with fewer rows, unlike passing the byte cap, which
        // fails the statement. The cap of 1 GiB is far out of reach here, so that the row limit
        // alone decides.
        QCOMPARE(ended->error, QString());
        QCOMPARE(ended->firstColumn, (QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
        // The caller may have its rows before the remainder has been read away, so the traffic
        // figures are compared only once they are marked finished.
        QTRY_VERIFY_WITH_TIMEOUT(connection->lastTraffic().finished, 60000);
        QCOMPARE(connection->lastTraffic().rowsKept, qint64(10));
        QVERIFY(connection->lastTraffic().rowsDropped >= 1);
        QCOMPARE(runTask(tryExecute(connection, QStringLiteral("SELECT pg_backend_pid()::text"))),
                 std::optional<std::optional<QString>>(QString::number(pid)));
        QVERIFY(testsupport::runVoidTask(connection->close()));
    }

    void byteCapFailsTheStatement_data()
    {
        // The caps also cover how the message words the size: 65536 is a whole number of KiB and
        // 1048576 a whole MiB, while 1000000 / 1024 is 976.5625, so that one is given in bytes.
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<QString>("error");
        QTest::newRow("kibibytes") << qint64(64 * 1024) << "the result is larger than 64 KiB";
        QTest::newRow("mebibyte") << qint64(1024 * 1024) << "the result is larger than 1 MiB";
        QTest::newRow("bytes") << qint64(1000000) << "the result is larger than 1000000 bytes";
    }

    // Past the cap the statement is cancelled and fails; what was read stays near the cap.
    void byteCapFailsTheStatement()
    {
        QFETCH(qint64, cap);
        QFETCH(QString, error);
        auto connection = openConnection();
        QVERIFY(connection);
        const int pid = connection->backendPid();
        const auto ended = runTask(executeLimited(connection, QStringLiteral("SELECT * FROM public.big"),
                                                  PgResultLimits{.maxRows = -1, .byteCap = cap, .cancelGrace = 60s}));
        QVERIFY(ended);
        QCOMPARE(ended->error, error);
        QCOMPARE(ended->sqlState, QStringLiteral("54000"));
        QTRY_VERIFY_WITH_TIMEOUT(connection->lastTraffic().finished, 60000);
        const PgTraffic traffic = connection->lastTraffic();
        QVERIFY2(traffic.bytesKept <= cap, qPrintable(QString::number(traffic.bytesKept)));
        // More may be read than is kept, since data already on its way is still read after the
        // cancel. The allowance is 17 MiB on top of the cap: 17891328 bytes for the 64 KiB row.
        QVERIFY2(traffic.bytesRead <= cap + (17 << 20), qPrintable(QString::number(traffic.bytesRead)));
        QVERIFY(connection->isOpen());
        QCOMPARE(runTask(tryExecute(connection, QStringLiteral("SELECT pg_backend_pid()::text"))),
                 std::optional<std::optional<QString>>(QString::number(pid)));
        QVERIFY(testsupport::runVoidTask(connection->close()));
    }

    // cancelAndClose does not wait for the running statement: the server cancels it, the
    // statement fails with 57014, one waiting behind it fails, and the backend goes.
    void cancelAndCloseCancelsTheRunningStatement()
    {
        auto connection = openConnection();
        QVERIFY(connection);
        const int pid = connection->backendPid();
        QSignalSpy closed(connection.get(), &PgConnection::closed);
        Outcome running, queued;
        int finished = 0;
        auto first = record(connection, QStringLiteral("SELECT pg_sleep(60)::text"), &running, &finished);
        auto second = record(connection, QStringLiteral("SELECT 'never'"), &queued, &finished);
        QTRY_COMPARE(pgfixture::scalar(QStringLiteral("SELECT state FROM pg_stat_activity WHERE pid = %1").arg(pid)),
                     QStringLiteral("active"));
        // The limit of 30 seconds is shorter than the 60 seconds of sleep, so a close that waited
        // for the statement would fail here.
        QVERIFY(testsupport::runVoidTask(connection->cancelAndClose(), 30s));
        QVERIFY(!connection->isOpen());
        QTRY_COMPARE(finished, 2);
        QCOMPARE(running.value, QStringLiteral("error: 57014"));
        QCOMPARE(queued.value, QStringLiteral("error: "));
        // The server's own log proves that the cancel reached it, which the SQLSTATE seen by the
        // client would not prove alone. The line may appear a little later, hence the retry.
        QTRY_VERIFY(pgfixture::logLinesOf(pid).join(QLatin1Char('\n')).contains(QStringLiteral("canceling statement due to user request")));
        QTRY_COMPARE(pgfixture::scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1").arg(pid)),
                     QStringLiteral("0"));
        QCOMPARE(closed.size(), 0);
    }

    // Why an open failed, as a type: the step that was under way and what went wrong there, told
    // by the client's own state and what libpq exposes, the same in every language of the desktop.
    void openFailuresAreTyped_data()
    {
        using Phase = PgFailure::Phase;
        using Kind = PgFailure::Kind;
        // The first column names the one thing the test changes in otherwise working parameters;
        // the others are the expected failure. A new row needs a matching branch in the test, or
        // its open succeeds and the row fails.
        QTest::addColumn<QString>("change");
        QTest::addColumn<PgFailure::Phase>("phase");
        QTest::addColumn<PgFailure::Kind>("kind");
        QTest::addColumn<int>("systemError");
        QTest::addColumn<QString>("serverMessage");
        const QString wrongPassword =
            QStringLiteral("password authentication failed for user \"%1\"").arg(pgfixture::scram().user);
        QTest::newRow("unresolvable-host") << "host" << Phase::HostLookup << Kind::HostNotFound << 0 << "";
        QTest::newRow("closed-port") << "port" << Phase::TcpConnect << Kind::SystemError << int(ECONNREFUSED) << "";
        QTest::newRow("server-without-tls") << "noSsl" << Phase::Tls << Kind::NoTlsOnServer << 0 << "";
        QTest::newRow("untrusted-ca") << "ca" << Phase::Tls << Kind::UntrustedCertificate << 0 << "";
        QTest::newRow("certificate-for-another-name") << "certHost" << Phase::Tls << Kind::CertificateNameMismatch << 0
                                                      << "";
        QTest::newRow("wrong-password") << "password" << Phase::Startup << Kind::ServerError << 0 << wrongPassword;
        QTest::newRow("no-password") << "noPassword" << Phase::Startup << Kind::PasswordMissing << 0 << "";
        QTest::newRow("silent-server") << "silent" << Phase::Startup << Kind::TimedOut << 0 << "";
    }

    void openFailuresAreTyped()
    {
        QFETCH(QString, change);
        QFETCH(PgFailure::Phase, phase);
        QFETCH(PgFailure::Kind, kind);
        QFETCH(int, systemError);
        QFETCH(QString, serverMessage);
        PgConnectParams params = pgfixture::params();
        // Created for each row, though one row uses it, because it has to keep its port until the
        // open has ended.
        pgfixture::SilentListener silent;
        if (change == QLatin1String("host"))
            params.host = QStringLiteral("no-such-host.invalid");
        else if (change == QLatin1String("port"))
            params.port = pgfixture::closedPort();
        else if (change == QLatin1String("noSsl"))
            params.port = pgfixture::noSslPort();
        else if (change == QLatin1String("ca"))
            qputenv("SSL_CERT_FILE", pgfixture::env("QUARROW_TEST_PG_OTHER_CA_FILE").toLocal8Bit());
        else if (change == QLatin1String("certHost"))
            params.certHost = QStringLiteral("wrong.example");
        else if (change == QLatin1String("password"))
            params.password += QStringLiteral("-wrong");
        else if (change == QLatin1String("noPassword"))
            params.password.clear();
        else if (change == QLatin1String("silent")) {
            params.port = silent.port();
            // Without TLS the first answer the client waits for belongs to the startup step; with
            // it, the silence would already be met while asking for TLS. The short timeout keeps
            // the row well inside the 20 seconds allowed below.
            params.useSSL = false;
            params.connectTimeout = std::chrono::milliseconds(500);
        }
        const auto failure = runTask(openFailure(params), 20s);
        // The outer optional is empty if the task did not end in time, the inner one if the
        // connection opened after all.
        QVERIFY(failure && *failure);
        QCOMPARE((*failure)->phase, phase);
        QCOMPARE((*failure)->kind, kind);
        QCOMPARE((*failure)->systemError, systemError);
        QCOMPARE((*failure)->serverMessage, serverMessage);
    }

    void certificateMustNameTheCertHost()
    {
        PgConnectParams params = pgfixture::params();
        params.certHost = QStringLiteral("wrong.example");
        const auto error = runTask(pgfixture::openError(params));
        QVERIFY(error);
        QVERIFY2(error->contains(QStringLiteral("does not match host name \"wrong.example\"")), qPrintable(*error));

        // The tunnel case: a loopback address that still verifies the real name.
        params.certHost = pgfixture::env("QUARROW_TEST_PG_CERT_HOST");
        // An empty string means that the connection opened, so the same host is accepted once the
        // certificate is checked against the right name.
        QCOMPARE(runTask(pgfixture::openError(params)), std::optional<QString>(QString()));
    }

    // Rows read libpq's bytes, whether they keep libpq's result (a large one) or were copied
    // out of it into a block that they share: the same values, NULL apart from empty, in order.
    void rowsReadTheServersBytes_data()
    {
        // The repeated text takes 2 + 3 + 4 = 9 bytes in UTF-8, so column t holds 36000 bytes in
        // row 2 and 90000 in row 5. It is empty in rows 1, 4 and 7 and NULL in rows 3 and 6. With
        // three more bytes per row in the other columns, four rows make 36012 bytes and seven make
        // 126021.
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("singleRows");
        QTest::newRow("whole-result-kept") << 7 << false;
        QTest::newRow("whole-result-copied") << 4 << false;
        QTest::newRow("single-rows-copied-and-kept") << 7 << true;
    }

    void rowsReadTheServersBytes()
    {
        QFETCH(int, rows);
        QFETCH(bool, singleRows);
        // Row 5 alone holds more than PgRowConverter::keptResultBytes; rows 1 to 4 together less.
        const QByteArray sql = QStringLiteral("SELECT g AS id, CASE WHEN g % 3 = 0 THEN NULL WHEN g % 3 = 1 THEN '' "
                                              "ELSE repeat('ß€🐘', g * 2000) END AS t, g::text || chr(1) AS \"Ünï\" "
                                              "FROM generate_series(1, %1) g").arg(rows).toUtf8();
        PgConnPtr conn = rawConnection();
        QCOMPARE(PQstatus(conn.get()), CONNECTION_OK);
        const PgResultPtr reference(PQexec(conn.get(), sql.constData()));
        QCOMPARE(PQresultStatus(reference.get()), PGRES_TUPLES_OK);

        PgRowConverter converter;
        qint64 kept = 0;
        if (singleRows) {
            QVERIFY(PQsendQuery(conn.get(), sql.constData()));
            // libpq accepts this only right after the query was sent and before its first result
            // is fetched.
            QVERIFY(PQsetSingleRowMode(conn.get()));
            // PQgetResult has to be called until it returns null, or the connection stays busy.
            // After the single rows libpq sends a last result without rows, which is appended too
            // and must add nothing to the rows or the bytes.
            while (PgResultPtr next{PQgetResult(conn.get())})
                kept += converter.append(std::move(next));
        } else {
            kept = converter.append(PgResultPtr(PQexec(conn.get(), sql.constData())));
        }
        // The count covers the bytes of the values alone; PQgetlength is 0 for NULL, so NULL and
        // empty values add nothing.
        qint64 bytes = 0;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < PQnfields(reference.get()); ++c)
                bytes += PQgetlength(reference.get(), r, c);
        }
        QCOMPARE(kept, bytes);
        QCOMPARE(converter.rowCount(), qint64(rows));

        const PgResult result = converter.take();
        QCOMPARE(result.columns, (QStringList{QStringLiteral("id"), QStringLiteral("t"), QStringLiteral("Ünï")}));
        QCOMPARE(result.rows.size(), rows);
        for (int r = 0; r < rows; ++r) {
            const PgRow &row = result.rows.at(r);
            QCOMPARE(row.size(), 3);
            QCOMPARE(row.columns(), result.columns);
            for (int c = 0; c < 3; ++c) {
                // For NULL libpq also gives an empty value of length 0, so the bytes cannot tell
                // the two apart and isNull is compared separately.
                const QByteArrayView expected(PQgetvalue(reference.get(), r, c), PQgetlength(reference.get(), r, c));
                const bool null = PQgetisnull(reference.get(), r, c);
                QCOMPARE(row.isNull(c), null);
                QCOMPARE(row.bytes(c), expected);
                QCOMPARE(row.value(c), null ? std::nullopt : std::optional<QString>(QString::fromUtf8(expected)));
            }
            QCOMPARE(row.value(QStringLiteral("Ünï")), QString::number(r + 1) + QChar(1));
            QCOMPARE(row.value(QStringLiteral("no such column")), std::nullopt);
            // A column index past the end or below zero reads as NULL with no bytes and does not
            // fail.
            QVERIFY(row.isNull(3) && row.bytes(3).isEmpty() && !row.value(-1));
        }
        QCOMPARE(result.rows.at(0).value(1), std::optional<QString>(QString())); // empty, not NULL
        QCOMPARE(result.rows.at(2).value(1), std::nullopt);
        QCOMPARE(converter.rowCount(), qint64(0)); // afresh
    }

    void statementWithNulIsRefused()
    {
        auto connection = openConnection();
        QVERIFY(connection);
        // libpq takes the statement as a C string, which would end at the NUL and run as SELECT 1
        // alone. The client must therefore refuse the text, and the next statement shows that the
        // refusal does not cost the connection.
        const auto error = runTask(executeError(connection, QStringLiteral("SELECT 1") + QChar(0) + QStringLiteral("; SELECT 2")));
        QVERIFY(error && error->contains(QStringLiteral("NUL")));
        QCOMPARE(runTask(tryExecute(connection, QStringLiteral("SELECT 'still open'"))),
                 std::optional<std::optional<QString>>(QStringLiteral("still open")));
        QVERIFY(testsupport::runVoidTask(connection->close()));
    }
};

// No window is needed: a QCoreApplication provides the event loop that the connections, the
// coroutines and the QTRY macros rely on.
QTEST_GUILESS_MAIN(TestPgClient)
#include "test_pg_client.moc"
