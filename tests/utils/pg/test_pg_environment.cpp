// The PostgreSQL client in a hostile environment (set by CTest before the process starts: PGTZ,
// PGDATESTYLE, PGOPTIONS, PGSERVICE with a service file, PGPASSFILE, PGSSLCERT, PGSSLKEY,
// PGAPPNAME, PGCLIENTENCODING, PGSSLMODE, and a HOME with .pgpass and ~/.postgresql): a
// connection uses what its record says and nothing of it.

#include "utils/pg/pg_client.h"
#include "hostile_pg_server.h"
#include "pg_fixture.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

using namespace quarrow;
using namespace std::chrono_literals;
using testsupport::runTask;

namespace {

// Plants password, service and certificate files where libpq would look for them, then checks that
// connections opened through PgConnection show no trace of them. The paths come from the
// environment block the process started with, and initTestCase has to write the files before the
// other tests mean anything. One test proves with psql that the planted password works. The rest
// look at a session from inside, at the start-up parameters a fake server received, and at logins
// with the password left out.
QString hostileDir() { return testsupport::env("QUARROW_TEST_HOSTILE_DIR"); }

// The variables the process started with; the library has cleaned its own copy since.
QMap<QString, QString> startEnvironment()
{
    // The kernel exposes the initial environment block here, so variables unset later in the
    // process still appear, which qgetenv would no longer show.
    QFile file(QStringLiteral("/proc/self/environ"));
    QMap<QString, QString> variables;
    if (!file.open(QIODevice::ReadOnly))
        return variables;
    for (const QByteArray &entry : file.readAll().split('\0')) {
        // Splitting at the first equals sign keeps later ones in the value: "A=b=c" gives A with
        // "b=c". The block ends in a NUL, so the last entry is empty, has no equals sign and is
        // skipped.
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            variables.insert(QString::fromLocal8Bit(entry.left(equals)), QString::fromLocal8Bit(entry.mid(equals + 1)));
    }
    return variables;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    // The .postgresql directory under the test's HOME may not exist yet, and opening a file does
    // not create its parents.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(content);
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); // libpq ignores others
}

// A .pgpass line that logs the role in anywhere.
QByteArray pgpassLine(const pgfixture::Role &role)
{
    // Backslashes must be doubled before colons are escaped. The password a:b\c becomes a:b\\c and
    // then a\:b\\c; in the other order the backslash put before the colon would itself be doubled,
    // and the colon would end the field.
    QString password = role.password;
    password.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char(':'), QStringLiteral("\\:"));
    // The two-argument arg() substitutes in a single pass, so a password that happens to contain
    // "%1" stays as it is.
    return QStringLiteral("*:*:*:%1:%2\n").arg(role.user, password).toUtf8();
}

// Both parameters are taken by value because the coroutine suspends: its frame then owns the
// connection pointer and the SQL text, whatever happens to the caller's temporaries.
QCoro::Task<QStringList> firstRow(std::shared_ptr<PgConnection> connection, QString sql)
{
    const PgResult result = co_await connection->execute(sql, 30s);
    QStringList values;
    // No rows gives an empty list, and an SQL NULL becomes "<null>", so a comparison can tell it
    // from an empty string.
    if (!result.rows.isEmpty())
        for (const auto &value : result.rows.first().values())
            values << value.value_or(QStringLiteral("<null>"));
    co_return values;
}

} // namespace

