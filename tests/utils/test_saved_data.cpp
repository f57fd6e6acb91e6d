// The saved-data operations against a real preference file and a real Secret Service
// (gnome-keyring from the keyring fixture).

#include "await_task.h"
#include "keychain_support.h"
#include "log_capture.h"
#include "own_home.h"
#include "test_support.h"
#include "utils/constants.h"
#include "utils/store/credential_store.h"
#include "utils/functions.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "utils/store/records.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QDir>
#include <QDirIterator>
#include <QUuid>

#include <memory>
#include <vector>

using namespace quarrow;
using testsupport::keychainSecret;
using testsupport::runSecretTool;

Q_DECLARE_METATYPE(quarrow::ConnectionData)

namespace quarrow {
// QCOMPARE finds this overload by argument-dependent lookup, so it has to be in the namespace of
// ConnectionData. QTest releases the text with delete[], which matches the allocation by qstrdup.
char *toString(const ConnectionData &record) { return qstrdup(record.toJson().toUtf8().constData()); }
} // namespace quarrow

namespace {

// Put before every key this store writes. It separates the store's keys from others in the same
// file, which is what clearAllRemovesEverything relies on.
const QString prefix = QStringLiteral("quarrowv1_");

// A preference file and the store opened on it, as the application opens it at start-up.
struct Preferences {
    explicit Preferences(QString iniPath)
        : path(std::move(iniPath)), backend(path), store(backend, prefix)
    {
    }
    // Members are initialised in this order whatever the constructor's list says: the backend
    // needs the path and the store needs the backend. Destruction runs the other way, so the store
    // goes before its backend.
    QString path;
    SettingsPreferenceBackend backend;
    PreferenceStore store;
};

// Entry names ("user" attributes) that the Secret Service holds under a service.
QStringList keychainEntries(const QString &service)
{
    const QString out = runSecretTool({QStringLiteral("search"), QStringLiteral("--all"),
                                       QStringLiteral("server"), service});
    QStringList names;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        // The marker "attribute.user = " is 17 characters long, so mid(17) leaves the bare name:
        // "attribute.user = k1/password" becomes "k1/password". Other attributes and the secret
        // lines are passed over.
        if (line.startsWith(QLatin1String("attribute.user = ")))
            names.append(line.mid(17));
    }
    // Sorted, so that the comparisons do not depend on the order in which the service lists its
    // entries.
    names.sort();
    return names;
}

// No sshPassword means a record without a tunnel, while an empty one means a tunnel without a
// password. The two cases are stored differently, so callers must choose between std::nullopt and
// QString().
ConnectionData makeRecord(const QString &name, const QString &password, std::optional<QString> sshPassword = {})
{
    ConnectionData r;
    // A new key for each record keeps its keychain entries, named key + "/password" and so on,
    // apart from those of other records.
    r.key = Utils::newKey();
    r.name = name;
    r.host = QStringLiteral("db.internal");
    r.port = 5433;
    r.database = QStringLiteral("app");
    r.username = QStringLiteral("viewer");
    // A record in memory carries its passwords in scrambled form, whereas the keychain holds them
    // in clear. Comparisons with keychain entries therefore use the plain text and comparisons of
    // records the scrambled one.
    r.password = Utils::xorEncrypt(password);
    // An empty password also turns savePassword off, so a record made without a password equals
    // its own withoutPasswords() form if it has no tunnel password either.
    r.savePassword = !password.isEmpty();
    r.createdDate = Utils::nowMilliseconds();
    if (sshPassword) {
        SSHTunnelData t;
        t.key = Utils::newKey();
        t.sshHost = QStringLiteral("jump.internal");
        t.sshUsername = QStringLiteral("tunnel");
        t.sshPassword = Utils::xorEncrypt(*sshPassword);
        r.sshTunnel = t;
    }
    return r;
}

// The form in which the system stores a record: passwords emptied.
ConnectionData withoutPasswords(ConnectionData r)
{
    // Only the two passwords are emptied; savePassword and the rest of the tunnel stay. A key
    // passphrase is not touched here, and the one test that sets it checks its absence separately.
    r.password.clear();
    if (r.sshTunnel)
        r.sshTunnel->sshPassword.clear();
    return r;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, the same as a file without content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList stored(const PreferenceStore &store, const char *key)
{
    // The marker makes a missing key differ from a key holding an empty list. A removal from an
    // absent list is expected to leave an empty list behind, and the two would otherwise compare
    // equal.
    return store.getStringList(QLatin1String(key)).value_or(QStringList{QStringLiteral("<absent>")});
}

// The names are taken by value because a coroutine may run on after its caller's expression has
// ended; the copy lives in the coroutine's frame. The store is only pointed to and must outlive
// the task.
QCoro::Task<QList<CredentialResult>> writeAllAtOnce(CredentialStore *store, QStringList names)
{
    // Every write starts before the first one has finished.
    std::vector<QCoro::Task<CredentialResult>> pending;
    // A QCoro task starts running when it is called, not when it is awaited, so this loop sets all
    // writes going. Awaiting inside it would run them one after another and test nothing about
    // queueing.
    for (const QString &name : names)
        pending.push_back(store->write(name, QStringLiteral("secret of ") + name));
    QList<CredentialResult> results;
    // Awaited in the order of the names, so result i belongs to name i whichever write finished
    // first.
    for (auto &task : pending)
        results.append(co_await std::move(task));
    co_return results;
}

} // namespace

