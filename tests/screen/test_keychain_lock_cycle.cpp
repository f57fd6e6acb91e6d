// A keychain that is locked while the application runs and unlocked later, as a screen lock
// does it: a password nobody could read is never replaced by an empty one, and an entry that
// could not be removed goes at the next chance. The keyring fixture's lockable keyring is
// this process's session bus; nothing else uses it.

#include "connections_support.h"
#include "await_task.h"
#include "screen/postgres_connection_page.h"

#include "utils/async/detached.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>

#include <csignal>
#include <sys/types.h>

#include "utils/store/keychain_credential_store.h"

using namespace quarrow;
using namespace conntest;

namespace {

bool setLocked(bool locked)
{
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(QStringLiteral(QUARROW_TEST_FIXTURES "/keyring-lock.py"),
                 {locked ? QStringLiteral("lock") : QStringLiteral("unlock")});
    return helper.waitForFinished(20000) && helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0;
}

// A preference file that already holds the record, stored as the application stores it.
QString fileWith(const ConnectionData &record)
{
    const QString path = testsupport::temporaryIniPath();
    SettingsPreferenceBackend backend(path);
    PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
    const auto outcome = testsupport::runTask(Utils::storeConnection(prefs, record));
    return outcome && outcome->ok() ? path : QString();
}

} // namespace

