// No Secret Service on the session bus: every keychain request fails, nothing falls back to
// the preference file, and the records are still stored (without passwords).

#include "await_task.h"
#include "keychain_support.h"
#include "log_capture.h"
#include "test_support.h"
#include "utils/store/credential_store.h"
#include "utils/functions.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"

#include <QFile>
#include <QTest>

using namespace quarrow;

// The tests share only the store registered by initTestCase. Those that need preferences build a
// backend on a temporary path of their own, so none relies on records left by another. Each checks
// two things separately: that the keychain part is reported as failed, and that the preference
// part was still carried out.
class TestKeychainUnavailable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void requestsFail();
    void storeKeepsTheRecordWithoutPasswords();
    void deleteAndClearStillEmptyTheList();
};

void TestKeychainUnavailable::initTestCase()
{
    // Registering needs no answer from the bus; the absence of the service shows only in the
    // result of each request.
    Services::registerCredentialStore(makeSystemCredentialStore(QStringLiteral("QuarrowUnavailable")));
}

void TestKeychainUnavailable::requestsFail()
{
    CredentialStore &store = Services::credentialStore();
    AWAIT(read, store.read(QStringLiteral("k/password")));
    // As with a locked keychain, a read that could not be made must differ from one that found
    // nothing.
    QCOMPARE(read.status, CredentialResult::Status::Failed);
    QVERIFY(!read.error.isEmpty());
    AWAIT(written, store.write(QStringLiteral("k/password"), QStringLiteral("x")));
    QCOMPARE(written.status, CredentialResult::Status::Failed);
    AWAIT(removed, store.remove(QStringLiteral("k/password")));
    QCOMPARE(removed.status, CredentialResult::Status::Failed);
}

void TestKeychainUnavailable::storeKeepsTheRecordWithoutPasswords()
{
    const QString path = testsupport::temporaryIniPath();
    SettingsPreferenceBackend backend(path);
    PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
    ConnectionData record;
    record.key = Utils::newKey();
    record.name = QStringLiteral("No keychain");
    // The record carries its passwords in scrambled form, so the checks on the file below look for
    // the clear text and for this form.
    record.password = Utils::xorEncrypt(QStringLiteral("would-be-lost"));
    record.sshTunnel = SSHTunnelData{};
    record.sshTunnel->sshPassword = Utils::xorEncrypt(QStringLiteral("ssh-would-be-lost"));
    record.createdDate = 7;

    // Must be in place before the store call, since the message counts below depend on what is
    // logged during it.
    LogCapture log;
    AWAIT(outcome, Utils::storeConnection(prefs, record));
    QVERIFY(outcome.stored);
    QVERIFY(!outcome.credentialsSaved);
    // ok() is false even though the record was stored: a lost password is enough to spoil the
    // whole outcome.
    QVERIFY(!outcome.ok());
    QVERIFY(!outcome.error.isEmpty());
    const QStringList utilsLog = log.messages(QStringLiteral("Utils"));
    QCOMPARE(utilsLog.size(), 1);
    // One refusal per store: neither the SSH password nor the put-back asks again.
    QCOMPARE(log.messages(QStringLiteral("KeychainCredentialStore")).size(), 1);
    QVERIFY2(utilsLog.first().contains(QLatin1String("were not saved in the keychain")), qPrintable(utilsLog.first()));
    QVERIFY(!log.messages(QStringLiteral("KeychainCredentialStore")).isEmpty());

    // Only the two passwords are dropped. The tunnel itself stays in the record, with an empty
    // password.
    ConnectionData expected = record;
    expected.password.clear();
    expected.sshTunnel->sshPassword.clear();
    QCOMPARE(prefs.getStringList(QStringLiteral("connection")), std::optional(QStringList{expected.toJson()}));
    // Reads the file itself and not through prefs, so a password left under some other key would
    // be found too.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    // Covers both clear passwords at once, because "ssh-would-be-lost" contains "would-be-lost".
    QVERIFY(!onDisk.contains("would-be-lost"));
    QVERIFY(!onDisk.contains(record.password.toUtf8()));
    QVERIFY(!onDisk.contains(record.sshTunnel->sshPassword.toUtf8()));

    // Drops the messages of the store call, so that the counts of 1 below belong to the restore
    // alone.
    log.clear();
    AWAIT(restored, Utils::restorePasswords(expected));
    QVERIFY(restored.record.password.isEmpty() && restored.record.sshTunnel->sshPassword.isEmpty());
    QVERIFY(restored.unread.password && restored.unread.sshPassword); // unknown, not "none"
    // The first refusal ends the reading: the SSH password is not asked for as well.
    QCOMPARE(log.messages(QStringLiteral("Utils")).size(), 1);
    QCOMPARE(log.messages(QStringLiteral("KeychainCredentialStore")).size(), 1);
}

void TestKeychainUnavailable::deleteAndClearStillEmptyTheList()
{
    SettingsPreferenceBackend backend(testsupport::temporaryIniPath());
    PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
    ConnectionData record;
    record.key = Utils::newKey();
    record.name = QStringLiteral("Gone");
    record.createdDate = 1;
    // The same record twice: deleting by key has to take out every match, not just the first.
    AWAIT(written, prefs.setStringList(QStringLiteral("connection"), {record.toJson(), record.toJson()}));
    QVERIFY(written);

    AWAIT(deleted, Utils::deleteItem(prefs, record.key));
    QVERIFY(deleted.deleted); // the record has left the list ...
    QVERIFY(!deleted.credentialsRemoved); // ... while the keychain part failed
    // The list is present and empty; a missing key would give an empty optional and fail the
    // comparison.
    QCOMPARE(prefs.getStringList(QStringLiteral("connection")), std::optional(QStringList()));

    // A setting unrelated to connections, as a witness that clearAll empties the preferences and
    // not only the record list.
    AWAIT(dark, prefs.setBool(QStringLiteral("appearanceDark"), true));
    QVERIFY(dark);
    AWAIT(cleared, Utils::clearAll(prefs));
    // False reports the keychain part. The next check shows that the preferences were cleared
    // regardless.
    QVERIFY(!cleared);
    QVERIFY(!prefs.containsKey(QStringLiteral("appearanceDark")));
}

int main(int argc, char **argv)
{
    return testsupport::runOnSessionBus<TestKeychainUnavailable>("QUARROW_TEST_NO_SECRETS_BUS", argc, argv);
}

#include "test_keychain_unavailable.moc"
