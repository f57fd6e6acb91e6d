// The browsing queries and the shared connect step, against the fixture's server.

#include "utils/direct_postgres_connector.h"
#include "log_capture.h"
#include "pg_fixture.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace quarrow;
using namespace std::chrono_literals;
using testsupport::runTask;

namespace {

// Connects by the name in the certificate, since SSL is on. The first request makes the
// connection, not the constructor. The default statement limit is long enough that only a test
// passing its own runs into it.
std::shared_ptr<DirectPostgresConnector> connectorFor(const pgfixture::Role &role,
                                                      const QString &database = pgfixture::database(),
                                                      std::chrono::milliseconds statementTimeout = 5min)
{
    return std::make_shared<DirectPostgresConnector>(PgEndpoint{.host = pgfixture::env("QUARROW_TEST_PG_CERT_HOST"),
                                                                .port = pgfixture::port(),
                                                                .database = database,
                                                                .username = role.user,
                                                                .password = role.password,
                                                                .useSSL = true},
                                                     ConnectorTimeLimits{.connect = 10s, .statement = statementTimeout});
}

// Several requests started together, awaited together.
QCoro::Task<QPair<QStringList, qint64>> tablesAndCount(std::shared_ptr<PostgresConnector> connector)
{
    // Both requests are started before either is awaited, so the second arrives while the first is
    // still connecting.
    auto tables = connector->fetchTables();
    auto count = connector->countRows(QStringLiteral("public.users"));
    QStringList list = co_await std::move(tables);
    qint64 n = co_await std::move(count);
    co_return qMakePair(list, n);
}

} // namespace