// Each test opens its own store through openPreferences, acts through Utils or a credential store,
// and then looks at the outcome from outside: in the file, in the Secret Service, or through a
// second store opened on the same file. A slot whose name ends in _data supplies the rows of the
// slot it is named after.
class TestSavedData : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void storeKeepsPasswordsInTheKeychain_data();
    void storeKeepsPasswordsInTheKeychain();
    void keyPassphraseLivesOnlyInTheKeychain();
    void storeReplacesByKeyAtTheEnd();
    void storeRemovesPasswordsNoLongerSaved();
    void storeRefusesTheDemoRecord();
    void olderScrambledFormIsMigrated();
    void restoreWithoutEntriesLeavesPasswordsEmpty();
    void invalidEntries_data();
    void invalidEntries();
    void deleteItem_data();
    void deleteItem();
    void deleteItemRemovesPasswordsButNotFavourites();
    void favourites();
    void clearAllRemovesEverything();
    void credentialIndexSurvivesRestart();
    void credentialOperationsQueue();
    void failedPreferenceWriteChangesNothing_data();
    void failedPreferenceWriteChangesNothing();

private:
    // Each call builds a new backend and store on the same path, so a second call stands for a
    // restart of the application: nothing carries over from the first store object.
    std::unique_ptr<Preferences> openPreferences() { return std::make_unique<Preferences>(m_iniPath); }

    // The Utils calls are given no service name, yet the tests look for their entries under
    // m_service. The service therefore has to be open before a test body runs, which init() sees
    // to.
    testsupport::OwnKeychainService m_keychain;
    QString m_service;
    QString m_iniPath;
};

void TestSavedData::initTestCase()
{
    // Sends the standard writable locations to Qt's test directories, so that code asking for them
    // does not reach the user's own settings.
    QStandardPaths::setTestModeEnabled(true);
    // A failure here ends the whole run with one clear message instead of one keychain error for
    // each test.
    QVERIFY2(testsupport::OwnKeychainService::fixtureRan(), "the keyring fixture did not publish its Secret Service");
}

void TestSavedData::init()
{
    // Each test function has its own keychain service and preference file.
    m_service = m_keychain.open();
    // init() runs before each data row too, so rows cannot see one another's records.
    m_iniPath = testsupport::temporaryIniPath();
}

void TestSavedData::cleanup()
{
    const QString error = m_keychain.close();
    // cleanup() also runs after a failed test. An error on closing the service counts as a failure
    // of the test that left it so.
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestSavedData::storeKeepsPasswordsInTheKeychain_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("tunnel");
    QTest::addColumn<QString>("sshPassword");
    // The rows cover the combinations of the two passwords: database only, both, and SSH only. The
    // odd names carry characters that mean something in JSON or in an INI file, such as quotes,
    // commas, semicolons, brackets, a backslash and a tab, and must come back unchanged.
    QTest::newRow("direct") << QStringLiteral("Orders") << QStringLiteral("pw-direct") << false << QString();
    QTest::newRow("tunnel-non-ascii") << QStringLiteral("Café ☕ \"east\", ;=[x]") << QStringLiteral("db pässwörd")
                                      << true << QStringLiteral("ssh-🔑-key");
    QTest::newRow("tunnel-only-ssh-password") << QStringLiteral("back\\slash\ttab") << QString() << true
                                              << QStringLiteral("only-ssh");
}

void TestSavedData::storeKeepsPasswordsInTheKeychain()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(bool, tunnel);
    QFETCH(QString, sshPassword);
    const ConnectionData record = makeRecord(name, password,
                                             tunnel ? std::optional<QString>(sshPassword) : std::nullopt);
    {
        // The inner block destroys the store before the file is read, so the checks below see what
        // reached the disk.
        auto prefs = openPreferences();
        AWAIT(outcome, Utils::storeConnection(prefs->store, record));
        QVERIFY2(outcome.ok(), qPrintable(outcome.error));
        QCOMPARE(stored(prefs->store, Utils::connectionKey), QStringList{withoutPasswords(record).toJson()});
    }

    QFile file(m_iniPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    // Shows that the file really contains this record. The negative checks that follow would also
    // hold for an empty file.
    QVERIFY(onDisk.contains(record.key.toUtf8()));
    for (const QString &clear : {password, sshPassword}) {
        if (clear.isEmpty())
            continue;
        // Looks for the first six UTF-16 units of the secret, which also catches a shortened copy:
        // "pw-direct" is searched for as "pw-dir". In "ssh-🔑-key" the key sign takes two units, so
        // the cut falls just after it and does not split it.
        QVERIFY(!onDisk.contains(clear.left(2).toUtf8() + clear.mid(2, 4).toUtf8()));
        // The scrambled form must be absent as well, since xorDecrypt turns it back into the
        // password.
        QVERIFY(!onDisk.contains(Utils::xorEncrypt(clear).toUtf8()));
    }

    // The secrets are in the Secret Service, in clear, under the documented names.
    QCOMPARE(keychainSecret(m_service, record.key + QStringLiteral("/password")),
             password.isEmpty() ? std::nullopt : std::optional<QString>(password));
    // An empty password must have no entry at all, not an entry with empty text. The row
    // tunnel-only-ssh-password thus has /sshPassword but no /password, and the row direct has it
    // the other way round.
    QCOMPARE(keychainSecret(m_service, record.key + QStringLiteral("/sshPassword")),
             sshPassword.isEmpty() ? std::nullopt : std::optional<QString>(sshPassword));

    // After a restart the record comes back with its passwords.
    auto reopened = openPreferences();
    const QList<ConnectionData> records = Utils::readConnections(reopened->store);
    QCOMPARE(records.size(), 1);
    // Reading the list alone never fills in passwords. That is a separate, asynchronous step,
    // because it has to ask the Secret Service.
    QCOMPARE(records.first(), withoutPasswords(record));
    AWAIT(restoredOutcome, Utils::restorePasswords(records.first()));
    QVERIFY2(restoredOutcome.ok(), qPrintable(restoredOutcome.error));
    const ConnectionData restored = restoredOutcome.record;
    // The restored passwords are scrambled again from the keychain's clear text. The records are
    // equal only because the same text gives the same scrambled form each time.
    QCOMPARE(restored, record);
    QCOMPARE(Utils::xorDecrypt(restored.password), password);
    // Without a tunnel the optional is empty and must not be dereferenced.
    if (tunnel)
        QCOMPARE(Utils::xorDecrypt(restored.sshTunnel->sshPassword), sshPassword);
}

