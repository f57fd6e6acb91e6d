// Texts that a misbehaving server sends without end (tests/fixtures/hostile_pg_server.py): an
// error of 10 MB on a statement, a FATAL of 10 MB at login (also over TLS, with the postgres
// fixture's certificate), a notice of 10 MB. The screen shows
// the server's words cut to a readable length with the count of what was left out, the log line
// keeps the same cut, and the window's loop keeps ticking meanwhile.

#include "connections_support.h"
#include "hostile_pg_server.h"
#include "log_capture.h"
#include "pg_fixture.h"
#include "tab_support.h"

#include "screen/tables_screen.h"
#include "utils/direct_postgres_connector.h"
#include "widgets/failure_view.h"

#include <QLabel>
#include <QStandardPaths>
#include <QTest>

using namespace quarrow;
using namespace conntest;
using namespace std::chrono_literals;
using testsupport::reopenTab;

namespace {

constexpr int kWait = 30000;
constexpr qsizetype tenMiB = 10 * 1024 * 1024;

// The server's text as the client keeps it: its first 1000 characters, then the count of the rest.
QString cut(const QString &start, qsizetype total)
{
    return start.left(1000) + QStringLiteral("… [%1 more characters]").arg(total - 1000);
}

QString xs(qsizetype n) { return QString(n, u'x'); }

} // namespace

class TestServerTexts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        Services::registerDefaults();
    }

    void longServerTextsAreCut_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("cause");    // the Tables tab's cause; empty: the list shows
        QTest::addColumn<QString>("category"); // where the cut text is logged
        QTest::addColumn<QString>("logged");   // a log line of it ends so

        const QString says = QStringLiteral("server says: ");
        QTest::newRow("10-MB-error-on-a-statement")
            << "huge-error" << false << QStringLiteral("Statement failed: ") + cut(says + xs(1000), says.size() + tenMiB)
            << "PostgresConnector" << cut(QStringLiteral("ERROR:  ") + says + xs(1000), 8 + says.size() + tenMiB);
        const QString refused = QStringLiteral("no entry for you: ");
        for (const bool tls : {false, true}) {
            QTest::newRow(tls ? "10-MB-FATAL-at-login-over-TLS" : "10-MB-FATAL-at-login")
                << "huge-fatal" << tls
                << QStringLiteral("Database login refused: ") + cut(refused + xs(1000), refused.size() + tenMiB)
                << "DirectPostgresConnector" << cut(refused + xs(1000), refused.size() + tenMiB);
        }
        const QString notes = QStringLiteral("server notes: ");
        QTest::newRow("10-MB-notice") << "long-notice" << false << QString() << "PgConnection"
                                      << cut(QStringLiteral("NOTICE:  ") + notes + QString(1000, u'n'),
                                             9 + notes.size() + tenMiB);
    }

    void longServerTextsAreCut()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, tls);
        QFETCH(QString, cause);
        QFETCH(QString, category);
        QFETCH(QString, logged);
        if (tls) {
            QVERIFY2(pgfixture::available(), "the postgres fixture publishes its certificate");
            pgfixture::trustFixtureCa();
        }
        HostilePgServer server(tls ? pgfixture::env("QUARROW_TEST_PG_SERVER_CERT_FILE") : QString(),
                               tls ? pgfixture::env("QUARROW_TEST_PG_SERVER_KEY_FILE") : QString());
        QVERIFY2(server.port() > 0, "the hostile server did not start");

        App app;
        app.scope->resize(420, 720); // narrow: the cause wraps
        LogCapture log;
        testsupport::EventLoopChecker loop;
        app.target().setSelected(QStringLiteral("hostile"));
        app.target().setConnector(std::make_shared<DirectPostgresConnector>(
            PgEndpoint{.host = tls ? pgfixture::env("QUARROW_TEST_PG_CERT_HOST") : QStringLiteral("127.0.0.1"),
                       .port = server.port(),
                       .database = scenario,
                       .username = QStringLiteral("someone"),
                       .password = QString(),
                       .useSSL = tls},
            ConnectorTimeLimits{.connect = 10s, .statement = 10s}));
        auto *tables = reopenTab<TablesScreen>(app.home(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(tables->view() != TablesScreen::View::Loading, kWait);
        if (!cause.isEmpty()) {
            QCOMPARE(tables->view(), TablesScreen::View::Failed);
            FailureView *failure = tables->failureView();
            QCOMPARE(failure->cause(), cause);
            QCOMPARE(failure->causeLabel()->text(), cause);
            QTRY_VERIFY(failure->causeLabel()->height() >= failure->causeLabel()->heightForWidth(failure->causeLabel()->width()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!log.messages(category).filter(logged).isEmpty(), kWait);
        for (const LogCapture::Line &line : log.lines())
            QVERIFY2(line.message.size() < 2000, qPrintable(line.category + QLatin1String(": ") + line.message.left(200)));
        // Far above a frame, to hold under a sanitizer on a loaded machine, yet far below the
        // seconds that laying out or scanning megabytes of text took.
        QVERIFY2(loop.longestStallMs() < 1000, qPrintable(QString::number(loop.longestStallMs())));
    }
};

QTEST_MAIN(TestServerTexts)
#include "test_server_texts.moc"