// Tests that read the statement log or count backends by user make a role of their own, so that
// sessions of other tests do not show up in their figures.
class TestPostgresConnector : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(pgfixture::available(), "the postgres fixture did not publish its addresses");
        pgfixture::trustFixtureCa();
    }

    void tablesQueryIsExact()
    {
        const QString &query = PostgresConnector::tablesQuery();
        QCOMPARE(query.size(), 168);
        // Indentation, the last line break and the six spaces after it belong to the expected
        // text, so reformatting the query in the connector fails here.
        QCOMPARE(query, QStringLiteral("        SELECT table_schema, table_name\n"
                                       "        FROM information_schema.tables\n"
                                       "        WHERE table_type = 'BASE TABLE'\n"
                                       "        ORDER BY table_schema, table_name;\n"
                                       "      "));
    }

    // Each row gives one name and two expected forms: identifier quotes it whole, qualified splits
    // it at the first full stop into schema and table.
    void quoting_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("qualified");
        // A quote inside the name is doubled, so my"table stays one identifier.
        QTest::newRow("double-quote") << "my\"table" << "\"my\"\"table\"" << "\"my\"\"table\"";
        QTest::newRow("capital-kept") << "Order" << "\"Order\"" << "\"Order\"";
        QTest::newRow("schema-and-table") << "public.users" << "\"public.users\"" << "\"public\".\"users\"";
        QTest::newRow("no-dot") << "users" << "\"users\"" << "\"users\"";
        // With nothing before the full stop there is no schema, so the name stays whole and keeps
        // its full stop.
        QTest::newRow("leading-dot") << ".users" << "\".users\"" << "\".users\"";
        // Only the first full stop splits: schema a, table b.c.
        QTest::newRow("first-dot-only") << "a.b.c" << "\"a.b.c\"" << "\"a\".\"b.c\"";
        // Still split, which leaves an empty table name; the server rejects that, as awkwardNames
        // shows.
        QTest::newRow("trailing-dot") << "sales." << "\"sales.\"" << "\"sales\".\"\"";
        // The doubled quote keeps the rest of the text inside the identifier. The name has no full
        // stop, so both forms are equal.
        QTest::newRow("injection") << "x\"; DROP TABLE y; --" << "\"x\"\"; DROP TABLE y; --\""
                                   << "\"x\"\"; DROP TABLE y; --\"";
    }

    void quoting()
    {
        QFETCH(QString, name);
        QFETCH(QString, identifier);
        QFETCH(QString, qualified);
        QCOMPARE(PostgresConnector::quoteIdentifier(name), identifier);
        QCOMPARE(PostgresConnector::quoteQualifiedTable(name), qualified);
    }

    void orderingClause()
    {
        // The column is quoted like any identifier and compared as it is, with no case folding in
        // the clause. The second argument asks for descending order.
        QCOMPARE(PostgresConnector::orderByNoCase(QStringLiteral("name"), false), QStringLiteral("ORDER BY \"name\" ASC"));
        QCOMPARE(PostgresConnector::orderByNoCase(QStringLiteral("Mixed \"Q\""), true),
                 QStringLiteral("ORDER BY \"Mixed \"\"Q\"\"\" DESC"));
    }

    // The postgres database covers a listing with system schemas only.
    void fetchTablesListsBaseTables_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<bool>("userTables");
        QTest::newRow("seeded") << pgfixture::database() << true;
        QTest::newRow("no-user-tables") << "postgres" << false;
    }

    // Every base table the role can see, system schemas included, sorted by the server, views left out.
    void fetchTablesListsBaseTables()
    {
        QFETCH(QString, database);
        QFETCH(bool, userTables);
        auto connector = connectorFor(pgfixture::scram(), database);
        // Runs the same SQL as the same role in the same database through psql, so a difference
        // can only come from the connector or from a table created or dropped meanwhile. nullopt
        // means psql failed.
        const auto serverListing = [&database]() -> std::optional<QStringList> {
            const auto out = pgfixture::psql(PostgresConnector::tablesQuery(), pgfixture::scram(), database);
            if (!out)
                return std::nullopt;
            QStringList names;
            // Joined as schema.table without quoting, the form in which fetchTables returns names.
            for (const QStringList &row : pgfixture::records(*out))
                names << row.value(0) + QLatin1Char('.') + row.value(1);
            return names;
        };
        // Tests running beside this one create and drop scratch tables in the same database:
        // compare with the server's listing only when it held still around the fetch.
        std::optional<QStringList> tables;
        std::optional<QStringList> before;
        std::optional<QStringList> after;
        // Held by pointer so that every attempt starts with an empty capture; the check at the end
        // then sees the last attempt's line alone.
        std::unique_ptr<LogCapture> log;
        // The test on before makes the first round run, since two empty optionals compare equal,
        // and repeats a round in which psql failed. The loop ends once the listings on both sides
        // of the fetch agree.
        for (int attempt = 0; attempt < 10 && (!before || before != after); ++attempt) {
            before = serverListing();
            log.reset(); // one capture at a time: each restores the handler it replaced
            log = std::make_unique<LogCapture>();
            tables = runTask(connector->fetchTables());
            after = serverListing();
        }
        QVERIFY(tables && before && after);
        QVERIFY2(before == after, "the database's tables kept changing during every attempt");
        const QStringList names = *after;
        QCOMPARE(*tables, names);
        QVERIFY(tables->contains(QStringLiteral("pg_catalog.pg_class")));
        QVERIFY(tables->contains(QStringLiteral("information_schema.sql_features")));
        if (userTables) {
            // Quotes and full stops in a name come back raw, so a listed name alone does not
            // always tell where the schema ends.
            QVERIFY(tables->contains(QStringLiteral("odd \"schema\".Tab")));
            QVERIFY(tables->contains(QStringLiteral("public.dot.ted")));
            QVERIFY(!tables->contains(QStringLiteral("public.users_view")));
        } else {
            for (const QString &table : *tables)
                QVERIFY2(table.startsWith(QStringLiteral("pg_catalog.")) || table.startsWith(QStringLiteral("information_schema.")),
                         qPrintable(table));
        }
        // One line per fetch, with the count of the listing just compared.
        QCOMPARE(log->messages(QStringLiteral("PostgresConnector")),
                 QStringList{QStringLiteral("fetchTables: %1 table(s)").arg(names.size())});
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }

    // Names are given as the list shows them, unquoted, and must reach exactly the table meant.
    // The injection row names a table that really exists, with one row.
    void awkwardNames_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<qint64>("count"); // -1: the server rejects the name
        QTest::newRow("double-quote") << "public.my\"table" << qint64(1);
        QTest::newRow("capital") << "public.Order" << qint64(2);
        QTest::newRow("dot-in-table") << "public.dot.ted" << qint64(2);
        QTest::newRow("space") << "public.with space" << qint64(1);
        QTest::newRow("non-ascii") << "public.Ünïcödé 表" << qint64(1);
        QTest::newRow("injection") << "public.x\"; DROP TABLE y; --" << qint64(1);
        QTest::newRow("mixed-case-schema-table") << "sales.Mixed Case" << qint64(4);
        QTest::newRow("quoted-schema") << "odd \"schema\".Tab" << qint64(1);
        // Without a schema the name is left to the server's search path.
        QTest::newRow("search-path") << "users" << qint64(3);
        QTest::newRow("trailing-dot") << "sales." << qint64(-1);
        QTest::newRow("missing") << "public.no_such_table" << qint64(-1);
    }

    void awkwardNames()
    {
        QFETCH(QString, table);
        QFETCH(qint64, count);
        auto connector = connectorFor(pgfixture::scram());
        LogCapture log;
        const auto counted = runTask(connector->countRows(table));
        // The limit of 100 lies above every count in the data, so the number of rows must equal
        // the count.
        const auto rows = runTask(connector->fetchRows(table, false, 100, QString()));
        QVERIFY(counted && rows);
        const QStringList lines = log.messages(QStringLiteral("PostgresConnector"));
        if (count < 0) {
            // A failed count reads as 0, like an empty table, whereas failed rows are an absent
            // optional. The outer optional in both cases comes from runTask.
            QCOMPARE(*counted, qint64(0));
            QVERIFY(!rows->has_value());
            // One line for each failed request, in the order of the requests.
            QCOMPARE(lines.size(), 2);
            QVERIFY2(lines.at(0).startsWith(QStringLiteral("countRows Error: ")), qPrintable(lines.at(0)));
            QVERIFY2(lines.at(1).startsWith(QStringLiteral("fetchRows Error: ")), qPrintable(lines.at(1)));
        } else {
            QCOMPARE(*counted, count);
            QVERIFY(rows->has_value());
            QCOMPARE(qint64(rows->value().size()), count);
            QVERIFY(lines.isEmpty());
        }
        // Table y still has its row, so the DROP inside the injection name was never run as a
        // statement.
        QCOMPARE(pgfixture::scalar(QStringLiteral("SELECT count(*) FROM public.y")), QStringLiteral("1"));
        QVERIFY(connector->isConnected()); // an ordinary error keeps the connection
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }

    // Each row pairs the arguments of fetchRows with the SQL clause that must give the same rows.
    void fetchRowsOrderingAndLimit_data()
    {
        QTest::addColumn<QString>("orderBy");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("serverOrder"); // the same request in SQL, answered by psql
        QTest::newRow("ascending") << "Name" << false << qint64(10) << "ORDER BY \"Name\" ASC LIMIT 10";
        QTest::newRow("descending") << "Name" << true << qint64(10) << "ORDER BY \"Name\" DESC LIMIT 10";
        QTest::newRow("limit-cuts") << "Id" << true << qint64(2) << "ORDER BY \"Id\" DESC LIMIT 2";
        // Zero means no rows, not "no limit", and the order then makes no difference.
        QTest::newRow("limit-zero") << "Id" << false << qint64(0) << "LIMIT 0";
        // Without a column there is no ORDER BY at all, so the descending flag has no effect.
        QTest::newRow("descending-without-column") << "" << true << qint64(10) << "LIMIT 10";
    }

    void fetchRowsOrderingAndLimit()
    {
        QFETCH(QString, orderBy);
        QFETCH(bool, descending);
        QFETCH(qint64, limit);
        QFETCH(QString, serverOrder);
        auto connector = connectorFor(pgfixture::scram());
        const auto rows = runTask(connector->fetchRows(QStringLiteral("sales.Mixed Case"), descending, limit, orderBy));
        QVERIFY(rows && rows->has_value());
        // The quoting is written by hand here, so the expectation does not depend on the
        // connector's own quoting.
        const auto expected = pgfixture::psql(QStringLiteral("SELECT * FROM sales.\"Mixed Case\" %1").arg(serverOrder));
        QVERIFY(expected);
        QList<QStringList> got;
        for (const PgRow &row : rows->value()) {
            // Column names keep their capitals, as the server reports them.
            QCOMPARE(row.columns(), (QStringList{QStringLiteral("Id"), QStringLiteral("Name")}));
            got.append({row.value(0).value_or(QString()), row.value(1).value_or(QString())});
        }
        QCOMPARE(got, pgfixture::records(*expected));
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }

    // Text of every value exactly as the server writes it; NULL apart from the empty text.
    void valuesMatchServerText()
    {
        auto connector = connectorFor(pgfixture::scram());
        const auto rows = runTask(connector->fetchRows(QStringLiteral("public.many_types"), false, 10, QStringLiteral("id")));
        QVERIFY(rows && rows->has_value());
        const auto expected = pgfixture::psql(QStringLiteral("SELECT * FROM public.many_types ORDER BY id"));
        QVERIFY(expected);
        const QList<QStringList> server = pgfixture::records(*expected);
        QCOMPARE(rows->value().size(), server.size());
        for (qsizetype r = 0; r < server.size(); ++r) {
            const PgRow &row = rows->value().at(r);
            QCOMPARE(row.size(), server.at(r).size());
            for (qsizetype c = 0; c < row.size(); ++c) {
                const QString want = server.at(r).at(c);
                // NULL is written as the character U+0001 to match the text that the psql records
                // hold for it, which keeps it apart from an empty value.
                const QString got = row.value(c) ? *row.value(c) : QStringLiteral("\x01");
                // Both texts are cut to 80 characters because one of the values is 200000
                // characters long.
                QVERIFY2(got == want, qPrintable(QStringLiteral("row %1 column %2: %3 != %4")
                                                     .arg(r).arg(row.columns().at(c), got.left(80), want.left(80))));
            }
        }
        // The second row by id holds an empty text in t and NULL in nothing, so both are also
        // checked by column name.
        const PgRow &edge = rows->value().at(1);
        QCOMPARE(edge.value(QStringLiteral("t")), std::optional<QString>(QString()));
        QCOMPARE(edge.value(QStringLiteral("nothing")), std::optional<QString>());
        QCOMPARE(rows->value().at(0).value(QStringLiteral("long_text"))->size(), 200000);
        // columnMap keeps the order of the columns: its first pair is id with the first row's
        // value "1".
        const auto map = rows->value().at(0).columnMap();
        QCOMPARE(map.first().first, QStringLiteral("id"));
        QCOMPARE(map.first().second, std::optional<QString>(QStringLiteral("1")));
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }

    // Bytes that do not decode as UTF-8 turn into U+FFFD while the text around them is kept.
    // Neither the row nor the request fails: the third value starts with two such characters and
    // still ends in " end".
    void invalidUtf8BecomesReplacementCharacters()
    {
        auto connector = connectorFor(pgfixture::scram(), pgfixture::env("QUARROW_TEST_PG_ASCII_DATABASE"));
        const auto rows = runTask(connector->fetchRows(QStringLiteral("public.latin"), false, 10, QStringLiteral("id")));
        QVERIFY(rows && rows->has_value());
        QCOMPARE(rows->value().size(), 3);
        QCOMPARE(*rows->value().at(0).value(1), QStringLiteral("caf\uFFFD"));
        QCOMPARE(*rows->value().at(1).value(1), QStringLiteral("plain"));
        QCOMPARE(*rows->value().at(2).value(1), QStringLiteral("\uFFFD\uFFFD end"));
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }

    // The catalogue query, the count and the bounded select are all the SQL that is sent.
    void onlyTheThreeStatementsReachTheServer()
    {
        const auto role = pgfixture::makeRole(QStringLiteral("audit"));
        auto connector = connectorFor(role);
        QVERIFY(runTask(connector->fetchTables()));
        QCOMPARE(runTask(connector->countRows(QStringLiteral("public.users"))), std::optional<qint64>(3));
        const auto rows = runTask(connector->fetchRows(QStringLiteral("public.users"), true, 50, QStringLiteral("name")));
        QVERIFY(rows && rows->has_value());
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
        // The whole list is compared, so any further statement, such as a SET or a probe after
        // connecting, would fail the test.
        const QStringList expected{
            PostgresConnector::tablesQuery(),
            QStringLiteral("SELECT count(*) FROM \"public\".\"users\""),
            QStringLiteral("SELECT * FROM \"public\".\"users\" ORDER BY \"name\" DESC LIMIT 50"),
        };
        // Polled, since the server may write its log a little after the client has its answer.
        QTRY_COMPARE(pgfixture::loggedStatements(role.user), expected);
        // Read from the raw log, because loggedStatements returns the statements without the
        // application name.
        QFile log(pgfixture::env("QUARROW_TEST_PG_LOG"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("app=Quarrow"));
    }

    // A qualified name with several full stops splits more than one way: the pair listed by the
    // catalogue decides, else the catalogue is asked once; a name with one full stop is not looked up.
    void namesThatSplitTwoWaysResolveAgainstTheCatalogue_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("listed"); // schema and table as the list gave them, or none
        QTest::addColumn<bool>("listFirst");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QStringList>("statements");
        const QString catalogue = PostgresConnector::tablesQuery();
        // The count and the select that the test always sends, both against the same resolved
        // name.
        const auto sent = [](const QString &quoted) {
            return QStringList{QStringLiteral("SELECT count(*) FROM %1").arg(quoted),
                               QStringLiteral("SELECT * FROM %1 LIMIT 10").arg(quoted)};
        };
        // a.b.c can mean table c in schema a.b or table b.c in schema a. Both exist, and the pair
        // handed in picks one without asking the catalogue.
        QTest::newRow("listed-schema-with-dot") << "a.b.c" << QStringList{"a.b", "c"} << false << "schema a.b, table c"
                                                << sent(QStringLiteral("\"a.b\".\"c\""));
        QTest::newRow("listed-table-with-dot") << "a.b.c" << QStringList{"a", "b.c"} << false << "schema a, table b.c"
                                               << sent(QStringLiteral("\"a\".\"b.c\""));
        // The first full stop would give schema a, table b.only_here; the catalogue knows only
        // schema a.b. It is queried before the count, and the select that follows reuses the
        // answer.
        QTest::newRow("looked-up-in-the-catalogue")
            << "a.b.only_here" << QStringList{} << false << "schema a.b, table only_here"
            << QStringList{catalogue} + sent(QStringLiteral("\"a.b\".\"only_here\""));
        // The single catalogue query here is the one made by fetchTables; resolving the name adds
        // no second.
        QTest::newRow("found-in-the-latest-listing")
            << "a.b.only_here" << QStringList{} << true << "schema a.b, table only_here"
            << QStringList{catalogue} + sent(QStringLiteral("\"a.b\".\"only_here\""));
        // Both splits exist and no pair is given. The catalogue is sorted by schema first, so a
        // comes before a.b and its table b.c is taken.
        QTest::newRow("equal-names-take-the-first-listed")
            << "a.b.c" << QStringList{} << false << "schema a, table b.c"
            << QStringList{catalogue} + sent(QStringLiteral("\"a\".\"b.c\""));
    }

    void namesThatSplitTwoWaysResolveAgainstTheCatalogue()
    {
        QFETCH(QString, table);
        QFETCH(QStringList, listed);
        QFETCH(bool, listFirst);
        QFETCH(QString, place);
        QFETCH(QStringList, statements);
        const auto role = pgfixture::makeRole(QStringLiteral("resolve"));
        auto connector = connectorFor(role);
        if (listFirst)
            QVERIFY(runTask(connector->fetchTables()));
        // Stays empty when the row lists no pair, which leaves the choice to the connector.
        std::optional<CatalogueTable> pair;
        if (!listed.isEmpty())
            pair = CatalogueTable{listed.at(0), listed.at(1)};
        // The outcome variants report a failure as such, where countRows would return a plain 0.
        const auto counted = runTask(connector->countRowsOutcome(table, pair));
        const auto rows = runTask(connector->fetchRowsOutcome(table, pair, false, 10, QString()));
        QVERIFY(counted && rows);
        QVERIFY(!counted->failed() && !rows->failed());
        QCOMPARE(counted->result, qint64(1));
        QVERIFY(rows->result && rows->result->size() == 1);
        // Every candidate table has one row, so the count cannot tell them apart; the text in the
        // row says which table was read.
        QCOMPARE(rows->result->first().value(0).value_or(QString()), place);
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
        QTRY_COMPARE(pgfixture::loggedStatements(role.user), statements);
    }

    void overlappingRequestsShareOneConnection()
    {
        const auto role = pgfixture::makeRole(QStringLiteral("shared"));
        auto connector = connectorFor(role);
        LogCapture log;
        const auto both = runTask(tablesAndCount(connector));
        QVERIFY(both);
        QVERIFY(!both->first.isEmpty());
        QCOMPARE(both->second, qint64(3));
        QCOMPARE(pgfixture::backendsOf(role.user), 1);
        // A single pair of lines shows that the second request waited for the connect step in
        // progress instead of starting its own.
        QCOMPARE(log.messages(QStringLiteral("DirectPostgresConnector")),
                 (QStringList{QStringLiteral("Connecting to PostgreSQL..."), QStringLiteral("PostgreSQL connected successfully")}));
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
        // The backend exits shortly after the disconnect, so its end is polled.
        QTRY_COMPARE(pgfixture::backendsOf(role.user), 0);
    }

    // A connection that the server dropped is opened again by the next request.
    void reconnectsAfterTheServerClosedTheConnection()
    {
        auto connector = connectorFor(pgfixture::scram());
        // first keeps the old connection object alive to the end of the test. Its address
        // therefore cannot be reused, and the later comparison of the two pointers really tells
        // two objects apart.
        const auto first = runTask(connector->ensureConnected());
        QVERIFY(first && *first);
        const int pid = (*first)->backendPid();
        QSignalSpy closed(first->get(), &PgConnection::closed);
        // The "t" says only that the signal was sent. The loss reaches the client later, through
        // the event loop, hence the polling below.
        QCOMPARE(pgfixture::scalar(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid)), QStringLiteral("t"));
        QTRY_VERIFY(!connector->isConnected());
        QTRY_COMPARE(closed.size(), 1);

        LogCapture log;
        const auto tables = runTask(connector->fetchTables());
        QVERIFY(tables && !tables->isEmpty());
        // "Disconnected" falls within a capture begun after the loss was noticed: the old
        // connection is put away by the next request, just before it connects again.
        QCOMPARE(log.messages(QStringLiteral("DirectPostgresConnector")),
                 (QStringList{QStringLiteral("Disconnected"), QStringLiteral("Connecting to PostgreSQL..."),
                              QStringLiteral("PostgreSQL connected successfully")}));
        const auto second = runTask(connector->ensureConnected());
        QVERIFY(second && *second && *second != *first);
        QVERIFY((*second)->backendPid() != pid);
        // Replacing the lost connection must not make it report closed again.
        QCOMPARE(closed.size(), 1);
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }

    // Time limit: the server is asked to cancel, the request fails, the connection goes on.
    void statementTimeLimitCancelsOnTheServer()
    {
        auto connector = connectorFor(pgfixture::scram(), pgfixture::database(), 700ms);
        const auto connection = runTask(connector->ensureConnected());
        QVERIFY(connection && *connection);
        const int pid = (*connection)->backendPid();

        // A second session takes the lock and sleeps inside its transaction, so the count below
        // has to wait for longer than its 700 ms.
        std::unique_ptr<QProcess> locker(pgfixture::startPsql(
            pgfixture::admin(), QStringLiteral("BEGIN; LOCK TABLE public.lock_target IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(60);")));
        // psql needs time to start and lock; counting before the lock is granted would simply
        // succeed.
        QTRY_COMPARE_WITH_TIMEOUT(
            pgfixture::scalar(QStringLiteral("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                                             "WHERE c.relname = 'lock_target' AND l.mode = 'AccessExclusiveLock' AND l.granted")),
            QStringLiteral("1"), 20000);

        LogCapture log;
        testsupport::EventLoopChecker loop;
        const auto counted = runTask(connector->countRows(QStringLiteral("public.lock_target")));
        // The time limit shows as the 0 that countRows gives for any failed statement; the reason
        // is only in the log.
        QCOMPARE(counted, std::optional<qint64>(0));
        const QStringList lines = log.messages(QStringLiteral("PostgresConnector"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("countRows Error: canceling statement due to statement timeout")),
                 qPrintable(lines.first()));
        QVERIFY(loop.longestStallMs() < 1000);

        // The server ended the statement (not the connection) while the lock was still held.
        QTRY_COMPARE(pgfixture::scalar(QStringLiteral("SELECT state FROM pg_stat_activity WHERE pid = %1").arg(pid)),
                     QStringLiteral("idle"));
        // The client's message speaks of a statement timeout, the server's log of a user request:
        // the limit is kept on the client side, which then sends the server a cancel request.
        QTRY_VERIFY(pgfixture::logLinesOf(pid).join(QLatin1Char('\n')).contains(QStringLiteral("canceling statement due to user request")));
        QVERIFY(connector->isConnected());

        locker->kill();
        locker->waitForFinished();
        // Killing psql does not end its backend, which goes on sleeping with the lock held, so it
        // is terminated by its query text. This query contains the same text and would match
        // itself without the pg_backend_pid() condition.
        pgfixture::psql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'fixture-psql' "
                                       "AND pid <> pg_backend_pid() AND query LIKE '%lock_target IN ACCESS%'"));
        // Repeated until the lock is gone: a count that still runs into the 700 ms limit gives 0
        // and is tried again.
        QTRY_COMPARE(runTask(connector->countRows(QStringLiteral("public.lock_target"))).value_or(-1), qint64(2));
        // The same backend served both the cancelled and the successful count, so nothing
        // reconnected.
        QCOMPARE((*connection)->backendPid(), pid);
        QVERIFY(connector->isConnected());
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }

    // Switching away from a connection whose statement waits for another session's lock: the
    // disconnect cancels the statement on the server and is done while the lock is still held.
    void disconnectCancelsAStatementWaitingOnALock()
    {
        const auto role = pgfixture::makeRole(QStringLiteral("switch"));
        auto connector = connectorFor(role);
        pgfixture::HeldLock lock(QStringLiteral("switch"));
        QTRY_VERIFY_WITH_TIMEOUT(lock.held(), 20000);
        const auto connection = runTask(connector->ensureConnected());
        QVERIFY(connection && *connection);
        const int pid = (*connection)->backendPid();

        LogCapture log;
        // Started but not awaited; the disconnect has to find it in progress.
        auto fetching = connector->fetchRows(lock.table(), false, 100, QString());
        // Without this wait the disconnect could come before the statement reached the lock, and
        // nothing would need cancelling.
        QTRY_VERIFY(pgfixture::waitsOnLock(pid));
        QVERIFY(testsupport::runVoidTask(connector->disconnect(), 30s));
        // The lock is still held after the disconnect, which proves that the statement was
        // cancelled and not merely waited for.
        QVERIFY(lock.held());
        QVERIFY(!connector->isConnected());
        const auto rows = runTask(std::move(fetching));
        // The interrupted fetch still completes, as a failure, so its caller is not left waiting.
        QVERIFY(rows && !rows->has_value());
        // The logged reason is the closing of the connection, while the server again records a
        // user request.
        QCOMPARE(log.messages(QStringLiteral("PostgresConnector")),
                 QStringList{QStringLiteral("fetchRows Error: canceling statement because the connection is closing")});
        QTRY_VERIFY(pgfixture::logLinesOf(pid).join(QLatin1Char('\n')).contains(QStringLiteral("canceling statement due to user request")));
        QTRY_COMPARE(pgfixture::backendsOf(role.user), 0);
    }

    void notConnectedGivesEmptyResults()
    {
        // The port is a closed one, so every attempt to connect fails.
        auto connector = std::make_shared<DirectPostgresConnector>(PgEndpoint{.host = pgfixture::host(),
                                                                              .port = pgfixture::closedPort(),
                                                                              .database = pgfixture::database(),
                                                                              .username = QStringLiteral("nobody"),
                                                                              .password = QString(),
                                                                              .useSSL = false},
                                                                   ConnectorTimeLimits{.connect = 5s});
        LogCapture log;
        QCOMPARE(runTask(connector->fetchTables()), std::optional<QStringList>(QStringList()));
        QCOMPARE(runTask(connector->countRows(QStringLiteral("public.users"))), std::optional<qint64>(0));
        const auto rows = runTask(connector->fetchRows(QStringLiteral("public.users"), false, 10, QString()));
        // Here the rows are present but empty, unlike after a failed statement, where the inner
        // optional is absent.
        QVERIFY(rows && rows->has_value() && rows->value().isEmpty());
        // The query layer logs nothing, since no statement was sent; the failure belongs to the
        // connect step.
        QVERIFY(log.messages(QStringLiteral("PostgresConnector")).isEmpty());
        // Three requests make three attempts: a failed connect is not remembered, and the next
        // request tries again.
        QCOMPARE(log.messages(QStringLiteral("DirectPostgresConnector")).count(QStringLiteral("Connecting to PostgreSQL...")), 3);
    }
};

QTEST_GUILESS_MAIN(TestPostgresConnector)
#include "test_postgres_connector.moc"