void TestSavedData::keyPassphraseLivesOnlyInTheKeychain()
{
    const QString passphrase = QStringLiteral("key phrase ünique-7f3a");
    // The record has all three secrets, so the passphrase must get an entry of its own beside the
    // two passwords.
    ConnectionData record = makeRecord(QStringLiteral("By key"), QStringLiteral("db-pw"), QStringLiteral("ssh-pw"));
    record.sshTunnel->authMethod = QStringLiteral("Key");
    record.sshTunnel->privateKeyPath = QStringLiteral("~/.ssh/id_ed25519");
    // Like the passwords, the passphrase is held scrambled in the record and expected in clear in
    // the keychain.
    record.sshTunnel->keyPassphrase = Utils::xorEncrypt(passphrase);
    {
        auto prefs = openPreferences();
        AWAIT(outcome, Utils::storeConnection(prefs->store, record));
        QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    }
    QCOMPARE(keychainSecret(m_service, record.key + QStringLiteral("/sshPassphrase")), std::optional<QString>(passphrase));
    // No file under HOME holds it, clear or scrambled (the keyring's own file is encrypted).
    for (QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
         it.hasNext();) {
        QFile file(it.next());
        // Files above 64 MiB (64 << 20 bytes) and files that cannot be opened are left out. The
        // size is tested first, so that a huge file is not read into memory whole.
        if (file.size() > (64 << 20) || !file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        QVERIFY2(!bytes.contains(passphrase.toUtf8()) && !bytes.contains(Utils::xorEncrypt(passphrase).toUtf8()),
                 qPrintable(file.fileName()));
    }
    QVERIFY(!readFile(m_iniPath).contains("ünique"));

    auto reopened = openPreferences();
    const QList<ConnectionData> records = Utils::readConnections(reopened->store);
    QCOMPARE(records.size(), 1);
    // The passphrase is emptied in the stored list just as the passwords are, and only
    // restorePasswords brings it back.
    QVERIFY(records.first().sshTunnel->keyPassphrase.isEmpty());
    AWAIT(restored, Utils::restorePasswords(records.first()));
    QVERIFY2(restored.ok(), qPrintable(restored.error));
    QCOMPARE(Utils::xorDecrypt(restored.record.sshTunnel->keyPassphrase), passphrase);

    // A password tunnel has none; deleting the connection removes the entry.
    AWAIT(deleted, Utils::deleteItem(reopened->store, record.key));
    // The result has two parts, one for the list entry and one for the keychain entries, so that a
    // caller can tell when only one of them went.
    QVERIFY(deleted.deleted && deleted.credentialsRemoved);
    QCOMPARE(keychainSecret(m_service, record.key + QStringLiteral("/sshPassphrase")), std::nullopt);
}

void TestSavedData::storeReplacesByKeyAtTheEnd()
{
    auto prefs = openPreferences();
    ConnectionData first = makeRecord(QStringLiteral("First"), QStringLiteral("one"));
    const ConnectionData second = makeRecord(QStringLiteral("Second"), QStringLiteral("two"));
    AWAIT(a, Utils::storeConnection(prefs->store, first));
    AWAIT(b, Utils::storeConnection(prefs->store, second));
    // The key stays the same while name and password change. That makes the third store call an
    // edit of the first record and not a new one.
    first.name = QStringLiteral("First, edited");
    first.password = Utils::xorEncrypt(QStringLiteral("one-new"));
    AWAIT(c, Utils::storeConnection(prefs->store, first));
    QVERIFY(a.ok() && b.ok() && c.ok());

    // The list goes from first, second to second, first: the old entry is taken out and the new
    // one is appended, not written in its old place.
    QCOMPARE(stored(prefs->store, Utils::connectionKey),
             (QStringList{withoutPasswords(second).toJson(), withoutPasswords(first).toJson()}));
    // The entry name depends on the key alone, so an edit overwrites the old secret under the same
    // name.
    QCOMPARE(keychainSecret(m_service, first.key + QStringLiteral("/password")), QStringLiteral("one-new"));
}

void TestSavedData::storeRemovesPasswordsNoLongerSaved()
{
    auto prefs = openPreferences();
    ConnectionData record = makeRecord(QStringLiteral("Tunnelled"), QStringLiteral("db"), QStringLiteral("ssh"));
    AWAIT(first, Utils::storeConnection(prefs->store, record));
    QVERIFY(first.ok());
    // The two entries are /password and /sshPassword. Filtering by the record's key leaves out the
    // index entry, whose name does not contain it.
    QCOMPARE(keychainEntries(m_service).filter(record.key).size(), 2);

    // The editor's result when "save password" is off and the tunnel was taken away.
    record.savePassword = false;
    // All traces of the passwords leave the record here, so storeConnection has to remove the old
    // entries without being told of them; the record no longer even has a tunnel.
    record.password.clear();
    record.sshTunnel.reset();
    AWAIT(second, Utils::storeConnection(prefs->store, record));
    QVERIFY2(second.ok(), qPrintable(second.error));
    QCOMPARE(keychainEntries(m_service).filter(record.key), QStringList());
    // value(0) gives a default record when the list is empty, so a lost entry shows up as a failed
    // comparison below and not as an access out of range.
    AWAIT(restoredOutcome, Utils::restorePasswords(Utils::readConnections(prefs->store).value(0)));
    QVERIFY2(restoredOutcome.ok(), qPrintable(restoredOutcome.error));
    const ConnectionData restored = restoredOutcome.record;
    QCOMPARE(restored, record);
}

void TestSavedData::storeRefusesTheDemoRecord()
{
    auto prefs = openPreferences();
    AWAIT(outcome, Utils::storeConnection(prefs->store, Constants::demoConnectionData()));
    QVERIFY(!outcome.stored);
    QCOMPARE(outcome.error, QStringLiteral("Demo Connection Data cannot be saved"));
    // The refusal has to come before anything is written: the list key is not even created.
    QVERIFY(!prefs->store.containsKey(QLatin1String(Utils::connectionKey)));
    // Compared without a filter, so an index entry left behind by the refused call would be
    // noticed too.
    QCOMPARE(keychainEntries(m_service), QStringList());
}

void TestSavedData::olderScrambledFormIsMigrated()
{
    const ConnectionData legacy = makeRecord(QStringLiteral("Legacy"), QStringLiteral("legacy-db"),
                                             QStringLiteral("legacy-ssh"));
    auto prefs = openPreferences();
    // Written straight to the store, because storeConnection would empty the passwords. This gives
    // a list entry with scrambled passwords inside the JSON and nothing in the keychain.
    AWAIT(written, prefs->store.setStringList(QLatin1String(Utils::connectionKey), {legacy.toJson()}));
    QVERIFY(written);

    const ConnectionData read = Utils::readConnections(prefs->store).value(0);
    AWAIT(restoredOutcome, Utils::restorePasswords(read));
    QVERIFY2(restoredOutcome.ok(), qPrintable(restoredOutcome.error));
    const ConnectionData restored = restoredOutcome.record;
    // With no keychain entry to be found, restorePasswords has to keep the passwords that came
    // with the record. If it emptied them, the next store call would lose them for good.
    QCOMPARE(restored, legacy);
    // Storing is what completes the move: the passwords go to the keychain and the rewritten list
    // entry no longer has them.
    AWAIT(outcome, Utils::storeConnection(prefs->store, restored));
    QVERIFY(outcome.ok());

    QCOMPARE(stored(prefs->store, Utils::connectionKey), QStringList{withoutPasswords(legacy).toJson()});
    QCOMPARE(keychainSecret(m_service, legacy.key + QStringLiteral("/password")), QStringLiteral("legacy-db"));
    // Now that the list entry has no passwords, a second restore can get them only from the
    // keychain.
    AWAIT(againOutcome, Utils::restorePasswords(Utils::readConnections(prefs->store).value(0)));
    QVERIFY2(againOutcome.ok(), qPrintable(againOutcome.error));
    const ConnectionData again = againOutcome.record;
    QCOMPARE(Utils::xorDecrypt(again.password), QStringLiteral("legacy-db"));
    QCOMPARE(Utils::xorDecrypt(again.sshTunnel->sshPassword), QStringLiteral("legacy-ssh"));
}

void TestSavedData::restoreWithoutEntriesLeavesPasswordsEmpty()
{
    // The empty QString still creates a tunnel, and savePassword stays true because it was set
    // before the passwords were emptied. The record thus looks like one whose keychain entries
    // have gone.
    const ConnectionData record = withoutPasswords(makeRecord(QStringLiteral("Bare"), QStringLiteral("x"), QString()));
    // Has to exist before the restore, so that any message logged by it is caught.
    LogCapture log;
    AWAIT(restoredOutcome, Utils::restorePasswords(record));
    QVERIFY2(restoredOutcome.ok(), qPrintable(restoredOutcome.error));
    const ConnectionData restored = restoredOutcome.record;
    QCOMPARE(restored, record);
    QCOMPARE(log.messages(QStringLiteral("Utils")), QStringList()); // a missing entry is no failure
}

void TestSavedData::invalidEntries_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("deleteKey"); // a key that deleteItem is given
    // True where the text is a JSON object whose "key" is the given text, even if the rest makes
    // no valid record. False where no such key can be read, so the entry cannot be addressed and
    // stays.
    QTest::addColumn<bool>("removedByKey");

    const auto record = [](const QString &fields) {
        // Builds an object that always has a readable key: the fields "port":5432 give
        // {"key":"k-bad","port":5432}. Such rows can be deleted by key, however wrong the other
        // fields are.
        return QStringLiteral("{\"key\":\"k-bad\",") + fields + QLatin1Char('}');
    };
    // Fields for a record whose key is supplied separately. Rows that add to it have one wrong
    // extra field, and each missing-... row for these four fields writes out the other three.
    const QString rest = QStringLiteral("\"name\":\"n\",\"port\":5432,\"useSSL\":true,\"createdDate\":1");
    QTest::newRow("not-json") << QStringLiteral("{\"key\":\"k-bad\",") << QStringLiteral("k-bad") << false;
    QTest::newRow("array") << QStringLiteral("[\"k-bad\"]") << QStringLiteral("k-bad") << false;
    // The empty deleteKey makes invalidEntries skip its deletion by key, because null has no key
    // to offer.
    QTest::newRow("json-null") << QStringLiteral("null") << QString() << false;
    QTest::newRow("json-text") << QStringLiteral("\"k-bad\"") << QStringLiteral("k-bad") << false;
    // The types are strict: a number in quotes is not converted, and neither is "yes" for a
    // boolean in the next row.
    QTest::newRow("port-as-text") << record(QStringLiteral("\"name\":\"n\",\"port\":\"5432\",\"useSSL\":true,\"createdDate\":1"))
                                  << QStringLiteral("k-bad") << true;
    QTest::newRow("use-ssl-as-text") << record(QStringLiteral("\"name\":\"n\",\"port\":5432,\"useSSL\":\"yes\",\"createdDate\":1"))
                                     << QStringLiteral("k-bad") << true;
    QTest::newRow("tunnel-as-text") << record(rest + QStringLiteral(",\"sshTunnel\":\"none\""))
                                    << QStringLiteral("k-bad") << true;
    QTest::newRow("host-as-number") << record(rest + QStringLiteral(",\"host\":1"))
                                    << QStringLiteral("k-bad") << true;
    QTest::newRow("missing-name") << record(QStringLiteral("\"port\":5432,\"useSSL\":true,\"createdDate\":1"))
                                  << QStringLiteral("k-bad") << true;
    QTest::newRow("missing-port") << record(QStringLiteral("\"name\":\"n\",\"useSSL\":true,\"createdDate\":1"))
                                  << QStringLiteral("k-bad") << true;
    QTest::newRow("missing-use-ssl") << record(QStringLiteral("\"name\":\"n\",\"port\":5432,\"createdDate\":1"))
                                     << QStringLiteral("k-bad") << true;
    QTest::newRow("missing-created-date") << record(QStringLiteral("\"name\":\"n\",\"port\":5432,\"useSSL\":true"))
                                          << QStringLiteral("k-bad") << true;
    // A complete set of fields but no key, so deleting k-bad must not match it.
    QTest::newRow("missing-key") << (QLatin1Char('{') + rest + QLatin1Char('}')) << QStringLiteral("k-bad") << false;
    // The number 7 is not the text "7"; a key is compared only when it is a JSON string.
    QTest::newRow("key-as-number") << (QStringLiteral("{\"key\":7,") + rest + QLatin1Char('}')) << QStringLiteral("7")
                                   << false;
    // Deeper than any JSON reader should follow: refused, not a stack overflow.
    QTest::newRow("deeply-nested") << record(rest + QStringLiteral(",\"sshTunnel\":{\"x\":") + QString(100000, u'[')
                                             + QString(100000, u']') + QLatin1Char('}'))
                                   << QStringLiteral("k-bad") << false;
    // The asterisk is not in the base64 alphabet, nor is the percent sign in the next row. A
    // password that cannot be decoded makes the whole entry invalid; it is not read as an empty
    // password.
    QTest::newRow("bad-base64-password") << record(rest + QStringLiteral(",\"password\":\"not*base64\""))
                                         << QStringLiteral("k-bad") << true;
    QTest::newRow("bad-base64-ssh-password")
        << record(rest + QStringLiteral(",\"sshTunnel\":{\"sshHost\":\"h\",\"sshPassword\":\"%%%\"}"))
        << QStringLiteral("k-bad") << true;
}

