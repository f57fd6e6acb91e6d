// The connection editor as the user drives it: defaults, validators, the demo record, the
// tunnel editor round trip, and connection tests against the real PostgreSQL and sshd fixtures.

#include "connections_support.h"
#include "pg_fixture.h"
#include "screen/postgres_connection_page.h"
#include "screen/ssh_tunnel_page.h"
#include "utils/constants.h"
#include "utils/ssh_postgres_connector.h"
#include "widgets/form_field.h"
#include "widgets/switch_button.h"
#include "widgets/title_bar.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QToolButton>
#include <QUuid>

using namespace quarrow;
using namespace conntest;

namespace {

// Types a value the way a user would: the field is emptied first because it may already hold text,
// such as the port a new page starts with. An empty text sends no keys, so the call just leaves
// the field blank, which the "empty" validator rows rely on. The label must be one the page knows,
// since the field it finds is used without a check.
void setText(PostgresConnectionPage *page, const QString &label, const QString &text)
{
    QLineEdit *edit = page->field(label)->lineEdit();
    edit->clear();
    QTest::keyClicks(edit, text);
}

// Fills the six fields with values that pass their checks, so that a test can then spoil a single
// field and know that any message comes from that one. None of these values is meant to be
// connected to; tests that do connect overwrite Host and Port afterwards.
void fillValid(PostgresConnectionPage *page)
{
    setText(page, QStringLiteral("Connection Name"), QStringLiteral("Name"));
    setText(page, QStringLiteral("Host"), QStringLiteral("db.example"));
    setText(page, QStringLiteral("Port"), QStringLiteral("5432"));
    setText(page, QStringLiteral("Database Name"), QStringLiteral("db"));
    setText(page, QStringLiteral("Username"), QStringLiteral("user"));
    setText(page, QStringLiteral("Password"), QStringLiteral("pw"));
}

} // namespace

// The slots that drive a page each build their own App, push a PostgresConnectionPage through
// openPage and then act on it with clicks and keys. The outcome that openPage hands back is how
// they see the page end: done turns true when it closes, and result holds a ConnectionData after a
// save but stays empty after Back or Escape. Slots with a _data partner run once per row of that
// table.
class TestConnectionEditor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void newConnectionDefaults();
    void existingRecordIsLoaded();
    void demoRecordIsNeverSaved();
    void validators_data();
    void validators();
    void savedRecordIsTrimmedAndKeepsIdentity();
    void tunnelEditorRoundTrip();
    void connectionTest_data();
    void connectionTest();
    void closingDuringATestShowsNothing();
};

// Runs once before the other slots. Test mode has to be on before anything asks QStandardPaths for
// a location, or the run would work in the user's own directories.
void TestConnectionEditor::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    Services::registerDefaults();
    // Registered after the defaults so that this store is the one in use. The random part of its
    // name gives each run its own entries, so leftovers of one run can't be seen by the next and
    // the user's own entries aren't touched.
    Services::registerCredentialStore(
        makeSystemCredentialStore(QStringLiteral("QuarrowEditorTest-") + QUuid::createUuid().toString(QUuid::WithoutBraces)));
}

// A page built without a record is in its "new" form: a different title, no delete button, and
// only the port and the SSL switch already set.
void TestConnectionEditor::newConnectionDefaults()
{
    App app;
    auto *page = new PostgresConnectionPage(app.prefs);
    auto outcome = openPage(app.navigator(), page);
    QCOMPARE(page->titleBar()->title(), QStringLiteral("New Connection"));
    QVERIFY(!page->deleteButton());
    QCOMPARE(page->field(QStringLiteral("Port"))->text(), QStringLiteral("5432"));
    QCOMPARE(page->field(QStringLiteral("Connection Name"))->text(), QString());
    QVERIFY(page->sslSwitch()->isChecked());
    // isVisibleTo asks whether the card would show if the page did, so the answer depends on the
    // folded section and not on whether the window is on screen yet.
    QVERIFY(!page->tunnelCard()->isVisibleTo(page));
    QTest::mouseClick(page->advancedHeader(), Qt::LeftButton);
    QVERIFY(page->tunnelCard()->isVisibleTo(page));
    QCOMPARE(page->tunnelCard()->findChild<QLabel *>(QStringLiteral("tunnelSubtitle"))->text(),
             QStringLiteral("Not Configured"));
    QCOMPARE(page->testButton()->text(), QStringLiteral("Test Connection"));
    QCOMPARE(page->saveButton()->text(), QStringLiteral("Save Connection"));
    // Leaving by the back button ends the page with done set and no result, which is how a caller
    // tells a cancelled edit from a saved one.
    QTest::mouseClick(page->titleBar()->backButton(), Qt::LeftButton);
    QTRY_VERIFY(outcome->done);
    QVERIFY(!outcome->result);
}

