// A keychain whose collection is locked and cannot prompt: it answers reads with "not found"
// and deletes with success while keeping everything. The store must not believe either.

#include "await_task.h"
#include "keychain_support.h"
#include "test_support.h"
#include "utils/store/credential_store.h"
#include "utils/functions.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"

#include <QProcess>
#include <QTest>

using namespace quarrow;

namespace {

// Items of a service, locked or not, straight from the Secret Service (no unlocking).
int itemsOf(const QString &service)
{
    // SearchItems answers with two arrays of object paths, one for unlocked items and one for
    // locked ones. dbus-send prints "object path" once per entry, so counting those words in the
    // reply adds both arrays together, and no match gives 0.
    QProcess process;
    process.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                   QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                   QStringLiteral("org.freedesktop.Secret.Service.SearchItems"),
                   QStringLiteral("dict:string:string:server,") + service});
    // A query that fails or times out gives -1, which can equal neither an expected count nor a
    // real 0.
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return -1;
    return QString::fromUtf8(process.readAllStandardOutput()).count(QLatin1String("object path"));
}

} // namespace

// The tests share one service name and the store that initTestCase registers for it. No test may
// change the keychain: each is refused, so the single seeded item must still be there for the next
// one.
class TestKeychainLocked : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void readIsAFailureNotAbsence();
    void writesAndRemovalsFailAndKeepTheEntry();
    void storeReportsTheKeychainFailure();

private:
    QString m_service;
};

void TestKeychainLocked::initTestCase()
{
    m_service = testsupport::env("QUARROW_TEST_KEYRING_LOCKED_SERVICE");
    QVERIFY2(!m_service.isEmpty(), "the keyring fixture did not publish its locked keyring");
    // Proves the seeded item exists before any test runs. Without this, a later count of 1 could
    // not be read as "the entry survived".
    QCOMPARE(itemsOf(m_service), 1);
    Services::registerCredentialStore(makeSystemCredentialStore(m_service));
}

void TestKeychainLocked::readIsAFailureNotAbsence()
{
    AWAIT(read, Services::credentialStore().read(QStringLiteral("seeded/password")));
    // Failed, not an absence: a caller told that nothing is saved could treat the password as
    // gone.
    QCOMPARE(read.status, CredentialResult::Status::Failed);
    QVERIFY(!read.error.isEmpty());
    QVERIFY(read.secret.isEmpty());
}

void TestKeychainLocked::writesAndRemovalsFailAndKeepTheEntry()
{
    CredentialStore &store = Services::credentialStore();
    AWAIT(written, store.write(QStringLiteral("new/password"), QStringLiteral("x")));
    QCOMPARE(written.status, CredentialResult::Status::Failed);
    AWAIT(removed, store.remove(QStringLiteral("seeded/password")));
    QCOMPARE(removed.status, CredentialResult::Status::Failed);
    AWAIT(all, store.removeAll());
    QCOMPARE(all.status, CredentialResult::Status::Failed);
    // One item after three refused requests: 2 would mean that the new entry was written, 0 that a
    // removal went through.
    QCOMPARE(itemsOf(m_service), 1);
}

void TestKeychainLocked::storeReportsTheKeychainFailure()
{
    SettingsPreferenceBackend backend(testsupport::temporaryIniPath());
    PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
    ConnectionData record;
    // The same name as the first part of the seeded entry "seeded/password", so this record has a
    // password to lose.
    record.key = QStringLiteral("seeded");
    record.name = QStringLiteral("Seeded");
    record.savePassword = false; // asks for the saved password to go, which the lock prevents
    record.createdDate = 1;

    AWAIT(outcome, Utils::storeConnection(prefs, record));
    // The outcome keeps the two halves apart: the record reaches the preferences although the
    // keychain part failed, and the error text tells of the latter.
    QVERIFY(outcome.stored);
    QVERIFY(!outcome.credentialsSaved);
    QVERIFY(!outcome.error.isEmpty());
    QCOMPARE(Utils::readConnections(prefs), QList<ConnectionData>{record});
    QCOMPARE(itemsOf(m_service), 1);
}

int main(int argc, char **argv)
{
    return testsupport::runOnSessionBus<TestKeychainLocked>("QUARROW_TEST_KEYRING_LOCKED_BUS", argc, argv);
}

#include "test_keychain_locked.moc"
