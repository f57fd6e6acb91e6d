// The browsing queries against a server that misbehaves on purpose
// (tests/fixtures/hostile_pg_server.py): whatever it sends, the client keeps a bounded amount
// (its own account of what it read and kept), the event loop runs on, and each request ends
// with its rows or a clear cause within the time limits.

#include "utils/direct_postgres_connector.h"
#include "hostile_pg_server.h"
#include "log_capture.h"
#include "pg_fixture.h"
#include "test_support.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

using namespace quarrow;
using namespace std::chrono_literals;
using testsupport::runTask;

namespace {

constexpr qint64 MiB = 1024 * 1024;
// What a cancelled statement may still send before its connection is given up.
constexpr qint64 drainBudget = 16 * MiB;
constexpr auto statementLimit = 1500ms;

std::shared_ptr<DirectPostgresConnector> connectorFor(const HostilePgServer &server, const QString &scenario)
{
    return std::make_shared<DirectPostgresConnector>(server.endpoint(scenario),
                                                     ConnectorTimeLimits{.connect = 10s, .statement = statementLimit});
}

} // namespace

class TestPgHostileServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const QString problem = pgfixture::localeRunProblem();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void hostileReplies_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("byteCap");     // 0: the build's
        QTest::addColumn<int>("rows");           // what fetchRows gives; -1: it fails
        QTest::addColumn<QString>("cause");      // then the start of its log line's error
        QTest::addColumn<bool>("keepsConnection");
        QTest::addColumn<qint64>("maxBytesRead"); // all that the client took in, a drain included

        const QString timedOut = QStringLiteral("canceling statement due to statement timeout (1500 ms)");
        QTest::newRow("endless-rows") << "endless" << qint64(100) << qint64(0) << 100 << "" << true
                                      << drainBudget + MiB;
        QTest::newRow("endless-rows-cancel-ignored") << "endless-deaf" << qint64(100) << qint64(0) << 100 << "" << false
                                                     << drainBudget + MiB;
        QTest::newRow("byte-cap") << "endless" << qint64(1000000000) << 2 * MiB << -1
                                  << "the result is larger than 2 MiB" << true << 2 * MiB + drainBudget + MiB;
        QTest::newRow("byte-cap-cancel-ignored") << "endless-deaf" << qint64(1000000000) << 2 * MiB << -1
                                                 << "the result is larger than 2 MiB" << false
                                                 << 2 * MiB + drainBudget + MiB;
        QTest::newRow("gigabyte-length-then-trickle") << "huge-length" << qint64(100) << qint64(0) << -1 << timedOut
                                                      << false << MiB;
        QTest::newRow("one-byte-segments") << "one-byte" << qint64(100) << qint64(0) << 3 << "" << true << MiB;
        QTest::newRow("stall-mid-message") << "stall" << qint64(100) << qint64(0) << -1 << timedOut << false << MiB;
        QTest::newRow("65535-columns") << "wide" << qint64(100) << qint64(0) << 1 << "" << true << 4 * MiB;
        QTest::newRow("10-MB-error-text") << "huge-error" << qint64(100) << qint64(0) << -1 << "ERROR:  server says: xxx"
                                          << true << 12 * MiB;
        QTest::newRow("10-MB-notice") << "long-notice" << qint64(100) << qint64(0) << 3 << "" << true << 12 * MiB;
    }

    void hostileReplies()
    {
        QFETCH(QString, scenario);
        QFETCH(qint64, limit);
        QFETCH(qint64, byteCap);
        QFETCH(int, rows);
        QFETCH(QString, cause);
        QFETCH(bool, keepsConnection);
        QFETCH(qint64, maxBytesRead);
        HostilePgServer server;
        QVERIFY2(server.port() > 0, "the hostile server did not start");
        auto connector = connectorFor(server, scenario);
        if (byteCap > 0)
            connector->setResultByteCap(byteCap);
        const auto opened = runTask(connector->ensureConnected());
        QVERIFY(opened && *opened);
        const PostgresConnector::Connection connection = *opened;
        const QString pid = QString::number(connection->backendPid());

        LogCapture log;
        testsupport::EventLoopChecker loop;
        const auto fetched = runTask(connector->fetchRows(QStringLiteral("public.t"), false, limit, QString()), 60s);
        QVERIFY(fetched);
        const QStringList lines = log.messages(QStringLiteral("PostgresConnector"));
        if (rows >= 0) {
            QVERIFY2(fetched->has_value(), qPrintable(lines.join(QLatin1Char('\n')).left(500)));
            QCOMPARE(fetched->value().size(), rows);
            QVERIFY(lines.isEmpty());
        } else {
            QVERIFY(!fetched->has_value());
            QCOMPARE(lines.size(), 1);
            const QString prefix = QStringLiteral("fetchRows Error: ") + cause;
            QVERIFY2(lines.first().startsWith(prefix), qPrintable(lines.first().left(200)));
            // A server's text keeps a few kilobytes in the log, however long it was.
            QVERIFY2(lines.first().size() <= 5000, qPrintable(QString::number(lines.first().size())));
        }

        // The rest is read away (or the connection given up) within the 2 s after the cancel.
        QTRY_VERIFY_WITH_TIMEOUT(connection->lastTraffic().finished, 10000);
        const PgTraffic traffic = connection->lastTraffic();
        QVERIFY2(traffic.bytesRead <= maxBytesRead, qPrintable(QString::number(traffic.bytesRead)));
        if (rows >= 0)
            QCOMPARE(traffic.rowsKept, qint64(rows));
        if (byteCap > 0)
            QVERIFY(traffic.bytesKept <= byteCap);
        QCOMPARE(connector->isConnected(), keepsConnection);
        if (!keepsConnection)
            QTRY_VERIFY(server.saw(QStringLiteral("CLOSED ") + pid));
        // Far above a frame, to hold under a sanitizer on a loaded machine, yet below the
        // statement limit that a loop blocked on the socket would sit out.
        QVERIFY2(loop.longestStallMs() < 1000, qPrintable(QString::number(loop.longestStallMs())));

        // The next request goes on with the same connection, or a new one.
        const auto next = runTask(connector->ensureConnected());
        QVERIFY(next && *next);
        QCOMPARE(*next == connection, keepsConnection);
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }

    // What the screens are told when a statement fails: a cause in the user's terms, the same in
    // every language of the desktop (the run in German shows it).
    void statementFailuresAreToldInTheUsersTerms_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<qint64>("byteCap"); // 0: the build's
        QTest::addColumn<QString>("cause");
        QTest::newRow("server-hangs-up") << "hangup" << qint64(0) << "Statement failed: the server closed the connection";
        QTest::newRow("stall-past-the-time-limit") << "stall" << qint64(0) << "Statement timed out after 1.5 s";
        QTest::newRow("rows-past-the-byte-cap") << "endless" << 2 * MiB
                                                << "Statement failed: the result is larger than 2 MiB";
        QTest::newRow("row-far-past-the-cap") << "huge-row:268435456" << 64 * MiB
                                              << "Statement failed: a row is larger than 16 MiB";
        QTest::newRow("server-error") << "huge-error" << qint64(0) << "Statement failed: server says: xxxxxxxx";
        QTest::newRow("flood-at-login") << "startup-flood" << qint64(0)
                                        << "Database login refused: the server sent more than 16 MiB during start-up";
    }

    void statementFailuresAreToldInTheUsersTerms()
    {
        QFETCH(QString, scenario);
        QFETCH(qint64, byteCap);
        QFETCH(QString, cause);
        HostilePgServer server;
        QVERIFY2(server.port() > 0, "the hostile server did not start");
        auto connector = connectorFor(server, scenario);
        if (byteCap > 0)
            connector->setResultByteCap(byteCap);
        const auto outcome =
            runTask(connector->fetchRowsOutcome(QStringLiteral("public.t"), std::nullopt, false, 1000000000, QString()), 60s);
        QVERIFY(outcome && outcome->failed());
        QVERIFY2(outcome->failure->cause.startsWith(cause), qPrintable(outcome->failure->cause.left(200)));
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }

    // The rows a limited fetch keeps are the first ones the server sent.
    void keptRowsAreTheFirst()
    {
        HostilePgServer server;
        QVERIFY(server.port() > 0);
        auto connector = connectorFor(server, QStringLiteral("endless"));
        const auto fetched = runTask(connector->fetchRows(QStringLiteral("public.t"), false, 100, QString()));
        QVERIFY(fetched && fetched->has_value());
        const QList<PgRow> &rows = fetched->value();
        QCOMPARE(rows.size(), 100);
        for (qsizetype i = 0; i < rows.size(); ++i)
            QCOMPARE(rows.at(i).value(0), std::optional<QString>(QString::number(i + 1)));
        QCOMPARE(rows.first().columns(), (QStringList{QStringLiteral("id"), QStringLiteral("v")}));
        QTRY_VERIFY(server.events().filter(QStringLiteral("CANCEL ")).size() == 1);
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }

    // The count keeps one row and the table list stops at the byte cap, against rows without end.
    void countAndTablesAreBounded()
    {
        HostilePgServer server;
        QVERIFY(server.port() > 0);
        auto connector = connectorFor(server, QStringLiteral("endless"));
        connector->setResultByteCap(2 * MiB);
        const auto opened = runTask(connector->ensureConnected());
        QVERIFY(opened && *opened);
        const PostgresConnector::Connection connection = *opened;
        LogCapture log;

        QCOMPARE(runTask(connector->countRows(QStringLiteral("public.t"))), std::optional<qint64>(1));
        QTRY_VERIFY(connection->lastTraffic().finished);
        QCOMPARE(connection->lastTraffic().rowsKept, qint64(1));
        QTRY_VERIFY(server.saw(QStringLiteral("CANCEL ") + QString::number(connection->backendPid())));

        QCOMPARE(runTask(connector->fetchTables()), std::optional<QStringList>(QStringList()));
        QCOMPARE(log.messages(QStringLiteral("PostgresConnector")),
                 QStringList{QStringLiteral("fetchTables: e: the result is larger than 2 MiB")});
        QTRY_VERIFY(connection->lastTraffic().finished);
        QVERIFY(connection->lastTraffic().bytesKept <= 2 * MiB);
        QVERIFY(connector->isConnected());
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }

    // Every worker taken (cancel requests waiting on unreachable servers): the window's own
    // loop drives the start-up, and reading 10 MB there would hold the window. The error goes
    // unread, and the login is still told as refused, by the size the server gave it.
    void longLoginErrorWhileEveryWorkerIsTaken()
    {
        HostilePgServer server;
        QVERIFY(server.port() > 0);
        QThreadPool *pool = QThreadPool::globalInstance();
        const int workers = pool->maxThreadCount();
        auto restore = qScopeGuard([pool, workers] { pool->setMaxThreadCount(workers); });
        pool->setMaxThreadCount(1);
        QSemaphore release;
        pool->start([&release] { release.acquire(); });
        auto freed = qScopeGuard([pool, &release] {
            release.release();
            pool->waitForDone();
        });
        QTRY_COMPARE(pool->activeThreadCount(), 1);

        LogCapture log;
        testsupport::EventLoopChecker loop;
        auto connector = connectorFor(server, QStringLiteral("huge-fatal"));
        const auto outcome = runTask(connector->fetchTablesOutcome());
        QVERIFY(outcome && outcome->failed());
        // The length field counts itself, the S, V and C fields, "M", the text and two NULs.
        const qint64 announced = 4 + 22 + QByteArrayLiteral("no entry for you: ").size() + 10 * MiB + 2;
        QCOMPARE(outcome->failure->kind, ConnectorFailure::Kind::DatabaseLoginRefused);
        QCOMPARE(outcome->failure->cause,
                 QStringLiteral("Database login refused: the server sent an error of %1 bytes, too long to read").arg(announced));
        QVERIFY2(loop.longestStallMs() < 1000, qPrintable(QString::number(loop.longestStallMs())));
    }

    // A server that sends megabytes between statements loses its connection, instead of
    // growing the client without end.
    void idleFloodEndsTheConnection()
    {
        HostilePgServer server;
        QVERIFY(server.port() > 0);
        auto connector = connectorFor(server, QStringLiteral("idle-flood"));
        const auto opened = runTask(connector->ensureConnected());
        QVERIFY(opened && *opened);
        const PostgresConnector::Connection connection = *opened;
        QSignalSpy closed(connection.get(), &PgConnection::closed);
        const auto fetched = runTask(connector->fetchRows(QStringLiteral("public.t"), false, 100, QString()));
        QVERIFY(fetched && fetched->has_value());
        QCOMPARE(fetched->value().size(), 3);
        QVERIFY(closed.size() == 1 || closed.wait(10000));
        QVERIFY(!connection->isOpen());
        QTRY_VERIFY(server.saw(QStringLiteral("CLOSED ") + QString::number(connection->backendPid())));
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }

    void wideRowKeepsEveryColumn()
    {
        HostilePgServer server;
        QVERIFY(server.port() > 0);
        auto connector = connectorFor(server, QStringLiteral("wide"));
        const auto fetched = runTask(connector->fetchRows(QStringLiteral("public.t"), false, 100, QString()));
        QVERIFY(fetched && fetched->has_value() && fetched->value().size() == 1);
        const PgRow &row = fetched->value().first();
        QCOMPARE(row.size(), 65535);
        QCOMPARE(row.columns().last(), QStringLiteral("c65535"));
        QCOMPARE(row.value(65534), std::optional<QString>(QStringLiteral("v65535")));
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }
};

QTEST_GUILESS_MAIN(TestPgHostileServer)
#include "test_pg_hostile_server.moc"