// The record is chosen to differ from what a new page shows, so each check proves that the value
// came from the record: port 5433 instead of 5432, and SSL off instead of on.
void TestConnectionEditor::existingRecordIsLoaded()
{
    App app;
    // The last argument asks for a record with a tunnel, which is what makes the card say
    // "Configured" at the end. The second test of this kind, without it, ends with no tunnel at
    // all.
    ConnectionData record = makeRecord(QStringLiteral("Existing"), 42, QStringLiteral("hidden pw"), true);
    record.useSSL = false;
    auto *page = new PostgresConnectionPage(app.prefs, record);
    auto outcome = openPage(app.navigator(), page);
    QCOMPARE(page->titleBar()->title(), QStringLiteral("Edit Connection"));
    QVERIFY(page->deleteButton());
    QCOMPARE(page->deleteButton()->accessibleName(), QStringLiteral("Delete"));
    QCOMPARE(page->field(QStringLiteral("Connection Name"))->text(), QStringLiteral("Existing"));
    QCOMPARE(page->field(QStringLiteral("Port"))->text(), QStringLiteral("5433"));
    QVERIFY(!page->sslSwitch()->isChecked());
    QLineEdit *password = page->field(QStringLiteral("Password"))->lineEdit();
    QCOMPARE(password->text(), QStringLiteral("hidden pw"));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(page->passwordToggle()->accessibleName(), QStringLiteral("Show password"));
    // The toggle's accessible name describes what the next click will do, not the present state,
    // so it has to change together with the echo mode.
    QTest::mouseClick(page->passwordToggle(), Qt::LeftButton);
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    QCOMPARE(page->passwordToggle()->accessibleName(), QStringLiteral("Hide password"));
    QTest::mouseClick(page->advancedHeader(), Qt::LeftButton);
    QCOMPARE(page->tunnelCard()->findChild<QLabel *>(QStringLiteral("tunnelSubtitle"))->text(),
             QStringLiteral("Configured"));
}

// The demo record opens under the edit title but has no delete button, and saving it is refused
// with a message while the page stays open.
void TestConnectionEditor::demoRecordIsNeverSaved()
{
    App app;
    auto *page = new PostgresConnectionPage(app.prefs, Constants::demoConnectionData());
    auto outcome = openPage(app.navigator(), page);
    QCOMPARE(page->titleBar()->title(), QStringLiteral("Edit Connection"));
    QVERIFY(!page->deleteButton());
    QCOMPARE(page->field(QStringLiteral("Connection Name"))->text(), QStringLiteral("Demo Connection"));
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    QTRY_COMPARE(messageBarText(page), QStringLiteral("Demo Connection Data cannot be saved"));
    // Closing would happen through the event loop, so the loop gets 50 ms to run before the test
    // claims that nothing closed. Checking at once could pass even if a close were on its way.
    QTest::qWait(50);
    QVERIFY(!outcome->done);
    QCOMPARE(app.top(), page);
}

