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

// Filled by record() through a raw pointer, so it must outlive that coroutine. order counts from
// 1; 0 means the statement has not finished yet.
struct Outcome {
    QString value; // first value of the first row, or "error: <sqlstate>"
    int order = 0;
};

// Stores the result instead of returning it, so that several statements can be issued without
// awaiting any. The counter shared through finished gives each outcome its place. connection is
// taken by value, which keeps it alive in the coroutine frame; the two pointers are not owned.
QCoro::Task<void> record(std::shared_ptr<PgConnection> connection, QString sql, Outcome *outcome, int *finished,
                         std::chrono::milliseconds timeout = 5min)
{
    try {
        const PgResult result = co_await connection->execute(sql, timeout);
        // No rows and a NULL first value both become an empty string here.
        outcome->value = result.rows.isEmpty() ? QString() : result.rows.first().value(0).value_or(QString());
    } catch (const PgError &e) {
        // A failure without a SQLSTATE leaves just "error: ", which is how the close test
        // recognises one.
        outcome->value = QStringLiteral("error: ") + e.sqlState();
    }
    // Counted for success and failure alike, and after value is set, so a test that waits on
    // finished then reads complete outcomes.
    outcome->order = ++*finished;
}

// nullopt means the statement failed. runTask wraps the answer in an optional of its own, hence
// the nested optional at the caller.
QCoro::Task<std::optional<QString>> tryExecute(std::shared_ptr<PgConnection> connection, QString sql)
{
    try {
        const PgResult result = co_await connection->execute(sql);
        co_return result.rows.isEmpty() ? QString() : result.rows.first().value(0).value_or(QString());
    } catch (const PgError &e) {
        co_return std::nullopt;
    }
}

// An empty string means that open and close both succeeded. params is a copy because the coroutine
// can suspend while the caller's object goes away.
QCoro::Task<QString> openError(PgConnectParams params)
{
    try {
        auto connection = co_await PgConnection::open(params);
        co_await connection->close();
    } catch (const PgError &e) {
        co_return e.message();
    }
    co_return QString();
}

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
    // Backslashes are doubled before quotes are escaped: in the other order the backslash put
    // before a quote would itself be doubled and the quote would end the value. All placeholders
    // are filled by one arg() call, so a %1 inside the password is not replaced in turn.
    const QByteArray conninfo = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 password='%5' sslmode=require")
                                    .arg(pgfixture::host(), QString::number(pgfixture::port()), pgfixture::database(), role.user,
                                         QString(role.password).replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'")))
                                    .toUtf8();
    // PQconnectdb returns an object to be freed even when the connection fails, so it is owned
    // before its status is read. A failure only warns; the caller checks the status.
    PgConnPtr conn(PQconnectdb(conninfo.constData()));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        qWarning() << "raw connection failed:" << PQerrorMessage(conn.get());
    return conn;
}

std::shared_ptr<PgConnection> openConnection()
{
    const auto connection = runTask(PgConnection::open(pgfixture::params()));
    // A missing result becomes a null pointer, which the tests check before using it.
    return connection ? *connection : nullptr;
}

} // namespace