void TestSavedData::invalidEntries()
{
    QFETCH(QString, text);
    QFETCH(QString, deleteKey);
    QFETCH(bool, removedByKey);

    auto prefs = openPreferences();
    // Valid records on both sides of the bad entry show that a reader goes on after it and that a
    // rewrite keeps the order. Neither has a password, so no keychain entry is involved.
    const ConnectionData before = withoutPasswords(makeRecord(QStringLiteral("Before"), QString()));
    const ConnectionData after = withoutPasswords(makeRecord(QStringLiteral("After"), QString()));
    AWAIT(written, prefs->store.setStringList(QLatin1String(Utils::connectionKey),
                                              {before.toJson(), text, after.toJson()}));
    QVERIFY(written);

    // Readers skip it ...
    QCOMPARE(Utils::readConnections(prefs->store), (QList<ConnectionData>{before, after}));

    // ... the store keeps it where it was ...
    const ConnectionData added = makeRecord(QStringLiteral("Added"), QString());
    // The list becomes before, text, after, added. Deleting the first of these then leaves text,
    // after, added, so the bad entry has gone through two rewrites.
    AWAIT(outcome, Utils::storeConnection(prefs->store, added));
    QVERIFY(outcome.ok());
    AWAIT(deleted, Utils::deleteItem(prefs->store, before.key));
    // credentialsRemoved is true although the record never had entries: having nothing to remove
    // counts as success.
    QVERIFY(deleted.deleted && deleted.credentialsRemoved);
    // added.toJson() can be compared as it is, because the record was made without a password or
    // tunnel.
    QCOMPARE(stored(prefs->store, Utils::connectionKey), (QStringList{text, after.toJson(), added.toJson()}));

    // ... and deleting by its key removes it when its key is the given text.
    if (!deleteKey.isEmpty()) {
        AWAIT(byKey, Utils::deleteItem(prefs->store, deleteKey));
        // The call reports success in every row, also where the entry stays. An unmatched key is
        // no error, so only the list itself shows whether something was removed.
        QVERIFY(byKey.deleted && byKey.credentialsRemoved);
        const QStringList expected = removedByKey ? QStringList{after.toJson(), added.toJson()}
                                                  : QStringList{text, after.toJson(), added.toJson()};
        QCOMPARE(stored(prefs->store, Utils::connectionKey), expected);
    }

    // The file holds exactly what memory holds.
    auto reopened = openPreferences();
    QCOMPARE(stored(reopened->store, Utils::connectionKey), stored(prefs->store, Utils::connectionKey));
}

