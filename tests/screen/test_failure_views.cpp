// Failures as the user meets them, against the real PostgreSQL and sshd fixtures: for each fault
// the Tables tab, a favourite's rows page and the connection test show the failure and its cause,
// the connector writes its usual log lines, and no password shows anywhere. Then the faults of a
// statement (a table dropped after listing, the server ending the backend during a fetch), and a
// changed host key that is trusted only after confirmation.

#include "connections_support.h"
#include "log_capture.h"
#include "pg_fixture.h"
#include "tab_support.h"

#include "screen/favourites_screen.h"
#include "screen/postgres_connection_page.h"
#include "screen/table_details_screen.h"
#include "screen/tables_screen.h"
#include "styles.h"
#include "utils/connector_factory.h"
#include "utils/constants.h"
#include "utils/ssh_postgres_connector.h"
#include "widgets/failure_view.h"
#include "widgets/switch_button.h"
#include "widgets/table_card_delegate.h"
#include "widgets/table_list_model.h"
#include "widgets/title_bar.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>

using namespace quarrow;
using namespace conntest;
using testsupport::env;
using testsupport::clickCard;
using testsupport::clickHeart;
using testsupport::reopenTab;

namespace {

// Milliseconds, for each single wait on a view, a dialog or a lock, not for a whole test.
constexpr int kWait = 30000;
// Distinctive enough that finding it in a label or a log line can only mean that the password
// itself leaked.
const QString kWrongPassword = QStringLiteral("wrong-Pw-7731");

// A favourite of every connection below, so that its rows page is one tap away.
const QString kFavourite = QStringLiteral("public.users");

// Each call makes a new key, so favourites and selections of one data row cannot match the
// connection of another. The password goes in as xorEncrypt returns it, never as plain text.
// Callers change single fields of the result to produce one fault at a time.
ConnectionData directRecord()
{
    ConnectionData r;
    r.key = Utils::newKey();
    r.name = QStringLiteral("failing");
    r.host = env("QUARROW_TEST_PG_HOST");
    r.port = env("QUARROW_TEST_PG_PORT").toLongLong();
    r.database = env("QUARROW_TEST_PG_DATABASE");
    r.username = env("QUARROW_TEST_PG_USER");
    r.password = Utils::xorEncrypt(env("QUARROW_TEST_PG_PASSWORD"));
    r.useSSL = false;
    r.createdDate = 1;
    return r;
}

// Only the database host differs from directRecord, besides the added tunnel: the database port,
// user and password stay the same. The function does not check that an SSH server is there, so
// callers first look at the skip setting.
ConnectionData tunnelRecord()
{
    ConnectionData r = directRecord();
    // As the SSH server sees it: its own machine.
    r.host = env("QUARROW_TEST_PG_CERT_HOST");
    SSHTunnelData t;
    t.key = Utils::newKey();
    t.sshHost = env("QUARROW_TEST_SSH_HOST");
    t.sshPort = env("QUARROW_TEST_SSH_PORT").toLongLong();
    t.sshUsername = env("QUARROW_TEST_SSH_USER");
    t.sshPassword = Utils::xorEncrypt(env("QUARROW_TEST_SSH_PASSWORD"));
    r.sshTunnel = t;
    return r;
}

// Every password a fault row may hand to a server.
QStringList passwords()
{
    // An entry is empty when its environment variable is not set; passwordShown passes over such
    // entries.
    return {env("QUARROW_TEST_PG_PASSWORD"), env("QUARROW_TEST_SSH_PASSWORD"), kWrongPassword};
}

// Every text the window shows now: labels, buttons and window titles, dialogs included.
QStringList shownTexts()
{
    // Goes through all widgets of the application, hidden ones too, which makes the password
    // search stricter than what is on the screen. The contents of input fields are not gathered.
    QStringList texts;
    for (QWidget *widget : QApplication::allWidgets()) {
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            texts << button->text();
        // Taken for every widget, labels and buttons included, because a tooltip or an accessible
        // name could repeat an error text that the label itself does not show.
        texts << widget->windowTitle() << widget->accessibleName() << widget->toolTip();
    }
    return texts;
}

// Whether a text (shown or logged) holds a password; `where` gets that text, the password masked.
bool passwordShown(const QStringList &texts, QString *where)
{
    for (const QString &password : passwords()) {
        for (const QString &text : texts) {
            // Every text contains the empty string, so without the first condition an unset
            // password would be reported as shown in the first text looked at.
            if (!password.isEmpty() && text.contains(password)) {
                *where = QString(text).replace(password, QStringLiteral("<password>"));
                return true;
            }
        }
    }
    // Here `where` has not been written to, so it means something only after a result of true.
    return false;
}

// Takes the messages of all categories, unlike the order checks, which look at one category: a
// password may not turn up in any component's lines.
QStringList loggedTexts(const LogCapture &log)
{
    QStringList texts;
    for (const LogCapture::Line &line : log.lines())
        texts << line.message;
    return texts;
}

// `lines` holds `expected` in order (other lines may come between); an entry ending in "*"
// matches any line that begins with the rest.
bool holdsInOrder(const QStringList &lines, const QStringList &expected)
{
    // `at` only moves forward. With lines A, B, C and expected A, C, the first match leaves it at
    // 1, B is passed over, and C matches at 2. With expected C, A, it stands at 3 after C, so A
    // finds nothing and the result is false.
    qsizetype at = 0;
    for (const QString &want : expected) {
        const bool prefix = want.endsWith(QLatin1Char('*'));
        const QString stem = prefix ? want.chopped(1) : want;
        while (at < lines.size() && !(prefix ? lines.at(at).startsWith(stem) : lines.at(at) == stem))
            ++at;
        if (at == lines.size())
            return false;
        // Steps past the matched line, so that one line cannot satisfy two entries; a line
        // expected twice must be logged twice.
        ++at;
    }
    return true;
}

// A label shows every line of its text: it has at least the height its text needs at its width.
bool laidOutInFull(QLabel *label)
{
    // A new text gets its final height only when the layout has run, so callers wait for this the
    // first time they check a view.
    return label->isVisible() && label->height() >= label->heightForWidth(label->width());
}

AlertDialog *dialogNamed(const QString &objectName)
{
    // Polls the active modal widget until it is visible and has the wanted name, so a different
    // dialog that is still open is not taken by mistake. After a timeout the variable may hold
    // such a dialog, which is why null is returned then and callers must check for it.
    AlertDialog *dialog = nullptr;
    if (!QTest::qWaitFor([&] {
            dialog = qobject_cast<AlertDialog *>(QApplication::activeModalWidget());
            return dialog && dialog->isVisible() && dialog->objectName() == objectName;
        },
                         kWait))
        return nullptr;
    return dialog;
}

// A key that the fixture's sshd does not have, recorded for it as if it had been seen before.
SshHostKey recordForeignKey(PreferenceStore &prefs, const QString &host, qint64 port)
{
    // The type is the same as the one the fixture presents, so the two keys differ in the
    // fingerprint alone. This must run before the connector is used, or the connection would not
    // meet a differing record.
    const SshHostKey foreign{QStringLiteral("ssh-ed25519"),
                             QStringLiteral("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")};
    testsupport::runTask(SSHPostgresConnector::trustHostKey(prefs, host, port, foreign));
    return foreign;
}




} // namespace

