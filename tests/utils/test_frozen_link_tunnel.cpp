// A tunnel whose SSH server goes silent (its packets dropped on the link) while the database
// behind it is fine: the request fails within 20 s with the SSH server as its cause, the
// connection is dropped, and once the link passes the next request works; an idle tunnel is
// found dead by its keep-alives.

#include "utils/ssh_postgres_connector.h"
#include "utils/store/preference_store.h"
#include "utils/store/settings_preference_backend.h"
#include "link_fixture.h"
#include "test_support.h"

#include <QTest>

using namespace quarrow;
using namespace std::chrono_literals;
using testsupport::env;
using testsupport::runTask;

namespace {

// Given to runTask as its limit. A request still running when it expires comes back as an empty
// optional, which the tests keep apart from a request that ended.
constexpr auto kNoticed = 20s;

// Yields an empty optional on success. Wrapped by runTask there are two layers: the outer one says
// whether the request ended in time, the inner one whether it failed. The pointer is taken by
// value so that the coroutine's frame keeps the connector alive while it is suspended.
QCoro::Task<std::optional<ConnectorFailure>> listTables(std::shared_ptr<PostgresConnector> c)
{
    auto outcome = co_await c->fetchTablesOutcome();
    co_return outcome.failure;
}

QCoro::Task<bool> connected(std::shared_ptr<PostgresConnector> c)
{
    auto connection = co_await c->ensureConnected();
    co_return bool(connection);
}

} // namespace

class TestFrozenLinkTunnel : public QObject {
    Q_OBJECT

    std::shared_ptr<SSHPostgresConnector> overTheLink()
    {
        // The database as the SSH server sees it: its own machine, not behind the link.
        return std::make_shared<SSHPostgresConnector>(
            PgEndpoint{.host = env("QUARROW_TEST_PG_CERT_HOST"),
                       .port = env("QUARROW_TEST_PG_PORT").toLongLong(),
                       .database = env("QUARROW_TEST_PG_DATABASE"),
                       .username = env("QUARROW_TEST_PG_USER"),
                       .password = env("QUARROW_TEST_PG_PASSWORD"),
                       .useSSL = true},
            SshEndpoint{.sshHost = linkfixture::host(),
                        .sshPort = linkfixture::sshPort(),
                        .sshUsername = env("QUARROW_TEST_SSH_USER"),
                        .sshPassword = env("QUARROW_TEST_SSH_PASSWORD")},
            *m_prefs);
    }

    // The store is built on the backend by reference, so it is declared second and destroyed
    // first.
    std::unique_ptr<SettingsPreferenceBackend> m_backend;
    std::unique_ptr<PreferenceStore> m_prefs;

private Q_SLOTS:
    void initTestCase()
    {
        if (!linkfixture::skipReason().isEmpty())
            QSKIP(qPrintable(linkfixture::skipReason()));
        if (!env("QUARROW_TEST_SSH_SKIP").isEmpty())
            QSKIP(qPrintable(env("QUARROW_TEST_SSH_SKIP")));
        QVERIFY2(linkfixture::available(), "the link fixture did not publish its addresses");
        // OpenSSL takes its default CA file from this variable, so it is set before the first
        // connector is made.
        qputenv("SSL_CERT_FILE", env("QUARROW_TEST_PG_CA_FILE").toLocal8Bit());
        m_backend = std::make_unique<SettingsPreferenceBackend>(testsupport::temporaryIniPath());
        m_prefs = std::make_unique<PreferenceStore>(*m_backend, QStringLiteral("quarrowv1_"));
    }

    void cleanupTestCase()
    {
        // Same order as the members' destruction: the store goes before the backend it refers to.
        // Resetting a null pointer does nothing, so this also holds when initTestCase skipped
        // early.
        m_prefs.reset();
        m_backend.reset();
    }

    void requestOnSilentSshServer()
    {
        auto connector = overTheLink();
        // The tunnel must stand before the silence begins; otherwise the test would measure a
        // failed connect, not a request on a live connection.
        QVERIFY(runTask(connected(connector)).value_or(false));
        {
            linkfixture::Silence silence({QStringLiteral("ssh")});
            QVERIFY(silence.ok());
            const auto failed = runTask(listTables(connector), kNoticed);
            QVERIFY2(failed.has_value(), "the request through the silent SSH server did not end within 20 s");
            QVERIFY2(failed->has_value(), "the request through the silent SSH server succeeded");
            QCOMPARE(int((*failed)->kind), int(ConnectorFailure::Kind::StoppedAnswering));
            // The cause has to name the SSH server: a direct connection that goes silent reports
            // the database server with the same kind, so the kind alone would not tell them apart.
            QCOMPARE((*failed)->cause, QStringLiteral("Statement failed: the SSH server stopped answering"));
            // Checked while the link is still silent, so the drop cannot be the result of packets
            // passing again.
            QVERIFY(!connector->isConnected());
        }
        const auto again = runTask(listTables(connector), 30s);
        QVERIFY(again.has_value());
        QVERIFY2(!again->has_value(), qPrintable((*again)->cause));
        QVERIFY(connector->isConnected());
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }

    // No request is sent during the silence, so only the keep-alives can reveal it. By the figures
    // below that takes 10 + 3 × 2 = 16 s, which leaves about 4 s of the 20 s limit.
    void idleTunnelIsProbed()
    {
        auto connector = overTheLink();
        QVERIFY(runTask(connected(connector)).value_or(false));
        {
            linkfixture::Silence silence({QStringLiteral("ssh")});
            QVERIFY(silence.ok());
            // One keep-alive interval (10 s) and three unanswered probes 2 s apart.
            QTRY_VERIFY_WITH_TIMEOUT(!connector->isConnected(), 20000);
        }
        // The request itself has to bring up a new tunnel; nothing here reconnects beforehand.
        const auto again = runTask(listTables(connector), 30s);
        QVERIFY(again.has_value());
        QVERIFY2(!again->has_value(), qPrintable((*again)->cause));
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }
};

QTEST_GUILESS_MAIN(TestFrozenLinkTunnel)
#include "test_frozen_link_tunnel.moc"