void TestSavedData::deleteItem_data()
{
    QTest::addColumn<bool>("absent");
    QTest::addColumn<QStringList>("initial");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("expected");

    const QString a = withoutPasswords(makeRecord(QStringLiteral("A"), QString())).toJson();
    ConnectionData bRecord = withoutPasswords(makeRecord(QStringLiteral("B"), QString()));
    const QString b = bRecord.toJson();
    // The same key with another name gives a second JSON text, so a match has to go by the key and
    // not by the whole entry.
    bRecord.name = QStringLiteral("B again");
    const QString bAgain = bRecord.toJson();
    const QString bKey = bRecord.key;

    // Here the key is never written, and the deletion itself is expected to create it with an
    // empty list. The initial column is not used in this row.
    QTest::newRow("absent-list-becomes-empty") << true << QStringList() << bKey << QStringList();
    QTest::newRow("unknown-key-rewrites-unchanged") << false << QStringList{a, b} << QStringLiteral("nobody")
                                                    << QStringList{a, b};
    // All entries with the key go, not just the first: from b, a, bAgain only a is left.
    QTest::newRow("same-key-twice") << false << QStringList{b, a, bAgain} << bKey << QStringList{a};
    QTest::newRow("null-entry-stays") << false << QStringList{QStringLiteral("null"), b} << bKey
                                      << QStringList{QStringLiteral("null")};
}