// Each test builds its own App and connection record, so the tests share only what lies outside
// the process or in its environment: the failviews schema on the server, and the CA file named by
// SSL_CERT_FILE. A test that changes either one puts it back through a scope guard.
class TestFailureViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        Services::registerDefaults();
        QVERIFY2(pgfixture::available(), "the postgres fixture did not publish its addresses");
        pgfixture::trustFixtureCa();
        // Dropping the schema first clears what an interrupted run may have left. The grant on all
        // tables reaches only those that exist at that moment, here `held`; a table created later
        // needs a grant of its own.
        QVERIFY(pgfixture::psql(QStringLiteral(
            "DROP SCHEMA IF EXISTS failviews CASCADE; CREATE SCHEMA failviews; GRANT USAGE ON SCHEMA failviews TO PUBLIC;"
            "CREATE TABLE failviews.held (id integer); INSERT INTO failviews.held VALUES (1);"
            "GRANT SELECT ON ALL TABLES IN SCHEMA failviews TO PUBLIC;")));
    }

    // Runs even when initTestCase failed, possibly before the schema was created, hence IF EXISTS.
    void cleanupTestCase() { pgfixture::psql(QStringLiteral("DROP SCHEMA IF EXISTS failviews CASCADE")); }

    void connectionFaultsAreToldWithTheirCause_data();
    void connectionFaultsAreToldWithTheirCause();
    void statementFaultsAreToldWithTheirCause_data();
    void statementFaultsAreToldWithTheirCause();
    void changedHostKeyIsTrustedOnlyAfterConfirmation();
    void favouriteThatCannotBeStoredIsToldAndUndone();
    void demoConnectionTellsWhereItsDatabaseComesFrom_data();
    void demoConnectionTellsWhereItsDatabaseComesFrom();
};

