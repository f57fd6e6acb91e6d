// A direct connection over a link that goes silent part-way: in the TLS handshake, in the middle
// of a large row, between the rows and the count that waits behind them, or for a few seconds
// only. Each ends within its limit with its cause, nothing is sent twice, and the next request
// after the link passes again works. These tests silence their own group of ports (pg-cut).

#include "utils/direct_postgres_connector.h"
#include "link_fixture.h"
#include "pg_fixture.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using namespace quarrow;
using namespace std::chrono_literals;
using testsupport::runTask;

namespace {

const QStringList kGroup{QStringLiteral("pg-cut")};
// Within this a request on a silent link has failed.
constexpr auto kNoticed = 20s;
// The connect limit of these tests: short, so that a frozen handshake costs little.
constexpr auto kConnectLimit = 3s;
// More than the start-up and a listing send, much less than the large row.
constexpr qint64 kMidRow = 400 * 1024;
// More than the TCP handshake and the answer to SSLRequest, less than the server's TLS hello.
constexpr qint64 kMidHandshake = 400;

const QString kStoppedAnswering = QStringLiteral("Statement failed: the database server stopped answering");

std::shared_ptr<DirectPostgresConnector> overTheLink(const pgfixture::Role &role = pgfixture::scram())
{
    return std::make_shared<DirectPostgresConnector>(PgEndpoint{.host = linkfixture::host(),
                                                                .port = linkfixture::pgCutPort(),
                                                                .database = pgfixture::database(),
                                                                .username = role.user,
                                                                .password = role.password,
                                                                .useSSL = true},
                                                     ConnectorTimeLimits{.connect = kConnectLimit});
}

QCoro::Task<bool> connected(std::shared_ptr<PostgresConnector> c)
{
    auto connection = co_await c->ensureConnected();
    co_return bool(connection);
}

using Rows = ConnectorOutcome<std::optional<QList<PgRow>>>;

QCoro::Task<Rows> rowsOf(std::shared_ptr<PostgresConnector> c, QString table)
{
    co_return co_await c->fetchRowsOutcome(std::move(table), std::nullopt, false, 500, QString());
}

QCoro::Task<ConnectorOutcome<qint64>> countOf(std::shared_ptr<PostgresConnector> c, QString table)
{
    co_return co_await c->countRowsOutcome(std::move(table));
}

// The statements that the server logged for the role and that read the table.
qsizetype readsOf(const pgfixture::Role &role, const QString &quotedTable)
{
    qsizetype n = 0;
    for (const QString &statement : pgfixture::loggedStatements(role.user))
        if (statement.contains(quotedTable) && statement.startsWith(QLatin1String("SELECT * FROM")))
            ++n;
    return n;
}

} // namespace

class TestFrozenLinkMidway : public QObject {
    Q_OBJECT

    QString m_largeTable;

private Q_SLOTS:
    void initTestCase()
    {
        if (!linkfixture::skipReason().isEmpty())
            QSKIP(qPrintable(linkfixture::skipReason()));
        QVERIFY2(linkfixture::available() && pgfixture::available(), "the link fixture did not publish its addresses");
        pgfixture::trustFixtureCa();
        // The fixture's own psql reaches the server through the link's port that nothing silences.
        qputenv("QUARROW_TEST_PG_HOST", linkfixture::host().toLocal8Bit());
        qputenv("QUARROW_TEST_PG_PORT", linkfixture::env("QUARROW_TEST_LINK_ADMIN_PORT").toLocal8Bit());
        QVERIFY(linkfixture::pass(kGroup));
        // One row of 1 MiB that does not compress (TLS does not, but a value of one repeated
        // byte stays out of doubt).
        m_largeTable = QStringLiteral("large_row_%1").arg(QCoreApplication::applicationPid());
        QVERIFY(pgfixture::psql(QStringLiteral("CREATE TABLE public.%1 (id integer, v text); "
                                               "INSERT INTO public.%1 SELECT 1, string_agg(md5(g::text), '') "
                                               "FROM generate_series(1, 32768) g; "
                                               "GRANT SELECT ON public.%1 TO PUBLIC")
                                    .arg(m_largeTable)));
    }

    void cleanupTestCase()
    {
        linkfixture::pass(kGroup);
        if (!m_largeTable.isEmpty())
            pgfixture::psql(QStringLiteral("DROP TABLE IF EXISTS public.%1").arg(m_largeTable));
    }

    void cleanup() { QVERIFY(linkfixture::pass(kGroup)); }

    void frozenInTheTlsHandshake()
    {
        auto connector = overTheLink();
        QVERIFY(linkfixture::dropAfter(kMidHandshake, kGroup));
        QElapsedTimer clock;
        clock.start();
        const auto connection = runTask(connector->connect(), 15s);
        QVERIFY2(connection.has_value(), "the connect on the frozen handshake did not end within 15 s");
        QVERIFY(!*connection);
        QVERIFY(clock.elapsed() >= std::chrono::milliseconds(kConnectLimit).count());
        const auto failure = connector->lastConnectFailure();
        QVERIFY(failure);
        QCOMPARE(failure->cause, QStringLiteral("TLS handshake timed out after 3 s"));
        QVERIFY(!connector->isConnected());

        QVERIFY(linkfixture::pass(kGroup));
        QVERIFY(runTask(connected(connector), 15s).value_or(false));
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }

    void frozenInTheMiddleOfALargeRow()
    {
        auto connector = overTheLink();
        QVERIFY(runTask(connected(connector)).value_or(false));
        QVERIFY(linkfixture::dropAfter(kMidRow, kGroup));
        const auto frozen = runTask(rowsOf(connector, QStringLiteral("public.") + m_largeTable), kNoticed);
        QVERIFY2(frozen.has_value(), "the rows on the frozen link did not end within 20 s");
        QVERIFY2(frozen->failure, "the rows on the frozen link came whole");
        QCOMPARE(int(frozen->failure->kind), int(ConnectorFailure::Kind::StoppedAnswering));
        QCOMPARE(frozen->failure->cause, kStoppedAnswering);
        QVERIFY(!connector->isConnected());

        QVERIFY(linkfixture::pass(kGroup));
        const auto again = runTask(rowsOf(connector, QStringLiteral("public.") + m_largeTable), 30s);
        QVERIFY(again.has_value());
        QVERIFY2(!again->failure, qPrintable(again->failure ? again->failure->cause : QString()));
        QVERIFY(again->result && again->result->size() == 1);
        QCOMPARE(again->result->first().value(1)->size(), 32768 * 32);
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }

    // The rows have come; the count behind them waits in the server when the link goes silent.
    void frozenWhileTheCountWaits()
    {
        pgfixture::HeldLock lock(QStringLiteral("link_count"));
        QVERIFY(lock.held() || QTest::qWaitFor([&lock] { return lock.held(); }, 20000));
        auto connector = overTheLink();
        QVERIFY(runTask(connected(connector)).value_or(false));
        const int pid = runTask(connector->ensureConnected()).value_or(nullptr)->backendPid();

        // Issued together, the rows first: they go out in one write and are answered in order.
        std::optional<Rows> rows;
        std::optional<ConnectorOutcome<qint64>> count;
        auto rowsTask = [&]() -> QCoro::Task<void> { rows = co_await rowsOf(connector, QStringLiteral("public.users")); };
        auto countTask = [&]() -> QCoro::Task<void> { count = co_await countOf(connector, lock.table()); };
        auto rowsRunning = rowsTask();
        auto countRunning = countTask();
        QTRY_VERIFY_WITH_TIMEOUT(rows.has_value(), 20000);
        QVERIFY2(!rows->failure, qPrintable(rows->failure ? rows->failure->cause : QString()));
        QCOMPARE(rows->result->size(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(pgfixture::waitsOnLock(pid), 20000);
        QVERIFY(!count.has_value());

        QVERIFY(linkfixture::drop(kGroup));
        QTRY_VERIFY_WITH_TIMEOUT(count.has_value(), int(std::chrono::milliseconds(kNoticed).count()));
        QVERIFY2(count->failure, "the count on the frozen link succeeded");
        QCOMPARE(int(count->failure->kind), int(ConnectorFailure::Kind::StoppedAnswering));
        QCOMPARE(count->failure->cause, kStoppedAnswering);
        QCOMPARE(rows->result->size(), 3);
        QVERIFY(!connector->isConnected());
        QVERIFY(rowsRunning.isReady() && countRunning.isReady());

        lock.release();
        QVERIFY(linkfixture::pass(kGroup));
        const auto again = runTask(countOf(connector, lock.table()), 30s);
        QVERIFY(again.has_value());
        QVERIFY2(!again->failure, qPrintable(again->failure ? again->failure->cause : QString()));
        QCOMPARE(again->result, 2);
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }

    // A silence of 5 s: the request waits it out or fails with its cause, and goes to the
    // server once.
    void linkPassesAgainAfterFiveSeconds()
    {
        const pgfixture::Role role = pgfixture::makeRole(QStringLiteral("link_again"));
        auto connector = overTheLink(role);
        QVERIFY(runTask(connected(connector)).value_or(false));
        QVERIFY(linkfixture::drop(kGroup));
        bool passed = false;
        QTimer::singleShot(5s, [&passed] { passed = linkfixture::pass(kGroup); });
        QElapsedTimer clock;
        clock.start();
        const auto outcome = runTask(rowsOf(connector, QStringLiteral("public.users")), kNoticed);
        QVERIFY2(outcome.has_value(), "the request did not end within 20 s");
        QVERIFY(clock.elapsed() >= 4000);
        if (outcome->failure) {
            QCOMPARE(outcome->failure->cause, kStoppedAnswering);
        } else {
            QCOMPARE(outcome->result->size(), 3);
        }
        QTRY_VERIFY(passed);
        QTRY_VERIFY_WITH_TIMEOUT(readsOf(role, QStringLiteral("\"public\".\"users\"")) >= 1, 10000);
        QCOMPARE(readsOf(role, QStringLiteral("\"public\".\"users\"")), 1);
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
        pgfixture::psql(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role.user));
    }
};

QTEST_GUILESS_MAIN(TestFrozenLinkMidway)
#include "test_frozen_link_midway.moc"