// No connection is kept between tests: each opens what it needs, so a backend terminated by one is
// not met by the next.
class TestPgClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this first and skips the other tests if it fails.
    void initTestCase()
    {
        QVERIFY2(pgfixture::available(), "the postgres fixture did not publish its addresses");
        pgfixture::trustFixtureCa();
    }

    // Statements issued together run one at a time, in the order issued; a failing one
    // leaves the connection open for the next.
    void statementsRunInOrderIssued()
    {
        auto connection = openConnection();
        QVERIFY(connection);
        // The slow statement stands first: run side by side, 'quick' would overtake it. pg_sleep
        // returns void, whose text is empty, so the first value is just 'slow'.
        const QStringList statements{
            QStringLiteral("SELECT pg_sleep(0.3)::text || 'slow'"),
            QStringLiteral("SELECT * FROM no_such_table"),
            QStringLiteral("SELECT 'quick'"),
            QStringLiteral("SELECT count(*) FROM public.big"),
        };
        // Sized before the first task starts, because each task keeps a pointer to its element and
        // growing the list could move them.
        QList<Outcome> outcomes(statements.size());
        int finished = 0;
        // A QCoro task runs as soon as it is called, so after the loop all four statements have
        // been issued and none awaited.
        std::vector<QCoro::Task<void>> tasks;
        for (qsizetype i = 0; i < statements.size(); ++i)
            tasks.push_back(record(connection, statements.at(i), &outcomes[i], &finished));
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
        const int pid = connection->backendPid();
        QSignalSpy closed(connection.get(), &PgConnection::closed);
        Outcome running, queued;
        int finished = 0;
        auto first = record(connection, QStringLiteral("SELECT pg_sleep(0.3)::text || 'done'"), &running, &finished);
        auto second = record(connection, QStringLiteral("SELECT 'never'"), &queued, &finished);
        bool closedDone = false;
        // The lambda captures nothing and takes its state as parameters: captures would live in
        // the temporary lambda, gone after this statement, while parameters are moved into the
        // coroutine frame.
        auto closing = [](std::shared_ptr<PgConnection> c, bool *done) -> QCoro::Task<void> {
            co_await c->close();
            *done = true;
        }(connection, &closedDone);
        // Checked before the event loop runs again, while the first statement is still in
        // progress.
        QVERIFY(!connection->isOpen());
        QTRY_VERIFY(closedDone);
        QCOMPARE(running.value, QStringLiteral("done"));
        QCOMPARE(running.order, 1);
        QCOMPARE(queued.value, QStringLiteral("error: "));
        QCOMPARE(runTask(executeError(connection, QStringLiteral("SELECT 1"))), std::optional<QString>(QStringLiteral("connection is closed")));
        // Polled, because the backend leaves pg_stat_activity some time after the client has
        // closed.
        QTRY_COMPARE(pgfixture::scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1").arg(pid)),
                     QStringLiteral("0"));
        // closed reports a loss, not a close the caller asked for.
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
        // Terminating before the statement is active would test the loss of an idle connection
        // instead.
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
        // Closing a lost connection still completes, and must not emit closed a second time.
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
        // The sleep far exceeds the wait of QTRY_COMPARE below, so the test passes only if the 300
        // ms limit ends it.
        auto first = record(connection, QStringLiteral("SELECT pg_sleep(30)::text"), &cancelled, &finished, 300ms);
        auto second = record(connection, QStringLiteral("SELECT pg_backend_pid()::text"), &next, &finished);
        QTRY_COMPARE(finished, 2);
        QCOMPARE(cancelled.value, QStringLiteral("error: 57014"));
        QCOMPARE(cancelled.order, 1);
        // The server itself reports the pid, which shows that no new connection was opened behind
        // the caller's back.
        QCOMPARE(next.value, QString::number(pid));
        QVERIFY(connection->isOpen());
        QVERIFY(testsupport::runVoidTask(connection->close()));
        QCOMPARE(closed.size(), 0);
    }

    void certificateMustNameTheCertHost()
    {
        PgConnectParams params = pgfixture::params();
        params.certHost = QStringLiteral("wrong.example");
        const auto error = runTask(openError(params));
        QVERIFY(error);
        QVERIFY2(error->contains(QStringLiteral("does not match host name \"wrong.example\"")), qPrintable(*error));

        // The tunnel case: a loopback address that still verifies the real name.
        params.certHost = pgfixture::env("QUARROW_TEST_PG_CERT_HOST");
        // An engaged optional holding an empty string is openError's success value.
        QCOMPARE(runTask(openError(params)), std::optional<QString>(QString()));
    }

    // Rows read libpq's bytes, whether they keep one whole result or copy the one-row
    // results of single-row mode into blocks: the same values, NULL apart from empty.
    void rowsReadTheServersBytes()
    {
        // Rows 1, 4 and 7 have an empty t, rows 3 and 6 NULL, rows 2 and 5 have 200 and 500
        // repeats of characters taking 2, 3 and 4 bytes in UTF-8.
        const QByteArray sql = "SELECT g AS id, CASE WHEN g % 3 = 0 THEN NULL WHEN g % 3 = 1 THEN '' "
                               "ELSE repeat('ß€🐘', g * 100) END AS t, g::text || chr(1) AS \"Ünï\" "
                               "FROM generate_series(1, 7) g";
        PgConnPtr conn = rawConnection();
        QCOMPARE(PQstatus(conn.get()), CONNECTION_OK);
        const PgResultPtr reference(PQexec(conn.get(), sql.constData()));
        QCOMPARE(PQresultStatus(reference.get()), PGRES_TUPLES_OK);

        PgRowsBuilder whole;
        whole.adopt(PgResultPtr(PQexec(conn.get(), sql.constData())));
        PgRowsBuilder copied;
        QVERIFY(PQsendQuery(conn.get(), sql.constData()));
        // libpq accepts this only straight after PQsendQuery, before the first PQgetResult.
        QVERIFY(PQsetSingleRowMode(conn.get()));
        // Read until null, as libpq requires before the next command. After the seven one-row
        // results comes one without rows, which copy() must accept too.
        while (PgResultPtr next{PQgetResult(conn.get())}) {
            copied.copy(next.get()); // freed at once, as the rows must not need it
            // Blocks end after rows 2, 4 and 6, so the seventh row sits in a block that take()
            // finds still open.
            if (copied.rowCount() % 2 == 0)
                copied.endBlock();
        }
        // Value bytes only, with NULL counting 0: in UTF-8 that is 7 for id, 1800 + 4500 for t and
        // 14 for the last column, 6321 in all.
        qint64 bytes = 0;
        for (int r = 0; r < PQntuples(reference.get()); ++r) {
            for (int c = 0; c < PQnfields(reference.get()); ++c)
                bytes += PQgetlength(reference.get(), r, c);
        }
        QCOMPARE(whole.bytes(), bytes);
        QCOMPARE(copied.bytes(), bytes);

        for (PgRowsBuilder *builder : {&whole, &copied}) {
            const PgResult result = builder->take();
            QCOMPARE(result.columns, (QStringList{QStringLiteral("id"), QStringLiteral("t"), QStringLiteral("Ünï")}));
            QCOMPARE(result.rows.size(), 7);
            for (int r = 0; r < 7; ++r) {
                const PgRow &row = result.rows.at(r);
                QCOMPARE(row.size(), 3);
                QCOMPARE(row.columns(), result.columns);
                for (int c = 0; c < 3; ++c) {
                    const QByteArrayView expected(PQgetvalue(reference.get(), r, c), PQgetlength(reference.get(), r, c));
                    const bool null = PQgetisnull(reference.get(), r, c);
                    QCOMPARE(row.isNull(c), null);
                    QCOMPARE(row.bytes(c), expected);
                    QCOMPARE(row.value(c), null ? std::nullopt : std::optional<QString>(QString::fromUtf8(expected)));
                }
                QCOMPARE(row.value(QStringLiteral("Ünï")), QString::number(r + 1) + QChar(1));
                QCOMPARE(row.value(QStringLiteral("no such column")), std::nullopt);
                // A column index outside the row reads as NULL instead of failing.
                QVERIFY(row.isNull(3) && row.bytes(3).isEmpty() && !row.value(-1));
            }
            QCOMPARE(result.rows.at(0).value(1), std::optional<QString>(QString())); // empty, not NULL
            QCOMPARE(result.rows.at(2).value(1), std::nullopt);
        }
    }

    // libpq takes the SQL as a C string, so a NUL would silently cut the text and run only "SELECT
    // 1". The refusal must leave the connection usable.
    void statementWithNulIsRefused()
    {
        auto connection = openConnection();
        QVERIFY(connection);
        const auto error = runTask(executeError(connection, QStringLiteral("SELECT 1") + QChar(0) + QStringLiteral("; SELECT 2")));
        QVERIFY(error && error->contains(QStringLiteral("NUL")));
        QCOMPARE(runTask(tryExecute(connection, QStringLiteral("SELECT 'still open'"))),
                 std::optional<std::optional<QString>>(QStringLiteral("still open")));
        QVERIFY(testsupport::runVoidTask(connection->close()));
    }
};

// Gives the tests a QCoreApplication, whose event loop the tasks need, without a GUI.
QTEST_GUILESS_MAIN(TestPgClient)
#include "test_pg_client.moc"