// The package does not carry the demo database: its demo connection says where that comes
// from. Where the build brings it along (make run), and for every saved connection, the
// failure says only its cause.
void TestFailureViews::demoConnectionTellsWhereItsDatabaseComesFrom_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("note");
    // The expected note depends on the build: empty if the demo database is included, the hint
    // about its origin otherwise. The saved connection expects no note in either build.
    QTest::newRow("demo-connection") << QString::fromLatin1(Constants::demoKey)
                                     << (Constants::demoDatabaseIncluded()
                                             ? QString()
                                             : QStringLiteral("The demo database comes with Quarrow's source: make run"));
    QTest::newRow("saved-connection") << Utils::newKey() << QString();
}

// Both rows fail in the same way, at a closed port, and differ only in the connection's key. A
// difference in the note can therefore come only from the key, while title and cause must be
// equal.
void TestFailureViews::demoConnectionTellsWhereItsDatabaseComesFrom()
{
    QFETCH(QString, key);
    QFETCH(QString, note);
    App app;
    app.scope->resize(420, 720); // narrow: the texts wrap
    ConnectionData record = directRecord();
    record.key = key;
    record.port = pgfixture::closedPort();
    app.target().setSelected(key);
    app.target().setConnector(ConnectorFactory::create(record, app.prefs));
    auto *tables = reopenTab<TablesScreen>(app.home(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(tables->view(), TablesScreen::View::Failed, kWait);
    FailureView *failure = tables->failureView();
    QCOMPARE(failure->textLabel()->text(), QStringLiteral("Could not load tables"));
    QCOMPARE(failure->cause(), QStringLiteral("Database server unreachable: connection refused"));
    QCOMPARE(failure->noteLabel()->text(), note);
    QCOMPARE(failure->noteLabel()->isVisible(), !note.isEmpty());
    // An empty note must be hidden, and laidOutInFull is false for a hidden label, so the layout
    // is checked only when there is a note.
    if (!note.isEmpty())
        QTRY_VERIFY(laidOutInFull(failure->noteLabel()));
}

void TestFailureViews::connectionFaultsAreToldWithTheirCause_data()
{
    QTest::addColumn<ConnectionData>("record");
    QTest::addColumn<QString>("caFile");       // what the system trusts for this row
    QTest::addColumn<bool>("foreignHostKey");  // the SSH server's recorded key is another one
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QStringList>("lines");    // in order; "*" ends a prefix
    QTest::addColumn<QString>("alsoLogged");   // a line (prefix) that must appear anywhere

    const QString trusted = env("QUARROW_TEST_PG_CA_FILE");
    const QString direct = QStringLiteral("DirectPostgresConnector");
    const QStringList directLines{QStringLiteral("Connecting to PostgreSQL..."), QStringLiteral("Connection error: *"),
                                  QStringLiteral("Disconnected")};

    // The record is built anew before each row, so the field changed for one fault does not carry
    // over into the next.
    ConnectionData r = directRecord();
    r.password = Utils::xorEncrypt(kWrongPassword);
    QTest::newRow("wrong-password") << r << trusted << false
                                    << QStringLiteral("Database login refused: password authentication failed for user \"%1\"")
                                           .arg(r.username)
                                    << direct << directLines << QString();
    r = directRecord();
    r.database = QStringLiteral("no_such_db");
    QTest::newRow("unknown-database") << r << trusted << false
                                      << "Database login refused: database \"no_such_db\" does not exist" << direct
                                      << directLines << QString();
    r = directRecord();
    r.port = pgfixture::closedPort();
    QTest::newRow("closed-port") << r << trusted << false << "Database server unreachable: connection refused" << direct
                                 << directLines << QString();
    // TLS is demanded from a port that does not offer it; the connection must fail rather than go
    // on unencrypted.
    r = directRecord();
    r.port = pgfixture::noSslPort();
    r.useSSL = true;
    QTest::newRow("tls-required-not-offered") << r << trusted << false << "TLS failed: not offered by the server"
                                              << direct << directLines << QString();
    // The only row that runs with another CA file. The server and the login stay valid, so the
    // certificate check is what has to stop the connection.
    r = directRecord();
    r.host = env("QUARROW_TEST_PG_CERT_HOST");
    r.useSSL = true;
    QTest::newRow("untrusted-ca") << r << env("QUARROW_TEST_PG_OTHER_CA_FILE") << false
                                  << "TLS failed: untrusted certificate" << direct << directLines << QString();

    // Leaves the direct rows in place when there is no SSH server, so the test still runs with
    // those; only the tunnel rows below are left out.
    if (!env("QUARROW_TEST_SSH_SKIP").isEmpty())
        return;
    const QString ssh = QStringLiteral("SSHPostgresConnector");
    // Built from the record, since the first line names the SSH host and port. The record must
    // have its final port before the call: the closed-port row sets it first and so expects that
    // port in the line.
    const auto sshLines = [](const ConnectionData &record) {
        return QStringList{QStringLiteral("Connecting to SSH server %1:%2...")
                               .arg(record.sshTunnel->sshHost)
                               .arg(record.sshTunnel->sshPort),
                           QStringLiteral("Connection error: *"), QStringLiteral("Disconnected")};
    };
    r = tunnelRecord();
    r.sshTunnel->sshPassword = Utils::xorEncrypt(kWrongPassword);
    QTest::newRow("wrong-ssh-password") << r << trusted << false << "SSH login refused: wrong user name or password"
                                        << ssh << sshLines(r) << QString();
    r = tunnelRecord();
    r.sshTunnel->sshPort = pgfixture::closedPort();
    QTest::newRow("ssh-port-closed") << r << trusted << false << "SSH server unreachable: connection refused" << ssh
                                     << sshLines(r) << QString();
    r = tunnelRecord();
    QTest::newRow("changed-host-key")
        << r << trusted << true
        << QStringLiteral("SSH host key changed: %1:%2 presented a key that differs from the recorded one")
               .arg(r.sshTunnel->sshHost)
               .arg(r.sshTunnel->sshPort)
        << ssh << sshLines(r) << QString();
    // The SSH login succeeds here and the fault lies behind it, so the expected lines run through
    // authentication, the local server and the forward. The local port is not known beforehand, so
    // that entry ends in a prefix. The line about the failed forward is looked for separately,
    // which leaves its place among the others open.
    r = tunnelRecord();
    r.port = pgfixture::closedPort();
    QTest::newRow("db-port-closed-behind-tunnel")
        << r << trusted << false
        << QStringLiteral("Port forward refused: the SSH server could not reach %1:%2").arg(r.host).arg(r.port) << ssh
        << QStringList{sshLines(r).first(),
                       QStringLiteral("SSH authenticated"),
                       QStringLiteral("Local server listening on 127.0.0.1:*"),
                       QStringLiteral("Connecting to PostgreSQL..."),
                       QStringLiteral("New local connection, forwarding to %1:%2...").arg(r.host).arg(r.port),
                       QStringLiteral("Connection error: *"),
                       QStringLiteral("Disconnected")}
        << QStringLiteral("Port forward failed: ");
}

// Takes one fault through three places in turn: the Tables tab with a retry, the rows page of a
// favourite, and the connection test. Each must give the same cause, which shows that the text
// does not depend on the path by which the fault arrived.
void TestFailureViews::connectionFaultsAreToldWithTheirCause()
{
    QFETCH(ConnectionData, record);
    QFETCH(QString, caFile);
    QFETCH(bool, foreignHostKey);
    QFETCH(QString, cause);
    QFETCH(QString, category);
    QFETCH(QStringList, lines);
    QFETCH(QString, alsoLogged);
    // Set before the App and its connector exist, so that the first TLS connection already sees
    // this row's CA file. The guard puts the fixture's CA back even when a check ends the row
    // early.
    qputenv("SSL_CERT_FILE", caFile.toLocal8Bit());
    auto restoreCa = qScopeGuard([] { pgfixture::trustFixtureCa(); });

    App app;
    app.scope->resize(420, 720); // narrow: the texts wrap
    if (foreignHostKey)
        recordForeignKey(app.prefs, record.sshTunnel->sshHost, record.sshTunnel->sshPort);
    // Stored before the connection is set up; it is the only favourite, so it is card 0 on the
    // Favourites tab later on.
    testsupport::runTask(app.prefs.setStringList(QStringLiteral("favourites"),
                                                 {FavouriteData{record.key, kFavourite}.toJson()}));
    LogCapture log;
    app.target().setSelected(record.key);
    app.target().setConnector(ConnectorFactory::create(record, app.prefs));

    // The Tables tab: the failure, its cause and a way to try again; never an empty list.
    auto *tables = reopenTab<TablesScreen>(app.home(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(tables->view(), TablesScreen::View::Failed, kWait);
    // Checked as soon as the view has failed, without a further wait, so "Disconnected" must be
    // logged before the failure is shown.
    QVERIFY2(holdsInOrder(log.messages(category), lines), qPrintable(log.messages(category).join(u'\n')));
    if (!alsoLogged.isEmpty()) {
        const QStringList logged = log.messages(category);
        QVERIFY2(std::any_of(logged.begin(), logged.end(), [&](const QString &l) { return l.startsWith(alsoLogged); }),
                 qPrintable(logged.join(u'\n')));
    }
    // The question about the host key is modal and would keep the clicks below from reaching the
    // window, so it is answered and gone before the test goes on. "Cancel" keeps the wrong key
    // recorded, so each later attempt fails in the same way.
    if (foreignHostKey) {
        AlertDialog *dialog = dialogNamed(QStringLiteral("hostKeyDialog"));
        QVERIFY(dialog);
        pressAction(dialog, QStringLiteral("Cancel"));
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }
    FailureView *failure = tables->failureView();
    QVERIFY(failure->isVisible());
    QVERIFY(!tables->list()->isVisible());
    QCOMPARE(failure->textLabel()->text(), QStringLiteral("Could not load tables"));
    QCOMPARE(failure->cause(), cause);
    QTRY_VERIFY(laidOutInFull(failure->causeLabel()));
    QVERIFY(failure->actionButton()->isVisible());
    QCOMPARE(failure->actionButton()->text(), QStringLiteral("Retry"));
    QCOMPARE(failure->actionButton()->accessibleName(), QStringLiteral("Retry"));
    QString where;
    QVERIFY2(!passwordShown(shownTexts() + loggedTexts(log), &where), qPrintable(where));

    // "Retry" asks again, and tells again. A refused connect may fail within the click itself:
    // the views passed through are what tells that it asked.
    log.clear();
    // The spy must exist before the click, because a quick refusal can pass through Loading and be
    // back at Failed before the click returns.
    QSignalSpy views(tables, &TablesScreen::viewChanged);
    QTest::mouseClick(failure->actionButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(tables->view(), TablesScreen::View::Failed, kWait);
    QVERIFY(!views.isEmpty());
    // The outer `first` is the first signal, the inner one its argument. The view was Failed
    // before the click as well, so the wait above could be met without any new attempt.
    QCOMPARE(views.first().first().value<TablesScreen::View>(), TablesScreen::View::Loading);
    if (foreignHostKey) {
        AlertDialog *dialog = dialogNamed(QStringLiteral("hostKeyDialog"));
        QVERIFY(dialog);
        pressAction(dialog, QStringLiteral("Cancel"));
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }
    QCOMPARE(failure->cause(), cause);
    // The log was emptied before the retry, so these lines can come only from the second attempt.
    QVERIFY(holdsInOrder(log.messages(category), lines));

    // A favourite of the failing connection: the rows page's message with the same cause, and
    // a count that is unknown rather than 0.
    auto *favourites = reopenTab<FavouritesScreen>(app.home(), 2);
    // The list of favourites comes from the preferences, so it appears even though the connection
    // fails; the failure shows only once a favourite is opened.
    QCOMPARE(favourites->view(), FavouritesScreen::View::List);
    clickCard(favourites->list(), 0);
    auto *details = qobject_cast<TableDetailsScreen *>(app.top());
    QVERIFY(details);
    QTRY_COMPARE_WITH_TIMEOUT(details->view(), TableDetailsScreen::View::Failed, kWait);
    QCOMPARE(details->failureView()->textLabel()->text(), QStringLiteral("Could not load rows. Check the connection."));
    QCOMPARE(details->failureView()->cause(), cause);
    QTRY_VERIFY(laidOutInFull(details->failureView()->textLabel()));
    QVERIFY(laidOutInFull(details->failureView()->causeLabel()));
    // The row count and the rows fail each on their own, so a failed view does not yet mean that
    // the count has failed; it gets its own wait.
    QTRY_VERIFY(details->countFailure());
    QCOMPARE(details->countLabel()->text(), QStringLiteral("Row count unknown"));
    QVERIFY2(!passwordShown(shownTexts() + loggedTexts(log), &where), qPrintable(where));
    app.navigator()->pop();

    // The connection test with the same values: its own texts, and the cause as a further line.
    auto *page = new PostgresConnectionPage(app.prefs, record);
    auto outcome = openPage(app.navigator(), page);
    // The page must have taken over the record's TLS setting; otherwise the test would try a
    // different connection and could report another cause.
    QCOMPARE(page->sslSwitch()->isChecked(), record.useSSL);
    QTest::mouseClick(page->testButton(), Qt::LeftButton);
    // No wait for this dialog to close is needed: dialogNamed goes by the name and waits until the
    // result dialog is the active one.
    if (foreignHostKey) {
        AlertDialog *dialog = dialogNamed(QStringLiteral("hostKeyDialog"));
        QVERIFY(dialog);
        pressAction(dialog, QStringLiteral("Cancel"));
    }
    AlertDialog *result = dialogNamed(QStringLiteral("testResultDialog"));
    QVERIFY(result);
    QCOMPARE(result->title(), QStringLiteral("Failed"));
    QCOMPARE(result->message(), QStringLiteral("Failed to connect to the database.\nPlease check your connection details."));
    QCOMPARE(result->detail(), cause);
    QVERIFY2(!passwordShown(shownTexts() + loggedTexts(log), &where), qPrintable(where));
    pressAction(result, QStringLiteral("OK"));
    QTRY_VERIFY(!QApplication::activeModalWidget());
    if (foreignHostKey) // cancelled each time: the recorded key stays
        QCOMPARE(SSHPostgresConnector::knownHostKey(app.prefs, record.sshTunnel->sshHost, record.sshTunnel->sshPort)
                     ->fingerprint,
                 QStringLiteral("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
}

void TestFailureViews::statementFaultsAreToldWithTheirCause_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("cause");
    QTest::newRow("table-dropped-after-listing")
        << "drop" << "Statement failed: relation \"failviews.dropped\" does not exist";
    QTest::newRow("backend-terminated-during-fetch")
        << "terminate" << "Statement failed: terminating connection due to administrator command";
}

// The connection itself works here; the fault comes between the listing and the opening of the
// table. The list loads first, then the table is dropped or locked, and only then is its card
// clicked.
void TestFailureViews::statementFaultsAreToldWithTheirCause()
{
    QFETCH(QString, fault);
    QFETCH(QString, cause);
    QVERIFY(pgfixture::psql(QStringLiteral("CREATE TABLE failviews.dropped (id integer); "
                                           "GRANT SELECT ON failviews.dropped TO PUBLIC")));
    // Needed for both rows: the table is created anew each time, and a leftover would make the
    // next CREATE TABLE fail. The "drop" row has already removed it by then, hence IF EXISTS.
    auto dropAfter = qScopeGuard([] { pgfixture::psql(QStringLiteral("DROP TABLE IF EXISTS failviews.dropped")); });
    const QString table = fault == QLatin1String("drop") ? QStringLiteral("failviews.dropped")
                                                         : QStringLiteral("failviews.held");

    App app;
    ConnectionData record = directRecord();
    app.target().setSelected(record.key);
    app.target().setConnector(ConnectorFactory::create(record, app.prefs));
    auto *tables = reopenTab<TablesScreen>(app.home(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(tables->view(), TablesScreen::View::List, kWait);
    const int row = int(tables->tableModel()->names().indexOf(table));
    QVERIFY(row >= 0);

    // Starts after the list has loaded, so the lines checked at the end belong to the opened table
    // and not to the connecting or the listing.
    LogCapture log;
    std::unique_ptr<pgfixture::TableLock> lock;
    if (fault == QLatin1String("drop")) {
        QVERIFY(pgfixture::psql(QStringLiteral("DROP TABLE failviews.dropped")));
    } else {
        // The lock must be held before the card is clicked; otherwise the count could finish
        // before its backend is ended, and nothing would fail.
        lock = std::make_unique<pgfixture::TableLock>(table);
        QVERIFY(lock->awaitHeld(int(kWait)));
    }
    clickCard(tables->list(), row);
    auto *details = qobject_cast<TableDetailsScreen *>(app.top());
    QVERIFY(details);
    if (lock) {
        // The count waits in the lock, the rows behind it; then the server ends that backend.
        // Other suites' statements may wait in locks of their own at the same time: only the one
        // on this table counts.
        const QString waiting = QStringLiteral("FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
                                               "application_name = 'Quarrow' AND query LIKE '%\"failviews\"%'");
        // Waits for exactly one blocked statement. This query also has the schema's name in its
        // text and is listed in pg_stat_activity itself, but it does not wait for a lock and so is
        // not counted.
        QTRY_VERIFY_WITH_TIMEOUT(pgfixture::scalar(QStringLiteral("SELECT count(*) ") + waiting) == QStringLiteral("1"),
                                 kWait);
        // The page must still be loading, which shows that the failure checked below comes from
        // the ended backend and not from something earlier.
        QCOMPARE(details->view(), TableDetailsScreen::View::Loading);
        pgfixture::psql(QStringLiteral("SELECT pg_terminate_backend(pid) ") + waiting);
    }
    QTRY_COMPARE_WITH_TIMEOUT(details->view(), TableDetailsScreen::View::Failed, kWait);
    QCOMPARE(details->failureView()->textLabel()->text(), QStringLiteral("Could not load rows. Check the connection."));
    QCOMPARE(details->failureView()->cause(), cause);
    QTRY_VERIFY(details->countFailure());
    QCOMPARE(details->countLabel()->text(), QStringLiteral("Row count unknown"));
    const QStringList logged = log.messages(QStringLiteral("PostgresConnector"));
    // The count is asked for before the rows, so its error must come first in the log. Both
    // entries are prefixes, as the server's text follows.
    QVERIFY2(holdsInOrder(logged, {QStringLiteral("countRows Error: *"), QStringLiteral("fetchRows Error: *")}),
             qPrintable(logged.join(u'\n')));
    QString where;
    QVERIFY2(!passwordShown(shownTexts() + loggedTexts(log), &where), qPrintable(where));
}

void TestFailureViews::changedHostKeyIsTrustedOnlyAfterConfirmation()
{
    SKIP_UNLESS_SSHD();
    App app;
    const ConnectionData record = tunnelRecord();
    const QString host = record.sshTunnel->sshHost;
    const qint64 port = record.sshTunnel->sshPort;
    const SshHostKey foreign = recordForeignKey(app.prefs, host, port);
    app.target().setSelected(record.key);
    app.target().setConnector(ConnectorFactory::create(record, app.prefs));

    auto *tables = reopenTab<TablesScreen>(app.home(), 1);
    AlertDialog *dialog = dialogNamed(QStringLiteral("hostKeyDialog"));
    QVERIFY(dialog);
    // The tab already shows the failure behind the dialog, so the user finds it there whichever
    // answer is given.
    QCOMPARE(tables->view(), TablesScreen::View::Failed);
    QCOMPARE(dialog->title(), QStringLiteral("SSH Host Key Changed"));
    QVERIFY2(dialog->message().contains(QStringLiteral("%1:%2").arg(host).arg(port)), qPrintable(dialog->message()));
    // Both keys are shown with type and fingerprint, so that the user can compare them before
    // deciding.
    QCOMPARE(dialog->detail(), QStringLiteral("Recorded: %1 %2\nPresented: ssh-ed25519 %3")
                                   .arg(foreign.type, foreign.fingerprint, env("QUARROW_TEST_SSH_FINGERPRINT")));
    QCOMPARE(dialog->actionButton(0)->text(), QStringLiteral("Cancel"));
    // The refusing button is the default one, so a careless Enter cannot trust a key.
    QVERIFY(dialog->actionButton(0)->isDefault());
    QCOMPARE(dialog->actionButton(1)->text(), QStringLiteral("Trust New Key"));
    QVERIFY(!dialog->actionButton(1)->isDefault());
    QCOMPARE(dialog->actionButton(1)->palette().color(QPalette::ButtonText), QColor(Styles::warning));
    // Nothing is replaced while the question stands, and Enter answers "Cancel".
    QCOMPARE(SSHPostgresConnector::knownHostKey(app.prefs, host, port), std::optional<SshHostKey>(foreign));
    QTest::keyClick(dialog, Qt::Key_Return);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(SSHPostgresConnector::knownHostKey(app.prefs, host, port), std::optional<SshHostKey>(foreign));
    QCOMPARE(tables->view(), TablesScreen::View::Failed);

    // Asked again, then trusted: the new key is recorded and the list loads.
    QTest::mouseClick(tables->failureView()->actionButton(), Qt::LeftButton);
    dialog = dialogNamed(QStringLiteral("hostKeyDialog"));
    QVERIFY(dialog);
    pressAction(dialog, QStringLiteral("Trust New Key"));
    // Nothing was clicked after "Trust New Key": that answer alone has to connect again and load
    // the list.
    QTRY_COMPARE_WITH_TIMEOUT(tables->view(), TablesScreen::View::List, kWait);
    QVERIFY(tables->tableModel()->names().contains(kFavourite));
    QCOMPARE(SSHPostgresConnector::knownHostKey(app.prefs, host, port)->fingerprint, env("QUARROW_TEST_SSH_FINGERPRINT"));
    // One entry means that the new key took the place of the old one for this host and port,
    // rather than being added beside it.
    QCOMPARE(app.prefs.getStringList(SSHPostgresConnector::knownHostKeysKey)->size(), 1);
    testsupport::runVoidTask(app.target().connector()->disconnect());

    // The connection test asks the same, and tests again with the trusted key.
    recordForeignKey(app.prefs, host, port);
    // The wrong key has just been recorded again, since the part above left the right one in the
    // store and the page would otherwise have nothing to ask.
    auto *page = new PostgresConnectionPage(app.prefs, record);
    auto outcome = openPage(app.navigator(), page);
    QTest::mouseClick(page->testButton(), Qt::LeftButton);
    dialog = dialogNamed(QStringLiteral("hostKeyDialog"));
    QVERIFY(dialog);
    pressAction(dialog, QStringLiteral("Trust New Key"));
    // The result belongs to the repeated test: the button was clicked once, and trusting the key
    // leads to "Success" without a second click.
    AlertDialog *result = dialogNamed(QStringLiteral("testResultDialog"));
    QVERIFY(result);
    QCOMPARE(result->title(), QStringLiteral("Success"));
    QCOMPARE(result->detail(), QString());
    pressAction(result, QStringLiteral("OK"));
    QCOMPARE(SSHPostgresConnector::knownHostKey(app.prefs, host, port)->fingerprint, env("QUARROW_TEST_SSH_FINGERPRINT"));
}

void TestFailureViews::favouriteThatCannotBeStoredIsToldAndUndone()
{
    QTemporaryDir dir;
    // The preference file lies in a folder of its own, so that this folder can later be replaced
    // while the temporary directory around it stays.
    const QString folder = dir.filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(folder));
    App app(folder + QStringLiteral("/Quarrow.ini"));
    const ConnectionData record = directRecord();
    const QStringList stored{FavouriteData{record.key, kFavourite}.toJson()};
    // The first write must succeed, so that the later failures come from the blocked folder alone.
    // An empty result counts as failure.
    QVERIFY(testsupport::runTask(app.prefs.setStringList(QStringLiteral("favourites"), stored)).value_or(false));
    app.target().setSelected(record.key);
    app.target().setConnector(ConnectorFactory::create(record, app.prefs));
    auto *tables = reopenTab<TablesScreen>(app.home(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(tables->view(), TablesScreen::View::List, kWait);
    const QStringList names = tables->tableModel()->names();
    const int marked = int(names.indexOf(kFavourite));
    const int unmarked = int(names.indexOf(QStringLiteral("sales.orders")));
    // indexOf gives -1 for a missing name, so this also checks that both tables were listed.
    QVERIFY(marked >= 0 && unmarked >= 0);
    const auto isFavourite = [&](int row) {
        return tables->tableModel()->index(row).data(TableListModel::FavouriteRole).toBool();
    };
    QVERIFY(isFavourite(marked) && !isFavourite(unmarked));

    // The preference file's folder turns into a plain file: nothing can be written there now.
    QVERIFY(QDir(folder).removeRecursively());
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // Takes both directions, adding a favourite and then removing one, since each has to be undone
    // in its own way: the first heart must end up empty again and the second one filled.
    for (const int row : {unmarked, marked}) {
        const bool before = isFavourite(row);
        clickHeart(tables->list(), row);
        QTRY_COMPARE(messageBarText(tables), QStringLiteral("Favourite could not be saved"));
        QCOMPARE(MessageBar::current(tables)->kind(), MessageBar::Kind::Warning);
        QCOMPARE(isFavourite(row), before);
        // The tab's list and the preference store must both still hold the old value; otherwise a
        // change that never reached the file would look saved until the next start.
        QCOMPARE(tables->favourites(), stored);
        QCOMPARE(app.prefs.getStringList(QStringLiteral("favourites")), std::optional<QStringList>(stored));
        MessageBar::current(tables)->hide(); // so that the next message is a bar of its own
        QVERIFY(!MessageBar::current(tables));
    }
}

QTEST_MAIN(TestFailureViews)
#include "test_failure_views.moc"