void TestSavedData::deleteItem()
{
    QFETCH(bool, absent);
    QFETCH(QStringList, initial);
    QFETCH(QString, key);
    QFETCH(QStringList, expected);

    {
        auto prefs = openPreferences();
        // Writing an empty list instead would create the key, which is a different starting point
        // from a key that was never there.
        if (!absent) {
            AWAIT(written, prefs->store.setStringList(QLatin1String(Utils::connectionKey), initial));
            QVERIFY(written);
        }
        AWAIT(deleted, Utils::deleteItem(prefs->store, key));
        QVERIFY(deleted.deleted && deleted.credentialsRemoved);
        QVERIFY(prefs->store.containsKey(QLatin1String(Utils::connectionKey)));
        // Compared as an optional, so a missing list cannot pass for an empty one.
        QCOMPARE(prefs->store.getStringList(QLatin1String(Utils::connectionKey)), std::optional(expected));
    }
    auto reopened = openPreferences();
    // An empty list must survive the file as an existing key. It is checked on its own because
    // value_or below would turn a missing key into an empty list.
    QVERIFY(reopened->store.containsKey(QLatin1String(Utils::connectionKey)));
    QCOMPARE(reopened->store.getStringList(QLatin1String(Utils::connectionKey)).value_or(QStringList()), expected);
}

void TestSavedData::deleteItemRemovesPasswordsButNotFavourites()
{
    auto prefs = openPreferences();
    const ConnectionData gone = makeRecord(QStringLiteral("Gone"), QStringLiteral("db"), QStringLiteral("ssh"));
    const ConnectionData kept = makeRecord(QStringLiteral("Kept"), QStringLiteral("kept-db"));
    AWAIT(s1, Utils::storeConnection(prefs->store, gone));
    AWAIT(s2, Utils::storeConnection(prefs->store, kept));
    // Favourites point to a connection by its key only, so this one can outlast the connection.
    AWAIT(f1, Utils::addFavourite(prefs->store, QStringLiteral("public.orders"), gone.key));
    QVERIFY(s1.ok() && s2.ok() && f1);

    AWAIT(deleted, Utils::deleteItem(prefs->store, gone.key));
    QVERIFY(deleted.deleted && deleted.credentialsRemoved);
    QCOMPARE(Utils::readConnections(prefs->store), QList<ConnectionData>{withoutPasswords(kept)});
    // Filtered by key, since the other connection's entry and the index rightly remain.
    QCOMPARE(keychainEntries(m_service).filter(gone.key), QStringList());
    QCOMPARE(keychainSecret(m_service, kept.key + QStringLiteral("/password")), QStringLiteral("kept-db"));
    QVERIFY(Utils::isFavourite(prefs->store, QStringLiteral("public.orders"), gone.key));
}