// Each row puts one text into one field and names the message expected there; an empty message
// means the form must save. The port rows sit on both sides of the limits: 0 and 65536 fail, 1 and
// 65535 pass. Blanks around a number are accepted, but a sign is not, although "+80" would read as
// a number to an ordinary parser.
void TestConnectionEditor::validators_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("name-empty") << "Connection Name" << "" << "Please enter a connection name";
    QTest::newRow("name-blank-passes") << "Connection Name" << "  " << "";
    QTest::newRow("host-empty") << "Host" << "" << "Please enter a host";
    QTest::newRow("port-empty") << "Port" << "" << "Please enter a port";
    QTest::newRow("port-zero") << "Port" << "0" << "Please enter a valid port (1-65535)";
    QTest::newRow("port-too-big") << "Port" << "65536" << "Please enter a valid port (1-65535)";
    QTest::newRow("port-letters") << "Port" << "54a" << "Please enter a valid port (1-65535)";
    QTest::newRow("port-signed") << "Port" << "+80" << "Please enter a valid port (1-65535)";
    // Blanks alone are not the same as an empty port: they get the "valid port" message, while the
    // empty text gets "Please enter a port".
    QTest::newRow("port-blank") << "Port" << "   " << "Please enter a valid port (1-65535)";
    QTest::newRow("port-one") << "Port" << "1" << "";
    QTest::newRow("port-max") << "Port" << "65535" << "";
    QTest::newRow("port-spaced") << "Port" << " 80 " << "";
    QTest::newRow("database-empty") << "Database Name" << "" << "Please enter a database name";
    QTest::newRow("username-empty") << "Username" << "" << "Please enter a username";
    QTest::newRow("password-empty") << "Password" << "" << "Please enter a password";
}

// Starts from a fully valid form and overwrites a single field with the row's text. The save click
// then has to put the expected message on that field and leave the other five without one.
void TestConnectionEditor::validators()
{
    QFETCH(QString, label);
    QFETCH(QString, text);
    QFETCH(QString, message);
    App app;
    auto *page = new PostgresConnectionPage(app.prefs);
    auto outcome = openPage(app.navigator(), page);
    fillValid(page);
    setText(page, label, text);
    QVERIFY(errorOf(page, label).isEmpty()); // nothing is checked before the user saves
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    QCOMPARE(errorOf(page, label), message);
    for (const QString &other : {QStringLiteral("Connection Name"), QStringLiteral("Host"), QStringLiteral("Port"),
                                 QStringLiteral("Database Name"), QStringLiteral("Username"), QStringLiteral("Password")}) {
        if (other != label)
            QCOMPARE(errorOf(page, other), QString());
    }
    // For a row that must pass, the page closes and hands back a record. In the "port-spaced" row
    // the text " 80 " is trimmed and read as 80, and the record has to hold that number.
    if (message.isEmpty()) {
        QTRY_VERIFY(outcome->done);
        QVERIFY(outcome->result);
        const ConnectionData record = outcome->result->value<ConnectionData>();
        if (label == QLatin1String("Port"))
            QCOMPARE(record.port, text.trimmed().toLongLong());
    } else {
        // Gives a mistaken close time to go through the event loop before the page is declared
        // still open.
        QTest::qWait(20);
        QVERIFY(!outcome->done);
        // The first failing field takes the focus, so the user can correct it at once.
        QCOMPARE(QApplication::focusWidget(), page->field(label)->lineEdit());
    }
}

// Editing must change the contents of a record but not which record it is: key and creation date
// are compared with the original, so the caller can replace the old entry instead of adding a
// second one.
void TestConnectionEditor::savedRecordIsTrimmedAndKeepsIdentity()
{
    App app;
    const ConnectionData original = makeRecord(QStringLiteral("Old"), 1234, QStringLiteral("pw"));
    auto *page = new PostgresConnectionPage(app.prefs, original);
    auto outcome = openPage(app.navigator(), page);
    setText(page, QStringLiteral("Connection Name"), QStringLiteral("  New name "));
    setText(page, QStringLiteral("Host"), QStringLiteral(" host.example  "));
    setText(page, QStringLiteral("Port"), QStringLiteral(" 6000 "));
    setText(page, QStringLiteral("Database Name"), QStringLiteral(" db "));
    setText(page, QStringLiteral("Username"), QStringLiteral(" u "));
    // Only the outer blanks go: " p w " is saved as "p w", with the one in the middle kept.
    setText(page, QStringLiteral("Password"), QStringLiteral(" p w "));
    // Enter in a text field saves as the button does, and here it is pressed in a field that is
    // neither the first nor the last.
    QTest::keyClick(page->field(QStringLiteral("Username"))->lineEdit(), Qt::Key_Enter);
    QTRY_VERIFY(outcome->done);
    QVERIFY(outcome->result && outcome->result->canConvert<ConnectionData>());
    const ConnectionData saved = outcome->result->value<ConnectionData>();
    QCOMPARE(saved.key, original.key);
    QCOMPARE(saved.createdDate, original.createdDate);
    QCOMPARE(saved.name, QStringLiteral("New name"));
    QCOMPARE(saved.host, QStringLiteral("host.example"));
    QCOMPARE(saved.port, qint64(6000));
    QCOMPARE(saved.database, QStringLiteral("db"));
    QCOMPARE(saved.username, QStringLiteral("u"));
    // The record carries the password in encoded form, so it has to be decoded before it can be
    // compared with what was typed.
    QCOMPARE(Utils::xorDecrypt(saved.password), QStringLiteral("p w"));
    QVERIFY(saved.savePassword);
    QVERIFY(!saved.sshTunnel);
}

