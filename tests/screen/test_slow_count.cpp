// The rows page of a table whose count the server never answers
// (tests/fixtures/hostile_pg_server.py, "slow-count") or stops by its own statement_timeout
// ("count-timeout"): a count that our statement limit stops is told as timed out after the
// whole seconds it ran, one that the server stopped without our asking in the server's words,
// and the rows are shown either way.

#include "app_harness.h"
#include "hostile_pg_server.h"

#include "screen/table_details_screen.h"
#include "utils/direct_postgres_connector.h"
#include "utils/store/platform_services.h"
#include "widgets/rows_model.h"

#include <QLabel>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

using namespace quarrow;
using namespace std::chrono_literals;

namespace {

constexpr int kWait = 30000;

// A cancel request for the session `pid`, as another client (psql, an administrator) sends it.
bool sendCancelRequest(int port, int pid)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(kWait))
        return false;
    QByteArray request(16, '\0');
    qToBigEndian<quint32>(16, request.data());
    qToBigEndian<quint32>(80877102, request.data() + 4); // the cancel request code
    qToBigEndian<quint32>(quint32(pid), request.data() + 8);
    qToBigEndian<quint32>(4242, request.data() + 12);
    socket.write(request);
    return socket.waitForBytesWritten(kWait);
}

QStringList firstColumn(RowsModel *model)
{
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
        out.append(model->index(r, 0).data(RowsModel::FullTextRole).toString());
    return out;
}

} // namespace

class TestSlowCount : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        Services::registerDefaults();
    }

    void stoppedCountTellsWhy_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("limitMs");             // the statement limit
        QTest::addColumn<bool>("cancelledElsewhere"); // another client cancels the count first
        QTest::addColumn<QString>("count");           // the count label

        // The seconds are rounded to the nearest, never cut or raised: the limit is what the
        // user set and looks for.
        QTest::newRow("limit-under-a-second")
            << "slow-count" << 700 << false << QStringLiteral("Row count unknown: the count timed out after 1 s");
        QTest::newRow("limit-of-a-second")
            << "slow-count" << 1000 << false << QStringLiteral("Row count unknown: the count timed out after 1 s");
        QTest::newRow("limit-past-a-half-second")
            << "slow-count" << 2600 << false << QStringLiteral("Row count unknown: the count timed out after 3 s");
        // The server's answer is the same cancel error as after our own limit, and as after its
        // own statement_timeout: its words tell which.
        QTest::newRow("cancelled-by-another-client")
            << "slow-count" << 20000 << true << QStringLiteral("Row count unknown: canceling statement due to user request");
        QTest::newRow("stopped-by-the-servers-statement-timeout")
            << "count-timeout" << 20000 << false
            << QStringLiteral("Row count unknown: canceling statement due to statement timeout");
    }

    void stoppedCountTellsWhy()
    {
        QFETCH(QString, scenario);
        QFETCH(int, limitMs);
        QFETCH(bool, cancelledElsewhere);
        QFETCH(QString, count);
        HostilePgServer server;
        QVERIFY2(server.port() > 0, "the hostile server did not start");

        testsupport::AppHarness app;
        app.start(QSize(1000, 720));
        app.target().setSelected(QStringLiteral("hostile"));
        app.target().setConnector(std::make_shared<DirectPostgresConnector>(
            server.endpoint(scenario), ConnectorTimeLimits{.connect = 10s, .statement = std::chrono::milliseconds(limitMs)}));
        app.navigator()->push(new TableDetailsScreen(QStringLiteral("public.users")));
        auto *screen = qobject_cast<TableDetailsScreen *>(app.navigator()->topPage());
        QVERIFY(screen);

        if (scenario == QLatin1String("slow-count")) {
            QTRY_VERIFY_WITH_TIMEOUT(!server.events().filter(QStringLiteral("COUNT ")).isEmpty(), kWait);
            const int pid = server.events().filter(QStringLiteral("COUNT ")).first().section(u' ', 1).toInt();
            if (cancelledElsewhere)
                QVERIFY(sendCancelRequest(server.port(), pid));
        }

        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Rows, kWait);
        QCOMPARE(firstColumn(screen->rowsModel()), QStringList({"1", "2", "3"}));
        QTRY_COMPARE_WITH_TIMEOUT(screen->countLabel()->text(), count, kWait);
        QVERIFY(screen->countLabel()->isVisible());
    }
};

QTEST_MAIN(TestSlowCount)
#include "test_slow_count.moc"
