// Saving a connection while no Secret Service answers: the record is stored without its
// password and the user is told so, never that all went well.

#include "connections_support.h"
#include "screen/postgres_connection_page.h"
#include "widgets/form_field.h"

#include <QLineEdit>
#include <QStandardPaths>
#include <QToolButton>

#include <cstdio>

using namespace quarrow;
using namespace conntest;

class TestConnectionsNoKeychain : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        Services::registerDefaults();
    }

    void savingTellsThatThePasswordWasNotKept()
    {
        App app;
        QTest::mouseClick(app.screen()->findChild<QToolButton *>(QStringLiteral("addButton")), Qt::LeftButton);
        auto *page = qobject_cast<PostgresConnectionPage *>(app.top());
        QVERIFY(page);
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
        QTRY_COMPARE(app.screen()->tiles().size(), 2);
        const QStringList stored = app.prefs.getStringList(QStringLiteral("connection")).value_or(QStringList());
        QCOMPARE(stored.size(), 1);
        const auto record = ConnectionData::fromJson(stored.first());
        QVERIFY(record);
        QCOMPARE(record->name, QStringLiteral("No keychain"));
        QCOMPARE(record->password, QString());
        QVERIFY(!stored.first().contains(QLatin1String("would-be-lost")));

        // A duplicate would start without the password nobody could read: none is made, and
        // the user is told why.
        QTest::qWait(10);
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
            SettingsPreferenceBackend backend(path);
            PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
            QVERIFY(*testsupport::runTask(prefs.setStringList(QStringLiteral("connection"), {record.toJson()})));
        }
        App app(path);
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
        QCOMPARE(app.prefs.getStringList(QStringLiteral("connection")), std::optional(QStringList()));
    }
};

int main(int argc, char **argv)
{
    // libsecret binds to the session bus once per process: choose one without secrets first.
    const QByteArray bus = qgetenv("QUARROW_TEST_NO_SECRETS_BUS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.isEmpty() ? QByteArray("disabled:") : bus);
    QApplication app(argc, argv);
    TestConnectionsNoKeychain test;
    const int result = QTest::qExec(&test, argc, argv);
    Services::registerCredentialStore(nullptr);
    return result;
}

#include "test_connections_no_keychain.moc"