// Goes to the tunnel editor three times from the same page: first with an empty form, which is
// turned away, then leaving by Escape, which must change nothing, and last saving, after which the
// tunnel has to be part of the saved connection.
void TestConnectionEditor::tunnelEditorRoundTrip()
{
    App app;
    auto *page = new PostgresConnectionPage(app.prefs);
    auto outcome = openPage(app.navigator(), page);
    QTest::mouseClick(page->advancedHeader(), Qt::LeftButton);
    // The label is looked up once and read again after each visit, so the page has to update this
    // label in place; replacing it would leave the pointer dangling.
    auto *subtitle = page->tunnelCard()->findChild<QLabel *>(QStringLiteral("tunnelSubtitle"));

    // An invalid form shows its messages and opens nothing.
    QTest::mouseClick(page->tunnelCard(), Qt::LeftButton);
    QCOMPARE(errorOf(page, QStringLiteral("Host")), QStringLiteral("Please enter a host"));
    QTest::qWait(20);
    QCOMPARE(app.top(), page);

    fillValid(page);
    QTest::mouseClick(page->tunnelCard(), Qt::LeftButton);
    SSHTunnelPage *tunnelPage = nullptr;
    // The assignment is inside the condition on purpose: it is tried again until the top page is
    // an SSHTunnelPage, and the cast gives null until then. The outer parentheses keep it a single
    // macro argument used as a truth value.
    QTRY_VERIFY((tunnelPage = qobject_cast<SSHTunnelPage *>(app.top())));
    QTest::keyClick(tunnelPage->field(QStringLiteral("SSH Host"))->lineEdit(), Qt::Key_Escape);
    QTRY_COMPARE(app.top(), page);
    QCOMPARE(subtitle->text(), QStringLiteral("Not Configured"));

    QTest::mouseClick(page->tunnelCard(), Qt::LeftButton);
    // The pointer is fetched again, because the tunnel page of the first visit has been closed and
    // must not be used any more.
    QTRY_VERIFY((tunnelPage = qobject_cast<SSHTunnelPage *>(app.top())));
    QTest::keyClicks(tunnelPage->field(QStringLiteral("SSH Host"))->lineEdit(), QStringLiteral("jump"));
    QTest::keyClicks(tunnelPage->field(QStringLiteral("SSH Username"))->lineEdit(), QStringLiteral("me"));
    QTest::keyClicks(tunnelPage->field(QStringLiteral("SSH Password"))->lineEdit(), QStringLiteral("tunnel pw"));
    QTest::mouseClick(tunnelPage->saveButton(), Qt::LeftButton);
    QTRY_COMPARE(app.top(), page);
    QTRY_COMPARE(subtitle->text(), QStringLiteral("Configured"));
    // Read without retrying, so the message has to be up by the time the subtitle has changed.
    QCOMPARE(messageBarText(page), QStringLiteral("SSH Tunnel configuration saved"));
    QCOMPARE(MessageBar::current(page)->kind(), MessageBar::Kind::Success);

    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    QTRY_VERIFY(outcome->done);
    const ConnectionData saved = outcome->result->value<ConnectionData>();
    QVERIFY(saved.sshTunnel);
    QCOMPARE(saved.sshTunnel->sshHost, QStringLiteral("jump"));
    // No SSH port was typed, so 22 shows that the tunnel form's own default reaches the saved
    // record.
    QCOMPARE(saved.sshTunnel->sshPort, qint64(22));
    QCOMPARE(Utils::xorDecrypt(saved.sshTunnel->sshPassword), QStringLiteral("tunnel pw"));
}

