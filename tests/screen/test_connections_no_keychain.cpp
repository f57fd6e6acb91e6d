// No Secret Service answers: a saved connection is stored without its password and the user
// is told so, never that all went well; selecting it asks for the password, once per run.

#include "connections_support.h"
#include "screen/postgres_connection_page.h"
#include "utils/store/session_secrets.h"
#include "widgets/form_field.h"
#include "log_capture.h"

#include <QLineEdit>
#include <QStandardPaths>
#include <QToolButton>

#include <cstdio>

using namespace quarrow;
using namespace conntest;

// These tests keep the default credential store, and main points it at a session bus where it
// can't work, so each read, write or removal of a password fails. They save, duplicate, delete and
// select connections through the real screen, then compare three places: the message shown to the
// user, the stored "connection" list, and SessionSecrets, which holds typed passwords for the
// length of the run. SessionSecrets outlives a single App, so a test that fills it has to clear it
// again.
class TestConnectionsNoKeychain : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        Services::registerDefaults();
    }

    // Adds a connection by keyboard and checks that the record is kept without its password, with
    // a warning instead of a success message. It then tries to duplicate that record.
    void savingTellsThatThePasswordWasNotKept()
    {
        App app;
        QTest::mouseClick(app.screen()->findChild<QToolButton *>(QStringLiteral("addButton")), Qt::LeftButton);
        auto *page = qobject_cast<PostgresConnectionPage *>(app.top());
        QVERIFY(page);
        // Port is left out because a new page already holds one, and keyClicks would add to that
        // text instead of replacing it.
        const QList<QPair<QString, QString>> values{
            {QStringLiteral("Connection Name"), QStringLiteral("No keychain")},
            {QStringLiteral("Host"), QStringLiteral("db.example")},
            {QStringLiteral("Database Name"), QStringLiteral("db")},
            {QStringLiteral("Username"), QStringLiteral("u")},
            {QStringLiteral("Password"), QStringLiteral("would-be-lost")},
        };
        for (const auto &[label, text] : values)
            QTest::keyClicks(page->field(label)->lineEdit(), text);
        QTest::keyClick(page->field(QStringLiteral("Password"))->lineEdit(), Qt::Key_Return);

        QTRY_COMPARE_WITH_TIMEOUT(messageBarText(app.root), QStringLiteral("Password could not be saved to the system keychain"),
                                  20000);
        QCOMPARE(MessageBar::current(app.root)->kind(), MessageBar::Kind::Warning);
        // One of the two tiles is there without any saved record, which is why the stored list
        // checked next has a single entry.
        QTRY_COMPARE(app.screen()->tiles().size(), 2);
        const QStringList stored = app.prefs.getStringList(QStringLiteral("connection")).value_or(QStringList());
        QCOMPARE(stored.size(), 1);
        const auto record = ConnectionData::fromJson(stored.first());
        QVERIFY(record);
        QCOMPARE(record->name, QStringLiteral("No keychain"));
        QCOMPARE(record->password, QString());
        // The raw text is searched as well, so the password can't have slipped into some other
        // part of the stored record.
        QVERIFY(!stored.first().contains(QLatin1String("would-be-lost")));

        // A duplicate would start without the password nobody could read: none is made, and
        // the user is told why.
        QTest::qWait(10);
        // The old warning is hidden first, so that the next message can only come from the
        // duplicate.
        MessageBar::current(app.root)->hide();
        QTest::mouseClick(app.screen()->tile(record->key)->actionButton(QStringLiteral("Duplicate")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(messageBarText(app.root), QStringLiteral("Password could not be read from the system keychain"),
                                  20000);
        QCOMPARE(app.screen()->tiles().size(), 2);
        QCOMPARE(app.prefs.getStringList(QStringLiteral("connection")).value_or(QStringList()).size(), 1);
    }

    // The record leaves the list: that is the deletion, even though its keychain entries could
    // not be removed, which is told apart.
    void deletingWithoutKeychainStillDeletes()
    {
        const QString path = testsupport::temporaryIniPath();
        ConnectionData record = makeRecord(QStringLiteral("Unsaved password"), 3);
        record.savePassword = false; // nothing to read from the keychain: it can be selected
        {
            // Writes the record before the App exists. The inner block closes this backend before
            // App opens the same file, and the prefix has to be the one App reads with, or the
            // list would look empty.
            SettingsPreferenceBackend backend(path);
            PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
            QVERIFY(*testsupport::runTask(prefs.setStringList(QStringLiteral("connection"), {record.toJson()})));
        }
        App app(path);
        // Selected first so that the deletion has something to undo: afterwards both the selection
        // and the connector must be gone.
        auto selecting = app.screen()->selectConnection(record, ConnectionKind::Saved);
        QVERIFY(testsupport::runVoidTask(std::move(selecting)));
        QCOMPARE(app.target().selected(), std::optional(record.key));

        QTest::mouseClick(app.screen()->tile(record.key)->actionButton(QStringLiteral("Delete")), Qt::LeftButton);
        AlertDialog *dialog = waitForDialog();
        QVERIFY(dialog);
        pressAction(dialog, QStringLiteral("Delete"));
        QTRY_COMPARE_WITH_TIMEOUT(messageBarText(app.root),
                                  QStringLiteral("Password could not be removed from the system keychain"), 20000);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QTRY_VERIFY(!app.target().selected());
        QVERIFY(!app.target().connector());
        QTRY_COMPARE(app.screen()->tiles().size(), 1);
        // The list is still stored, only empty; a missing key would give no value and fail the
        // comparison.
        QCOMPARE(app.prefs.getStringList(QStringLiteral("connection")), std::optional(QStringList()));
    }

    // The password nobody can read is asked for instead of refusing the connection; what is
    // typed is kept for the run, so a second tap asks neither the user nor the keychain.
    void selectingAsksForTheUnreadablePassword_data()
    {
        // The action is the dialog button to press, and selected tells whether the connection
        // should end up chosen after it.
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("selected");
        QTest::newRow("typed") << QStringLiteral("Connect") << true;
        QTest::newRow("cancelled") << QStringLiteral("Cancel") << false;
    }

    void selectingAsksForTheUnreadablePassword()
    {
        QFETCH(QString, action);
        QFETCH(bool, selected);
        const QString path = testsupport::temporaryIniPath();
        const ConnectionData record = makeRecord(QStringLiteral("Asks"), 4);
        {
            SettingsPreferenceBackend backend(path);
            PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
            QVERIFY(*testsupport::runTask(prefs.setStringList(QStringLiteral("connection"), {record.toJson()})));
        }
        App app(path);
        QTest::mouseClick(app.screen()->tile(record.key), Qt::LeftButton);
        AlertDialog *dialog = waitForDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), QStringLiteral("Enter Password"));
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("secretField"));
        QVERIFY(field);
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        // Typed in both rows, so that the cancelled one also shows that text already entered is
        // thrown away.
        QTest::keyClicks(field, QStringLiteral("typed-now"));
        pressAction(dialog, action);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QTRY_COMPARE(app.target().selected().has_value(), selected);
        QCOMPARE(bool(app.target().connector()), selected);
        QCOMPARE(SessionSecrets::get(record.key, SecretField::Password),
                 selected ? std::optional(QStringLiteral("typed-now")) : std::nullopt);
        if (!selected)
            return;
        // The typed password is for this run only, so the stored record must not contain it.
        QVERIFY(!app.prefs.getStringList(QStringLiteral("connection"))->first().contains(QLatin1String("typed-now")));

        // Selecting the connection that is already selected clears the selection, which is needed
        // before it can be chosen afresh.
        auto clearing = app.screen()->selectConnection(record, ConnectionKind::Saved);
        QVERIFY(testsupport::runVoidTask(std::move(clearing)));
        QVERIFY(!app.target().selected());
        // Created after the clearing, so it catches only what the second selection logs. An empty
        // list for the credential store means that it was not asked again.
        LogCapture log;
        auto again = app.screen()->selectConnection(record, ConnectionKind::Saved);
        QVERIFY(testsupport::runVoidTask(std::move(again), std::chrono::seconds(10)));
        QCOMPARE(app.target().selected(), std::optional(record.key));
        QCOMPARE(log.messages(QStringLiteral("KeychainCredentialStore")), QStringList());
        // Removes the typed password, which would otherwise outlive this row; the cancelled row
        // expects none to be held.
        SessionSecrets::forget(record.key);
    }
};

// Written out instead of using QTEST_MAIN because the bus address must be set before QApplication
// or any test can touch the session bus. With no bus given, the address is one that leads nowhere.
int main(int argc, char **argv)
{
    // libsecret binds to the session bus once per process: choose one without secrets first.
    const QByteArray bus = qgetenv("QUARROW_TEST_NO_SECRETS_BUS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.isEmpty() ? QByteArray("disabled:") : bus);
    QApplication app(argc, argv);
    TestConnectionsNoKeychain test;
    const int result = QTest::qExec(&test, argc, argv);
    // Lets go of the credential store while the QApplication still exists, instead of leaving it
    // to the end of the process.
    Services::registerCredentialStore(nullptr);
    return result;
}

#include "test_connections_no_keychain.moc"