void TestSavedData::favourites()
{
    auto prefs = openPreferences();
    const QString one = QStringLiteral("key-one");
    const QString demo = QString::fromLatin1(Constants::demoKey);

    // Nothing matches, yet the call succeeds and leaves an empty list; the next check would see
    // "<absent>" if the key had not been created.
    AWAIT(deletedFromAbsent, Utils::deleteFravorite(prefs->store, QStringLiteral("public.x"), one));
    QVERIFY(deletedFromAbsent);
    QCOMPARE(stored(prefs->store, Utils::favouritesKey), QStringList());

    // The fourth pair repeats the first. The second has the same table under another connection,
    // so both parts of the pair have to count in look-ups and removals.
    for (const auto &[table, connection] : {std::pair{QStringLiteral("public.orders"), one},
                                            std::pair{QStringLiteral("public.orders"), demo},
                                            std::pair{QStringLiteral("sales.\"Q1\""), one},
                                            std::pair{QStringLiteral("public.orders"), one}}) {
        AWAIT(added, Utils::addFavourite(prefs->store, table, connection));
        QVERIFY(added);
    }
    QStringList list = stored(prefs->store, Utils::favouritesKey);
    // Four entries and not three: adding does not look for duplicates.
    QCOMPARE(list.size(), 4);
    // The stored text is compared exactly. QJsonObject writes its names in sorted order, which
    // puts connectionKey before key.
    QCOMPARE(list.at(1), QStringLiteral("{\"connectionKey\":\"123456\",\"key\":\"public.orders\"}"));

    // Readers keep the stored order and the duplicate as well; only the demo connection's entry is
    // left out.
    QCOMPARE(Utils::readFavourites(prefs->store, one),
             (QList<FavouriteData>{{one, QStringLiteral("public.orders")},
                                   {one, QStringLiteral("sales.\"Q1\"")},
                                   {one, QStringLiteral("public.orders")}}));
    QVERIFY(Utils::isFavourite(prefs->store, QStringLiteral("sales.\"Q1\""), one));
    QVERIFY(!Utils::isFavourite(prefs->store, QStringLiteral("sales.\"Q1\""), demo));

    // Entries that are not favourites are skipped by readers and survive removals.
    list.insert(0, QStringLiteral("{not json"));
    // Valid JSON but with no table name. Both insertions count from the changed list, which is
    // now: bad text, orders, this entry, orders for the demo, Q1, orders.
    list.insert(2, QStringLiteral("{\"connectionKey\":\"key-one\"}"));
    AWAIT(written, prefs->store.setStringList(QLatin1String(Utils::favouritesKey), list));
    QVERIFY(written);
    QCOMPARE(Utils::readFavourites(prefs->store, one).size(), 3);

    // Both copies of public.orders for this connection go, which takes the list from six entries
    // to four. The two unreadable ones and the same table under the demo key stay in their places.
    AWAIT(removed, Utils::deleteFravorite(prefs->store, QStringLiteral("public.orders"), one));
    QVERIFY(removed);
    QCOMPARE(stored(prefs->store, Utils::favouritesKey),
             (QStringList{QStringLiteral("{not json"), QStringLiteral("{\"connectionKey\":\"key-one\"}"),
                          QStringLiteral("{\"connectionKey\":\"123456\",\"key\":\"public.orders\"}"),
                          QStringLiteral("{\"connectionKey\":\"key-one\",\"key\":\"sales.\\\"Q1\\\"\"}")}));
    QVERIFY(!Utils::isFavourite(prefs->store, QStringLiteral("public.orders"), one));
    QVERIFY(Utils::isFavourite(prefs->store, QStringLiteral("public.orders"), demo));
}

void TestSavedData::clearAllRemovesEverything()
{
    {
        // A key of someone else in the same file must survive.
        QSettings foreign(m_iniPath, QSettings::IniFormat);
        // The QSettings object writes its values at the latest when the block ends, which is
        // before the store opens the file. Opened earlier, the store could miss them.
        foreign.setValue(QStringLiteral("other_setting"), 42);
        // No other step here writes this key, so its removal shows that clearing goes by the
        // prefix and not just by the keys used in this test.
        foreign.setValue(prefix + QStringLiteral("ssh_known_hosts"), QStringLiteral("{}"));
    }
    auto prefs = openPreferences();
    const ConnectionData a = makeRecord(QStringLiteral("A"), QStringLiteral("a-db"), QStringLiteral("a-ssh"));
    const ConnectionData b = makeRecord(QStringLiteral("B"), QStringLiteral("b-db"));
    AWAIT(s1, Utils::storeConnection(prefs->store, a));
    AWAIT(s2, Utils::storeConnection(prefs->store, b));
    AWAIT(f, Utils::addFavourite(prefs->store, QStringLiteral("public.t"), a.key));
    AWAIT(dark, prefs->store.setBool(QLatin1String(Utils::appearanceDarkKey), true));
    QVERIFY(s1.ok() && s2.ok() && f && dark);
    // Two passwords for a and one for b, with room for the index entry. Without this check the
    // empty keychain below could simply mean that nothing had been stored.
    QVERIFY(keychainEntries(m_service).size() >= 3);

    AWAIT(cleared, Utils::clearAll(prefs->store));
    QVERIFY(cleared);
    QCOMPARE(Utils::readConnections(prefs->store), QList<ConnectionData>());
    QCOMPARE(Utils::readFavourites(prefs->store, a.key), QList<FavouriteData>());
    QCOMPARE(prefs->store.getBool(QLatin1String(Utils::appearanceDarkKey)), std::nullopt);
    QCOMPARE(keychainEntries(m_service), QStringList()); // the index entry included

    QSettings file(m_iniPath, QSettings::IniFormat);
    // Read through a separate QSettings, past the store's own view. The one key left is the one
    // without the prefix.
    QCOMPARE(file.allKeys(), QStringList{QStringLiteral("other_setting")});
    auto reopened = openPreferences();
    QCOMPARE(reopened->store.getBool(QLatin1String(Utils::appearanceDarkKey)).value_or(false), false);
}