// The server's host and password come from the environment the fixture sets up. Each row says
// whether to go through the tunnel and whether the test should succeed; the row with blanks around
// the host must connect all the same.
void TestConnectionEditor::connectionTest_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("tunnel");
    QTest::addColumn<bool>("success");
    const QString host = testsupport::env("QUARROW_TEST_PG_HOST");
    const QString password = testsupport::env("QUARROW_TEST_PG_PASSWORD");
    QTest::newRow("direct") << host << password << false << true;
    QTest::newRow("direct-typed-with-spaces") << (QStringLiteral(" ") + host + QStringLiteral(" ")) << password << false
                                              << true;
    QTest::newRow("wrong-password") << host << QStringLiteral("not the password") << false << false;
    QTest::newRow("through-ssh-tunnel") << host << password << true << true;
}

// Runs the Test Connection button from the click to the closing of its dialog, checking the state
// of the buttons before, during and after.
void TestConnectionEditor::connectionTest()
{
    QFETCH(QString, host);
    QFETCH(QString, password);
    QFETCH(bool, tunnel);
    QFETCH(bool, success);
    // A missing database server is a failure, so that a broken fixture can't pass unnoticed. A
    // missing SSH server only skips the tunnel row, with the reason the fixture gave.
    if (testsupport::env("QUARROW_TEST_PG_PORT").isEmpty())
        QFAIL("the postgres fixture did not publish its server");
    if (tunnel && !testsupport::env("QUARROW_TEST_SSH_SKIP").isEmpty())
        QSKIP(qPrintable(testsupport::env("QUARROW_TEST_SSH_SKIP")));

    App app;
    // The server is reached through a relay that holds it back until "Testing..." was seen: an
    // address needs no lookup, and a connect on a worker may otherwise end inside the click.
    pgfixture::HeldRelay relay;
    // The page is given the relay's port, not the server's, and the success message is expected to
    // name that port too.
    const QString port = QString::number(relay.port());
    auto *page = new PostgresConnectionPage(app.prefs);
    auto outcome = openPage(app.navigator(), page);
    setText(page, QStringLiteral("Connection Name"), QStringLiteral("fixture"));
    setText(page, QStringLiteral("Host"), host);
    setText(page, QStringLiteral("Port"), port);
    setText(page, QStringLiteral("Database Name"), testsupport::env("QUARROW_TEST_PG_DATABASE"));
    setText(page, QStringLiteral("Username"), testsupport::env("QUARROW_TEST_PG_USER"));
    page->field(QStringLiteral("Password"))->lineEdit()->setText(password);
    // The switch starts on for a new connection, so one click turns it off.
    QTest::mouseClick(page->sslSwitch(), Qt::LeftButton); // the fixture's certificate names "localhost"
    QVERIFY(!page->sslSwitch()->isChecked());

    if (tunnel) {
        QTest::mouseClick(page->advancedHeader(), Qt::LeftButton);
        QTest::mouseClick(page->tunnelCard(), Qt::LeftButton);
        SSHTunnelPage *tunnelPage = nullptr;
        QTRY_VERIFY((tunnelPage = qobject_cast<SSHTunnelPage *>(app.top())));
        tunnelPage->field(QStringLiteral("SSH Host"))->setText(testsupport::env("QUARROW_TEST_SSH_HOST"));
        tunnelPage->field(QStringLiteral("SSH Port"))->setText(testsupport::env("QUARROW_TEST_SSH_PORT"));
        tunnelPage->field(QStringLiteral("SSH Username"))->setText(testsupport::env("QUARROW_TEST_SSH_USER"));
        tunnelPage->field(QStringLiteral("SSH Password"))->setText(testsupport::env("QUARROW_TEST_SSH_PASSWORD"));
        QTest::mouseClick(tunnelPage->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(page->tunnelCard()->findChild<QLabel *>(QStringLiteral("tunnelSubtitle"))->text(),
                     QStringLiteral("Configured"));
    }

    // The spy has to exist before the click, since it records only signals sent after it was made.
    QSignalSpy finished(page, &PostgresConnectionPage::testFinished);
    QTest::mouseClick(page->testButton(), Qt::LeftButton);
    // These checks are made straight after the click, without retrying, and hold only because the
    // relay has not let the server answer yet. They must stay ahead of release().
    QCOMPARE(page->testButton()->text(), QStringLiteral("Testing..."));
    QCOMPARE(page->testButton()->accessibleName(), QStringLiteral("Testing..."));
    QVERIFY(!page->testButton()->isEnabled());
    QVERIFY(!page->saveButton()->isEnabled());
    QVERIFY(page->field(QStringLiteral("Host"))->lineEdit()->isEnabled()); // fields stay usable
    relay.release();

    AlertDialog *dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = qobject_cast<AlertDialog *>(QApplication::activeModalWidget())), 30000);
    // The signal is expected exactly once, and by the time the dialog is seen; its first argument
    // tells whether the connection worked.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toBool(), success);
    if (success) {
        QCOMPARE(dialog->title(), QStringLiteral("Success"));
        // The host is compared as it was typed: in the row with blanks around it, the message is
        // expected to show those blanks too.
        QCOMPARE(dialog->message(), QStringLiteral("Connection test successful!\nConnected to %1 on %2:%3")
                                        .arg(testsupport::env("QUARROW_TEST_PG_DATABASE"), host, port));
    } else {
        QCOMPARE(dialog->title(), QStringLiteral("Failed"));
        QCOMPARE(dialog->message(),
                 QStringLiteral("Failed to connect to the database.\nPlease check your connection details."));
    }
    QCOMPARE(page->testButton()->text(), QStringLiteral("Test Connection"));
    QVERIFY(page->testButton()->isEnabled());
    QVERIFY(page->saveButton()->isEnabled());
    // Only a test through the tunnel met the SSH server, and recorded its host key.
    QCOMPARE(app.prefs.containsKey(SSHPostgresConnector::knownHostKeysKey), tunnel);
    if (success) {
        pressAction(dialog, QStringLiteral("OK"));
    } else if (tunnel) {
        QTest::keyClick(dialog, Qt::Key_Escape); // closing it any other way works too
    } else {
        // A click on the window outside the dialog closes it: sent as the window system sends it.
        QWidget *window = page->window();
        const QPoint outside(4, window->height() - 4);
        // Makes sure that the point, 4 pixels in from the bottom left corner of the window, really
        // lies outside the dialog; otherwise the click would not test what it is meant to.
        QVERIFY(!QRect(dialog->mapToGlobal(QPoint(0, 0)), dialog->size()).contains(window->mapToGlobal(outside)));
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, outside);
    }
    QTRY_VERIFY(!QApplication::activeModalWidget());
    // Testing is not saving: whatever the outcome, the editor stays open once the dialog has gone.
    QVERIFY(!outcome->done);
}