class TestKeychainLockCycle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        Services::registerDefaults();
    }
    void init()
    {
        m_service = QStringLiteral("QuarrowLockCycle-") + Utils::newKey();
        Services::registerCredentialStore(makeSystemCredentialStore(m_service));
        QVERIFY(setLocked(false));
    }
    void cleanup()
    {
        QVERIFY(setLocked(false));
        AWAIT(all, Services::credentialStore().removeAll());
        QVERIFY2(all.ok(), qPrintable(all.error));
    }

    void unreadPasswordSurvivesStoringAgain_data()
    {
        QTest::addColumn<QString>("typed"); // what the user typed while the keychain was locked
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing-typed") << QString() << QStringLiteral("kept-db");
        QTest::newRow("typed-anew") << QStringLiteral("new-db") << QStringLiteral("new-db");
    }

    void unreadPasswordSurvivesStoringAgain()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        SettingsPreferenceBackend backend(testsupport::temporaryIniPath());
        PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
        const ConnectionData record = makeRecord(QStringLiteral("Kept"), 1, QStringLiteral("kept-db"), true);
        AWAIT(first, Utils::storeConnection(prefs, record));
        QVERIFY2(first.ok(), qPrintable(first.error));

        QVERIFY(setLocked(true));
        AWAIT(restored, Utils::restorePasswords(Utils::readConnections(prefs).value(0)));
        QVERIFY(restored.unread.password && restored.unread.sshPassword);
        QVERIFY(restored.record.password.isEmpty());
        QVERIFY(setLocked(false));

        ConnectionData edited = restored.record;
        edited.name = QStringLiteral("Kept, renamed");
        edited.password = Utils::xorEncrypt(typed);
        AWAIT(again, Utils::storeConnection(prefs, edited, restored.unread));
        QVERIFY2(again.ok(), qPrintable(again.error));
        QCOMPARE(keychainSecret(m_service, record.key + QStringLiteral("/password")), std::optional(expected));
        QCOMPARE(keychainSecret(m_service, record.key + QStringLiteral("/sshPassword")),
                 std::optional(QStringLiteral("ssh secret")));
        QCOMPARE(Utils::readConnections(prefs).value(0).name, QStringLiteral("Kept, renamed"));
    }

    // Selected while unlocked, deleted while locked: deleted all the same, the entries go once
    // the keychain answers again.
    void deletionWhileLockedIsFinishedLater()
    {
        const ConnectionData record = makeRecord(QStringLiteral("Doomed"), 5, QStringLiteral("doomed-db"));
        const QString path = fileWith(record);
        QVERIFY(!path.isEmpty());
        App app(path);
        auto building = app.screen()->selectConnection(app.screen()->tile(record.key)->record(), ConnectionKind::Saved);
        QVERIFY(testsupport::runVoidTask(std::move(building)));
        QCOMPARE(app.target().selected(), std::optional(record.key));

        QVERIFY(setLocked(true));
        QTest::mouseClick(app.screen()->tile(record.key)->actionButton(QStringLiteral("Delete")), Qt::LeftButton);
        AlertDialog *dialog = waitForDialog();
        QVERIFY(dialog);
        pressAction(dialog, QStringLiteral("Delete"));
        QTRY_COMPARE_WITH_TIMEOUT(messageBarText(app.root), QStringLiteral("Password could not be removed from the system keychain"),
                                  20000);
        QTRY_VERIFY(!app.target().selected());
        QVERIFY(!app.target().connector());
        QTRY_VERIFY(!app.screen()->tile(record.key));
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(Utils::readConnections(app.prefs), QList<ConnectionData>());
        auto *keychain = dynamic_cast<KeychainCredentialStore *>(&Services::credentialStore());
        QVERIFY(keychain);
        QVERIFY(keychain->pendingRemovals().contains(record.key + QStringLiteral("/password")));

        QVERIFY(setLocked(false));
        QCOMPARE(keychainSecret(m_service, record.key + QStringLiteral("/password")), std::optional(QStringLiteral("doomed-db")));
        AWAIT(unrelated, Services::credentialStore().read(QStringLiteral("someone/password")));
        QCOMPARE(unrelated.status, CredentialResult::Status::NotFound);
        QCOMPARE(keychainSecret(m_service, record.key + QStringLiteral("/password")), std::nullopt);
        QCOMPARE(keychain->pendingRemovals(), QStringList());
    }

    // Locked: the tap asks for the password instead of trying an empty one, and a cancel
    // selects nothing.
    void lockedSelectionAsksAndSelectsNothingOnCancel()
    {
        const ConnectionData record = makeRecord(QStringLiteral("Locked"), 5, QStringLiteral("locked-db"));
        const QString path = fileWith(record);
        QVERIFY(!path.isEmpty());
        App app(path);
        QVERIFY(setLocked(true));
        // As the tile holds it: stored without its password.
        QTest::mouseClick(app.screen()->tile(record.key), Qt::LeftButton);
        AlertDialog *dialog = waitForDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), QStringLiteral("Enter Password"));
        pressAction(dialog, QStringLiteral("Cancel"));
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QVERIFY(!app.target().selected());
        QVERIFY(!app.target().connector());

        // Editing tells and opens the editor without a password to show.
        QTest::mouseClick(app.screen()->tile(record.key)->actionButton(QStringLiteral("Edit")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(messageBarText(app.root), QStringLiteral("Password could not be read from the system keychain"),
                                  20000);
        QTRY_VERIFY(qobject_cast<PostgresConnectionPage *>(app.top()));
        auto *page = qobject_cast<PostgresConnectionPage *>(app.top());
        QCOMPARE(page->field(QStringLiteral("Password"))->lineEdit()->text(), QString());
    }

    // A keychain that does not answer (its daemon stopped, as behind an unanswered prompt): the
    // window says so over any tab and stays usable, and the record is stored once it answers.
    void heldKeychainIsToldAndTheStoreFinishes()
    {
        App app;
        const ConnectionData stored = makeRecord(QStringLiteral("Earlier"), 1, QStringLiteral("earlier-db"));
        AWAIT(first, Utils::storeConnection(app.prefs, stored));
        QVERIFY(first.ok());
        auto *notice = app.home()->findChild<QLabel *>(QStringLiteral("keychainWaiting"));
        QVERIFY(notice);
        QVERIFY(!notice->isVisible());

        const auto daemon = pid_t(testsupport::lockableKeyringDaemon());
        QVERIFY(daemon > 0);
        QCOMPARE(::kill(daemon, SIGSTOP), 0);
        auto resume = qScopeGuard([daemon] { ::kill(daemon, SIGCONT); });
        const ConnectionData record = makeRecord(QStringLiteral("Held"), 2, QStringLiteral("held-db"));
        auto storing = std::make_shared<std::optional<Utils::StoreOutcome>>();
        startDetached([](ConnectionData r, PreferenceStore *prefs, auto out) -> QCoro::Task<void> {
            *out = co_await Utils::storeConnection(*prefs, r);
        }(record, &app.prefs, storing));
        QTRY_VERIFY(notice->isVisible());
        QCOMPARE(notice->text(), QStringLiteral("Waiting for the system keychain…"));
        QCOMPARE(PendingStores::instance().count(), 1);
        // The window answers meanwhile: another tab opens, and the notice stays over it.
        QTest::mouseClick(app.home()->tabButton(3), Qt::LeftButton);
        QCOMPARE(app.home()->currentIndex(), 3);
        QVERIFY(notice->isVisible());
        QVERIFY(!storing->has_value());

        resume.dismiss();
        ::kill(daemon, SIGCONT);
        QTRY_VERIFY_WITH_TIMEOUT(storing->has_value(), 20000);
        QVERIFY2((*storing)->ok(), qPrintable((*storing)->error));
        QTRY_VERIFY(!notice->isVisible());
        QCOMPARE(PendingStores::instance().count(), 0);
        QCOMPARE(Utils::readConnections(app.prefs).size(), 2);
        QCOMPARE(keychainSecret(m_service, record.key + QStringLiteral("/password")), std::optional(QStringLiteral("held-db")));
    }

private:
    QString m_service;
};

int main(int argc, char **argv)
{
    const QByteArray bus = qgetenv("QUARROW_TEST_KEYRING_LOCKABLE_BUS");
    if (bus.isEmpty()) {
        std::fprintf(stderr, "QUARROW_TEST_KEYRING_LOCKABLE_BUS is not set: the keyring fixture did not run\n");
        return 1;
    }
    // libsecret binds to the session bus once per process: choose it first.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    QApplication app(argc, argv);
    TestKeychainLockCycle test;
    const int result = QTest::qExec(&test, argc, argv);
    Services::registerCredentialStore(nullptr);
    return result;
}

#include "test_keychain_lock_cycle.moc"