void TestSavedData::credentialIndexSurvivesRestart()
{
    {
        // Created directly on the service rather than taken from Services, so that two separate
        // store objects can stand for two runs of the application.
        const auto earlier = makeSystemCredentialStore(m_service);
        AWAIT(w1, earlier->write(QStringLiteral("k1/password"), QStringLiteral("one")));
        AWAIT(w2, earlier->write(QStringLiteral("k2/sshPassword"), QStringLiteral("two")));
        AWAIT(w3, earlier->write(QStringLiteral("k3/password"), QStringLiteral("three")));
        AWAIT(r1, earlier->remove(QStringLiteral("k3/password")));
        // Removing a name that was never written is expected to succeed, so callers can remove
        // without looking first.
        AWAIT(r2, earlier->remove(QStringLiteral("never/written")));
        QVERIFY(w1.ok() && w2.ok() && w3.ok() && r1.ok() && r2.ok());
    }
    // The index is itself an entry, quarrow-index, next to the secrets. The removed k3/password is
    // gone and the name that was never written has not appeared.
    QCOMPARE(keychainEntries(m_service),
             (QStringList{QStringLiteral("k1/password"), QStringLiteral("k2/sshPassword"),
                          QStringLiteral("quarrow-index")}));

    // This store has seen none of the writes above. Whatever it knows about existing names has to
    // come from the Secret Service.
    const auto later = makeSystemCredentialStore(m_service);
    AWAIT(read, later->read(QStringLiteral("k2/sshPassword")));
    QCOMPARE(read.status, CredentialResult::Status::Ok);
    QCOMPARE(read.secret, QStringLiteral("two"));
    AWAIT(missing, later->read(QStringLiteral("k3/password")));
    // A missing entry has its own status, which lets callers tell it from a failed access to the
    // service.
    QCOMPARE(missing.status, CredentialResult::Status::NotFound);

    // An entry that someone else removed does not stop "remove all".
    runSecretTool({QStringLiteral("clear"), QStringLiteral("server"), m_service, QStringLiteral("user"),
                   QStringLiteral("k1/password")});
    // The index still names k1/password, which was just removed behind the store's back. That
    // entry has to be passed over, and k2/sshPassword and the index must still go.
    AWAIT(all, later->removeAll());
    QVERIFY2(all.ok(), qPrintable(all.error));
    QCOMPARE(keychainEntries(m_service), QStringList());
}

void TestSavedData::credentialOperationsQueue()
{
    QStringList names;
    for (int i = 0; i < 12; ++i)
        names.append(QStringLiteral("parallel-%1/password").arg(i));
    // The shared store outlives the coroutine, as the pointer passed here requires. All twelve
    // writes go through this one object, so it has to put their updates of the index in order.
    AWAIT(results, writeAllAtOnce(&Services::credentialStore(), names));
    for (const CredentialResult &result : results)
        QVERIFY2(result.ok(), qPrintable(result.error));

    // Had two writes interleaved, the index would have lost names and these would survive.
    AWAIT(all, Services::credentialStore().removeAll());
    QVERIFY2(all.ok(), qPrintable(all.error));
    QCOMPARE(keychainEntries(m_service), QStringList());
}

void TestSavedData::failedPreferenceWriteChangesNothing_data()
{
    QTest::addColumn<QString>("earlierPassword"); // stored before, in a file that could be written
    QTest::newRow("new-record") << QString();
    QTest::newRow("edited-record") << QStringLiteral("earlier-pw");
}

void TestSavedData::failedPreferenceWriteChangesNothing()
{
    QFETCH(QString, earlierPassword);
    // In the new-record row the earlier password is empty and nothing is stored beforehand. In the
    // edited-record row earlier-pw and earlier-ssh are in the keychain before the failure.
    ConnectionData record = makeRecord(QStringLiteral("Unsaved"), earlierPassword, QStringLiteral("earlier-ssh"));
    if (!earlierPassword.isEmpty()) {
        auto earlier = openPreferences();
        AWAIT(first, Utils::storeConnection(earlier->store, record));
        QVERIFY(first.ok());
    }
    // Read before the failing attempt, to have the state that must come back: earlier-ssh for the
    // edited record and no value for the new one.
    const std::optional<QString> sshBefore = keychainSecret(m_service, record.key + QStringLiteral("/sshPassword"));

    // A regular file where the settings directory should be: the file cannot be written,
    // even by root.
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("not-a-directory"));
    {
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The path leads through a regular file, so the directory for the settings cannot be created.
    // Permission bits would not do, since root may ignore them.
    Preferences prefs(blocker + QStringLiteral("/Quarrow.ini"));
    // The typed secrets differ from the earlier ones, so the checks below can tell an old entry
    // from one left by the failed attempt.
    record.password = Utils::xorEncrypt(QStringLiteral("typed-pw"));
    record.sshTunnel->sshPassword = Utils::xorEncrypt(QStringLiteral("typed-ssh"));

    LogCapture log;
    AWAIT(outcome, Utils::storeConnection(prefs.store, record));
    QVERIFY(!outcome.stored);
    QVERIFY(!outcome.error.isEmpty());
    // Neither memory nor the keychain keeps what the file could not.
    QCOMPARE(Utils::readConnections(prefs.store), QList<ConnectionData>());
    // For the edited record the keychain must still say earlier-pw, not typed-pw and not nothing:
    // a failed edit may not cost the user the password that worked before. For the new record
    // there must be no entry.
    QCOMPARE(keychainSecret(m_service, record.key + QStringLiteral("/password")),
             earlierPassword.isEmpty() ? std::nullopt : std::optional<QString>(earlierPassword));
    QCOMPARE(keychainSecret(m_service, record.key + QStringLiteral("/sshPassword")),
             earlierPassword.isEmpty() ? std::nullopt : sshBefore);
    // One failure gives exactly one message, not one for each secret or step.
    QCOMPARE(log.messages(QStringLiteral("Utils")).size(), 1);

    // A plain preference write keeps its value in memory for this run.
    AWAIT(dark, prefs.store.setBool(QLatin1String(Utils::appearanceDarkKey), true));
    // The write reports false while the value can still be read back. This differs from
    // storeConnection, whose failed record disappears from memory too; a caller must not take
    // false to mean that the old value is in force.
    QVERIFY(!dark);
    QCOMPARE(prefs.store.getBool(QLatin1String(Utils::appearanceDarkKey)), std::optional(true));
    QVERIFY(!QFile::exists(blocker + QStringLiteral("/Quarrow.ini")));
}

// QCoreApplication is enough here: the awaited tasks need an event loop but no window.
int main(int argc, char **argv) { return testsupport::runInOwnHome<TestSavedData, QCoreApplication>(argc, argv); }
#include "test_saved_data.moc"