// Starts a test, leaves the page by Escape while the relay still holds the server back, and only
// then lets the connection go on. Whatever comes of it must not bring up a dialog for a page that
// has closed.
void TestConnectionEditor::closingDuringATestShowsNothing()
{
    App app;
    auto *page = new PostgresConnectionPage(app.prefs);
    auto outcome = openPage(app.navigator(), page);
    fillValid(page);
    // Held back until the page has gone: the test is still running when it closes.
    pgfixture::HeldRelay relay;
    // Host and Port come after fillValid because they replace its placeholder values with the
    // relay's address.
    setText(page, QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
    setText(page, QStringLiteral("Port"), QString::number(relay.port()));
    QTest::mouseClick(page->testButton(), Qt::LeftButton);
    QCOMPARE(page->testButton()->text(), QStringLiteral("Testing..."));
    // The fields stay enabled during a test, so Escape can be sent to one of them and still closes
    // the page. The page must not be used after this point.
    QTest::keyClick(page->field(QStringLiteral("Host"))->lineEdit(), Qt::Key_Escape);
    QTRY_VERIFY(outcome->done);
    QVERIFY(!outcome->result);
    relay.release();
    // Three seconds for a late result to arrive and open something. The wait can't end early,
    // since what is expected is that nothing happens.
    QTest::qWait(3000);
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TestConnectionEditor)
#include "test_connection_editor.moc"
