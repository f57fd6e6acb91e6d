// The time limits of the connectors that ConnectorFactory builds: the defaults, and each limit
// it is given reaching the connector that applies it, seen on the fixtures' PostgreSQL and
// sshd and on peers that accept and then say nothing.

#include "log_capture.h"
#include "pg_fixture.h"
#include "test_support.h"
#include "utils/connector_factory.h"
#include "utils/functions.h"
#include "utils/postgres_connector.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace quarrow;
using namespace std::chrono_literals;
using testsupport::env;
using testsupport::runTask;
using testsupport::runVoidTask;

Q_DECLARE_METATYPE(quarrow::ConnectorTimeLimits)

namespace {

// A view whose every read sleeps long past any limit used here.
const QString slowView = QStringLiteral("public.quarrow_factory_slow");

// Accepts connections and never answers: a database or SSH server that stalls after TCP.
class SilentServer : public QTcpServer {
public:
    SilentServer() { listen(QHostAddress::LocalHost, 0); }
};

ConnectorTimeLimits limits(std::chrono::milliseconds connect, std::chrono::milliseconds statement,
                           std::chrono::milliseconds sshHandshake)
{
    return {.connect = connect, .statement = statement, .sshHandshake = sshHandshake};
}

} // namespace

class TestConnectorFactory : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsPreferenceBackend> m_backend;
    std::unique_ptr<PreferenceStore> m_prefs;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(pgfixture::available(), "postgres fixture did not publish its address");
        pgfixture::trustFixtureCa();
        QVERIFY(pgfixture::psql(QStringLiteral("DROP VIEW IF EXISTS %1; CREATE VIEW %1 AS SELECT 1 AS one FROM pg_sleep(60); "
                                               "GRANT SELECT ON %1 TO %2")
                                    .arg(slowView, env("QUARROW_TEST_PG_USER"))));
        m_backend = std::make_unique<SettingsPreferenceBackend>(testsupport::temporaryIniPath());
        m_prefs = std::make_unique<PreferenceStore>(*m_backend, QStringLiteral("quarrowv1_"));
    }

    void cleanupTestCase() { pgfixture::psql(QStringLiteral("DROP VIEW IF EXISTS %1").arg(slowView)); }

    void defaultTimeLimits_data()
    {
        QTest::addColumn<qint64>("givenMs");
        QTest::addColumn<qint64>("expectedMs");
        const ConnectorTimeLimits defaults;
        QTest::newRow("connect") << qint64(defaults.connect.count()) << qint64(15 * 1000);
        QTest::newRow("statement") << qint64(defaults.statement.count()) << qint64(5 * 60 * 1000);
        QTest::newRow("ssh-handshake") << qint64(defaults.sshHandshake.count()) << qint64(15 * 1000);
    }

    void defaultTimeLimits()
    {
        QFETCH(qint64, givenMs);
        QFETCH(qint64, expectedMs);
        QCOMPARE(givenMs, expectedMs);
    }

    void appliesEachLimit_data()
    {
        QTest::addColumn<bool>("tunnel");
        QTest::addColumn<QString>("stalls"); // which peer never answers: "database", "ssh" or none
        QTest::addColumn<ConnectorTimeLimits>("given");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("expected"); // part of one of the category's lines

        // The limit under test is short; the others long and all different, so that a limit
        // handed to the wrong place shows as the wrong number.
        QTest::newRow("direct-connect") << false << "database" << limits(400ms, 20s, 15s)
                                        << "DirectPostgresConnector" << "took longer than 400 ms";
        QTest::newRow("ssh-connect") << true << "database" << limits(450ms, 20s, 15s)
                                     << "SSHPostgresConnector" << "took longer than 450 ms";
        QTest::newRow("ssh-handshake") << true << "ssh" << limits(10s, 20s, 500ms)
                                       << "SSHPostgresConnector" << "within 500 ms";
        QTest::newRow("direct-statement") << false << "" << limits(10s, 550ms, 15s)
                                          << "PostgresConnector" << "statement timeout (550 ms)";
        QTest::newRow("ssh-statement") << true << "" << limits(10s, 600ms, 15s)
                                       << "PostgresConnector" << "statement timeout (600 ms)";
    }

    void appliesEachLimit()
    {
        QFETCH(bool, tunnel);
        QFETCH(QString, stalls);
        QFETCH(ConnectorTimeLimits, given);
        QFETCH(QString, category);
        QFETCH(QString, expected);
        if (tunnel && !env("QUARROW_TEST_SSH_SKIP").isEmpty())
            QSKIP(qPrintable(env("QUARROW_TEST_SSH_SKIP")));

        SilentServer silent;
        ConnectionData record;
        record.key = QStringLiteral("factory-limits");
        record.name = QStringLiteral("factory limits");
        // A stalling database is reached by address: its TLS request then waits for an answer.
        record.host = stalls == "database" ? QStringLiteral("127.0.0.1") : env("QUARROW_TEST_PG_CERT_HOST");
        record.port = stalls == "database" ? silent.serverPort() : pgfixture::port();
        record.database = pgfixture::database();
        record.username = env("QUARROW_TEST_PG_USER");
        record.password = Utils::xorEncrypt(env("QUARROW_TEST_PG_PASSWORD"));
        if (tunnel) {
            SSHTunnelData ssh;
            ssh.key = QStringLiteral("factory-limits-ssh");
            ssh.sshHost = env("QUARROW_TEST_SSH_HOST");
            ssh.sshPort = stalls == "ssh" ? silent.serverPort() : env("QUARROW_TEST_SSH_PORT").toLongLong();
            ssh.sshUsername = env("QUARROW_TEST_SSH_USER");
            ssh.sshPassword = Utils::xorEncrypt(env("QUARROW_TEST_SSH_PASSWORD"));
            record.sshTunnel = ssh;
        }

        LogCapture log;
        const std::shared_ptr<PostgresConnector> connector = ConnectorFactory::create(record, *m_prefs, given);
        QCOMPARE(runTask(connector->countRows(slowView), 60s), std::optional<qint64>(0));
        const QStringList lines = log.messages(category);
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(expected); }),
                 qPrintable(lines.join(u'\n')));
        QVERIFY(runVoidTask(connector->disconnect()));
    }
};

QTEST_GUILESS_MAIN(TestConnectorFactory)
#include "test_connector_factory.moc"
