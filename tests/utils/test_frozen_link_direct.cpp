// A direct connection over a link that goes silent (packets dropped, no reset): the request
// fails within 20 s with its cause, the connection is dropped, and the next request after the
// link passes again works; an idle connection is found dead by itself; a short silence is ridden out.

#include "utils/direct_postgres_connector.h"
#include "link_fixture.h"
#include "pg_fixture.h"
#include "test_support.h"

#include <QTest>
#include <QTimer>

using namespace quarrow;
using namespace std::chrono_literals;
using testsupport::runTask;

namespace {

// Within this a request on a silent link has failed.
constexpr auto kNoticed = 20s;

std::shared_ptr<DirectPostgresConnector> overTheLink()
{
    return std::make_shared<DirectPostgresConnector>(PgEndpoint{.host = linkfixture::host(),
                                                                .port = linkfixture::pgPort(),
                                                                .database = pgfixture::database(),
                                                                .username = pgfixture::scram().user,
                                                                .password = pgfixture::scram().password,
                                                                .useSSL = true});
}

QCoro::Task<std::optional<ConnectorFailure>> request(std::shared_ptr<PostgresConnector> c, QString kind)
{
    if (kind == QLatin1String("tables")) {
        auto outcome = co_await c->fetchTablesOutcome();
        co_return outcome.failure;
    }
    if (kind == QLatin1String("count")) {
        auto outcome = co_await c->countRowsOutcome(QStringLiteral("public.users"));
        co_return outcome.failure;
    }
    auto outcome = co_await c->fetchRowsOutcome(QStringLiteral("public.big"), std::nullopt, false, 500, QString());
    co_return outcome.failure;
}

QCoro::Task<bool> connected(std::shared_ptr<PostgresConnector> c)
{
    auto connection = co_await c->ensureConnected();
    co_return bool(connection);
}

} // namespace

class TestFrozenLinkDirect : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!linkfixture::skipReason().isEmpty())
            QSKIP(qPrintable(linkfixture::skipReason()));
        QVERIFY2(linkfixture::available() && pgfixture::available(), "the link fixture did not publish its addresses");
        pgfixture::trustFixtureCa();
    }

    void requestOnSilentLink_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("list-tables") << "tables";
        QTest::newRow("count") << "count";
        QTest::newRow("rows") << "rows";
    }

    void requestOnSilentLink()
    {
        QFETCH(QString, kind);
        auto connector = overTheLink();
        QVERIFY(runTask(connected(connector)).value_or(false));
        {
            linkfixture::Silence silence({QStringLiteral("pg")});
            QVERIFY(silence.ok());
            const auto failed = runTask(request(connector, kind), kNoticed);
            QVERIFY2(failed.has_value(), "the request on the silent link did not end within 20 s");
            QVERIFY2(failed->has_value(), "the request on the silent link succeeded");
            QCOMPARE(int((*failed)->kind), int(ConnectorFailure::Kind::StoppedAnswering));
            QCOMPARE((*failed)->cause, QStringLiteral("Statement failed: the database server stopped answering"));
            QVERIFY(!connector->isConnected());
        }
        // The link passes again: the next request reconnects and answers.
        const auto again = runTask(request(connector, kind), 30s);
        QVERIFY(again.has_value());
        QVERIFY2(!again->has_value(), qPrintable((*again)->cause));
        QVERIFY(connector->isConnected());
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }

    // Nobody asks anything while the link is silent: the probes find it dead, so that the first
    // click afterwards opens a new connection instead of waiting on the dead one.
    void idleConnectionIsProbed()
    {
        auto connector = overTheLink();
        QVERIFY(runTask(connected(connector)).value_or(false));
        const int before = runTask(connector->ensureConnected()).value_or(nullptr)->backendPid();
        {
            linkfixture::Silence silence({QStringLiteral("pg")});
            QVERIFY(silence.ok());
            QTRY_VERIFY_WITH_TIMEOUT(!connector->isConnected(), int(std::chrono::milliseconds(kNoticed).count()));
        }
        auto connection = runTask(connector->ensureConnected(), 30s).value_or(nullptr);
        QVERIFY(connection && connection->isOpen());
        QVERIFY(connection->backendPid() != before);
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }

    // A silence shorter than the limits costs a wait, not the connection, and the statement
    // is not sent again.
    void shortSilenceIsRiddenOut()
    {
        auto connector = overTheLink();
        QVERIFY(runTask(connected(connector)).value_or(false));
        const int before = runTask(connector->ensureConnected()).value_or(nullptr)->backendPid();
        linkfixture::Silence silence({QStringLiteral("pg")});
        QVERIFY(silence.ok());
        QTimer::singleShot(4s, [&silence] { silence.end(); });
        const auto failed = runTask(request(connector, QStringLiteral("tables")), kNoticed);
        QVERIFY(failed.has_value());
        QVERIFY2(!failed->has_value(), qPrintable((*failed)->cause));
        auto connection = runTask(connector->ensureConnected()).value_or(nullptr);
        QVERIFY(connection);
        QCOMPARE(connection->backendPid(), before);
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }
};

QTEST_GUILESS_MAIN(TestFrozenLinkDirect)
#include "test_frozen_link_direct.moc"