// Qt Test runs initTestCase first and skips the other slots if it fails, so none of them runs
// without the planted files.
class TestPgEnvironment : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(pgfixture::available(), "the postgres fixture did not publish its addresses");
        QVERIFY2(!hostileDir().isEmpty(), "QUARROW_TEST_HOSTILE_DIR is not set: run this test through CTest");
        pgfixture::trustFixtureCa();
        const QMap<QString, QString> start = startEnvironment();
        // Without these variables the later tests would pass while proving nothing, so a missing
        // one stops the run and is named in the failure.
        for (const char *name : {"PGTZ", "PGDATESTYLE", "PGOPTIONS", "PGPASSFILE", "PGSERVICEFILE", "PGSERVICE",
                                 "PGSSLCERT", "PGSSLKEY", "PGAPPNAME", "PGCLIENTENCODING", "PGSSLMODE"})
            QVERIFY2(start.contains(QLatin1String(name)), name);

        // Files that would log a record without password in, change its session or make TLS fail.
        const QByteArray login = pgpassLine(pgfixture::scram());
        const QByteArray garbage("this is no certificate\n");
        const QString home = start.value(QStringLiteral("HOME"));
        // The writes below truncate what they open, so this keeps them from replacing the .pgpass
        // and certificates of a real home directory. It relies on the earlier check that
        // hostileDir() is not empty, since every string starts with an empty one.
        QVERIFY(home.startsWith(hostileDir()));
        QVERIFY(writeFile(start.value(QStringLiteral("PGPASSFILE")), login));
        QVERIFY(writeFile(home + QStringLiteral("/.pgpass"), login));
        // If this section were applied, the session would report Asia/Tokyo and "nowhere", both of
        // which sessionHasOnlyWhatTheRecordSays would notice.
        QVERIFY(writeFile(start.value(QStringLiteral("PGSERVICEFILE")),
                          "[hostile]\noptions=-c TimeZone=Asia/Tokyo -c search_path=nowhere\n"));
        QVERIFY(writeFile(start.value(QStringLiteral("PGSSLCERT")), garbage));
        QVERIFY(writeFile(start.value(QStringLiteral("PGSSLKEY")), garbage));
        // These are the default names libpq tries under ~/.postgresql when no setting names a
        // file.
        for (const char *file : {"postgresql.crt", "postgresql.key", "root.crt", "root.crl"})
            QVERIFY(writeFile(home + QStringLiteral("/.postgresql/") + QLatin1String(file), garbage));
    }

    // The hostile files are real: psql, which lets libpq read them, logs in without a password.
    void theFilesWouldLogIn()
    {
        const QMap<QString, QString> start = startEnvironment();
        QProcess psql;
        // An environment built from nothing replaces the inherited one, so psql gets the password
        // file but none of the other hostile variables, which could break its login for another
        // reason.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PGPASSFILE"), start.value(QStringLiteral("PGPASSFILE")));
        psql.setProcessEnvironment(environment);
        // With -w psql never prompts, so a password that is not found fails at once instead of
        // waiting for input. -X skips psqlrc, and -A with -t leaves the bare value to compare.
        psql.start(pgfixture::env("QUARROW_TEST_PG_PSQL"),
                   {QStringLiteral("-X"), QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-w"),
                    QStringLiteral("-h"), pgfixture::host(), QStringLiteral("-p"), QString::number(pgfixture::port()),
                    QStringLiteral("-U"), pgfixture::scram().user, QStringLiteral("-d"), pgfixture::database(),
                    QStringLiteral("-c"), QStringLiteral("SELECT current_user")});
        QVERIFY(psql.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(psql.readAllStandardOutput()).trimmed(), pgfixture::scram().user);
    }

    // TimeZone and client encoding as the start-up asks, everything else as the server has it.
    void sessionHasOnlyWhatTheRecordSays()
    {
        const auto connection = runTask(PgConnection::open(pgfixture::params()));
        QVERIFY(connection && *connection);
        // The row is filtered by the session's own backend pid, so the TLS columns describe this
        // very connection and not another one on the server.
        const auto settings = runTask(firstRow(
            *connection,
            QStringLiteral("SELECT current_setting('TimeZone'), current_setting('client_encoding'), "
                           "current_setting('DateStyle'), current_setting('application_name'), "
                           "current_setting('search_path'), current_setting('statement_timeout'), "
                           "timestamptz '2024-02-29 12:34:56.789+05:30'::text, s.ssl::text, "
                           "coalesce(s.client_dn, '<no client certificate>') "
                           "FROM pg_stat_ssl s WHERE s.pid = pg_backend_pid()")));
        QVERIFY(settings);
        // The expected values are asked of the server, so the test does not depend on how the
        // fixture is configured.
        const QString serverDateStyle = pgfixture::scalar(QStringLiteral("SELECT reset_val FROM pg_settings WHERE name = 'DateStyle'"));
        const QString serverSearchPath = pgfixture::scalar(QStringLiteral("SELECT reset_val FROM pg_settings WHERE name = 'search_path'"));
        // The timestamp shows the time zone at work: 12:34:56.789 at +05:30 is 07:04:56.789 in
        // UTC, whereas Asia/Tokyo would print 16:04:56.789+09.
        QCOMPARE(*settings, (QStringList{QStringLiteral("UTC"), QStringLiteral("UTF8"), serverDateStyle,
                                         QStringLiteral("Quarrow"), serverSearchPath, QStringLiteral("0"),
                                         QStringLiteral("2024-02-29 07:04:56.789+00"), QStringLiteral("true"),
                                         QStringLiteral("<no client certificate>")}));
        QVERIFY(serverDateStyle.startsWith(QStringLiteral("ISO")));
        QVERIFY(testsupport::runVoidTask((*connection)->close()));
    }

    // The start-up message as a server receives it: TimeZone and client_encoding as parameters of
    // their own, no "options" (which connection poolers refuse), nothing from the environment.
    void startupMessageCarriesOnlyItsOwnParameters()
    {
        HostilePgServer server;
        QVERIFY(server.port() > 0);
        PgConnectParams params;
        params.host = QStringLiteral("127.0.0.1");
        params.port = server.port();
        // The database name selects the hostile server's scenario; this one answers the statement
        // with the start-up parameters it received, a name and a value in each row.
        params.database = QStringLiteral("startup");
        params.user = QStringLiteral("someone");
        params.useSSL = false;
        const auto connection = runTask(PgConnection::open(params));
        QVERIFY(connection && *connection);
        const auto result = runTask((*connection)->execute(QStringLiteral("SELECT 1")));
        QVERIFY(result);
        // libpq spells the names as it likes (timezone); the server reads them without case.
        QMap<QString, QString> received;
        for (const PgRow &row : result->rows)
            received.insert(row.value(0).value_or(QString()).toLower(), row.value(1).value_or(QString()));
        const QMap<QString, QString> expected{
            {QStringLiteral("user"), QStringLiteral("someone")},
            {QStringLiteral("database"), QStringLiteral("startup")},
            {QStringLiteral("client_encoding"), QStringLiteral("UTF8")},
            {QStringLiteral("application_name"), QStringLiteral("Quarrow")},
            {QStringLiteral("timezone"), QStringLiteral("UTC")},
        };
        // Comparing whole maps makes an additional parameter, such as "options", fail the test
        // just as a missing one does.
        QCOMPARE(received, expected);
        QVERIFY(testsupport::runVoidTask((*connection)->close()));
    }

    void recordWithoutPasswordDoesNotLogIn_data()
    {
        QTest::addColumn<bool>("useSSL");
        QTest::newRow("tls") << true;
        QTest::newRow("plain") << false;
    }

    void recordWithoutPasswordDoesNotLogIn()
    {
        QFETCH(bool, useSSL);
        pgfixture::Role role = pgfixture::scram();
        // Only this copy loses its password. The user stays the one named in the planted files, so
        // consulting either of them would let the login succeed and leave no error to find.
        role.password.clear();
        const auto error = runTask(pgfixture::openError(pgfixture::params(role, useSSL)));
        QVERIFY(error);
        // This is libpq's wording for having no password to send, which differs from a server
        // rejecting a wrong one.
        QVERIFY2(error->contains(QStringLiteral("no password supplied")), qPrintable(*error));
    }
};

QTEST_GUILESS_MAIN(TestPgEnvironment)
#include "test_pg_environment.moc"
