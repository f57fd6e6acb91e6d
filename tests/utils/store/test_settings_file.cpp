// The preference file against damage: real files written by QSettings, then broken the way
// a crashed writer or a careless hand edit breaks them, read back by the store.

#include "await_task.h"
#include "log_capture.h"
#include "test_support.h"
#include "utils/functions.h"
#include "utils/store/credential_store.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "utils/store/records.h"
#include "utils/store/settings_file_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quarrow;

Q_DECLARE_METATYPE(quarrow::ConnectionData)

namespace {

const QString prefix = QStringLiteral("quarrowv1_");

// Members are built in declaration order, so the backend has to stay above the store, whose
// constructor takes it.
struct Preferences {
    explicit Preferences(const QString &path) : backend(path), store(backend, prefix) {}
    SettingsPreferenceBackend backend;
    PreferenceStore store;
};

// The names carry quotes, commas, semicolons, brackets, a backslash and a non-ASCII letter, all of
// which the INI format must escape or keep from splitting a list. Each call asks for new keys, so
// a record from a second call counts as an addition and not as an edit of one already stored.
QList<ConnectionData> sampleRecords()
{
    QList<ConnectionData> records;
    for (const char *name : {"Orders", "Café \"east\", ;=[x]", "Back\\slash"}) {
        ConnectionData r;
        r.key = Utils::newKey();
        r.name = QString::fromUtf8(name);
        r.host = QStringLiteral("db.internal");
        r.createdDate = Utils::nowMilliseconds();
        records.append(r);
    }
    // One record with a nested tunnel, so that comparing records covers more than flat fields.
    records[1].sshTunnel = SSHTunnelData{Utils::newKey(), QStringLiteral("jump"), 22, QStringLiteral("u"), {}, QStringLiteral("Password"), {}};
    return records;
}

// A file that cannot be opened and an empty one both give an empty array; comparing with non-empty
// expected bytes fails in either case.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check here returns from this helper alone; the test is marked as failed, but its
// remaining lines still run.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The file as the system writes it: the records, a favourite and the appearance.
QByteArray writtenFile(const QString &path, const QList<ConnectionData> &records)
{
    QStringList texts;
    for (const ConnectionData &r : records)
        texts.append(r.toJson());
    {
        // The inner scope matters: QSettings writes its pending values when destroyed, so the file
        // is complete before its bytes are read.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(prefix + QStringLiteral("connection"), texts);
        settings.setValue(prefix + QStringLiteral("favourites"),
                          QStringList{FavouriteData{records.first().key, QStringLiteral("public.t")}.toJson()});
        settings.setValue(prefix + QStringLiteral("appearanceDark"), true);
    }
    return readBytes(path);
}

// Matches the file's own name followed by ".damaged-", so a ".repair" or ".fresh" neighbour is not
// counted. Full paths are returned to compare directly with the copy path the store reports.
QStringList damagedCopies(const QString &path)
{
    const QFileInfo file(path);
    QStringList names;
    for (const QFileInfo &copy : file.dir().entryInfoList({file.fileName() + QStringLiteral(".damaged-*")}, QDir::Files))
        names.append(copy.filePath());
    return names;
}

// chattr +i: root ignores file modes, not the immutable flag. Undone however the test ends.
bool setImmutable(const QString &path, bool on)
{
    QProcess chattr;
    chattr.start(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), path});
    // A missing chattr, a timeout, a crash and a refusal all come out as false, which lets the
    // caller skip instead of fail.
    return chattr.waitForFinished(10000) && chattr.exitStatus() == QProcess::NormalExit && chattr.exitCode() == 0;
}

} // namespace

class TestSettingsFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void readsWhatQSettingsWrites_data();
    void readsWhatQSettingsWrites();
    void damagedFileKeepsRecords_data();
    void damagedFileKeepsRecords();
    void damagedFileIsCopiedOnce();
    void fileChangedByAnotherWriter();
    void fileIsADirectory();
    void readOnlyFile_data();
    void readOnlyFile();
    void defaultPathIsQSettingsOwn();

private:
    QString m_service;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TestSettingsFile::initTestCase()
{
    // Test mode sends the standard locations to separate test directories, away from the user's
    // real settings.
    QStandardPaths::setTestModeEnabled(true);
    // A failure in initTestCase stops the whole run, so no test goes on without the keyring.
    QVERIFY2(testsupport::env("QUARROW_TEST_KEYRING") == QLatin1String("1"),
             "the keyring fixture did not publish its Secret Service");
}

void TestSettingsFile::init()
{
    // A new service name per test keeps the secrets of one test apart from those of the next.
    m_service = QStringLiteral("QuarrowSettingsTest-") + Utils::newKey();
    Services::registerCredentialStore(makeSystemCredentialStore(m_service));
    m_dir = std::make_unique<QTemporaryDir>();
    m_path = m_dir->filePath(QStringLiteral("Quarrow.ini"));
}

void TestSettingsFile::cleanup()
{
    // The secrets have to go first, while the store that knows them is still registered. The
    // directory is deleted last, with whatever the test left in it.
    AWAIT(result, Services::credentialStore().removeAll());
    QVERIFY2(result.ok(), qPrintable(result.error));
    Services::registerCredentialStore(nullptr);
    m_dir.reset();
}

// Every value form the store writes comes back exactly as QSettings itself reads it.
void TestSettingsFile::readsWhatQSettingsWrites_data()
{
    QTest::addColumn<QVariant>("value");
    const QString json = sampleRecords().at(1).toJson();
    // The same text stands first and last, so a reader that merged duplicates or lost the order
    // would be caught.
    QTest::newRow("connection-list") << QVariant(QStringList{json, sampleRecords().at(2).toJson(), json});
    // In the file a list of one element looks like plain text, so QSettings reads it back as a
    // string and not as a list.
    QTest::newRow("one-element-list") << QVariant(QStringList{json});
    // QSettings writes an empty list as an invalid value, which keeps it apart from the next row,
    // a list holding one empty text.
    QTest::newRow("empty-list") << QVariant(QStringList());
    QTest::newRow("list-of-empty-text") << QVariant(QStringList{QString()});
    QTest::newRow("boolean") << QVariant(true);
    // A leading @ marks a typed value in the file, so QSettings doubles it in ordinary text. The
    // reader must undo that doubling and not take the first text for a stored variant.
    QTest::newRow("text-with-at-sign") << QVariant(QStringList{QStringLiteral("@Variant(x)"), QStringLiteral("@@")});
    // Bare values lose the blanks around them and are cut at separators, so these texts survive
    // only through their quotes.
    QTest::newRow("blanks-and-separators") << QVariant(QStringList{QStringLiteral("  lead"), QStringLiteral("trail\t "),
                                                                   QStringLiteral(";=,\"[x]")});
    // The literals are split because a C++ hex escape takes in every hex digit that follows:
    // "\x01f" would be one character. The file format has the same trap, which the second text
    // tests with a digit right behind a control character.
    QTest::newRow("escapes-and-controls") << QVariant(QStringList{QStringLiteral("a\\b\"c\nd\te\x01" "f\x7f"),
                                                                  QStringLiteral("\x0b" "0")});
    // A byte order mark means something only at the start of a file; inside a value it is text and
    // must stay.
    QTest::newRow("byte-order-mark-inside") << QVariant(QStringList{QStringLiteral("a\ufeffb"), QStringLiteral("\ufeffsecond")});
    QTest::newRow("non-ascii") << QVariant(QStringList{QStringLiteral("Grüße ☕ 🔑 \u202e")});
}

void TestSettingsFile::readsWhatQSettingsWrites()
{
    QFETCH(QVariant, value);
    const QString key = prefix + QStringLiteral("value");
    {
        QSettings settings(m_path, QSettings::IniFormat);
        settings.setValue(key, value);
        // A section of its own and blanks in both names: these are escaped in the file by other
        // rules than values are.
        settings.setValue(QStringLiteral("Other Group/setting 1"), QStringLiteral("kept"));
    }
    const SettingsFileContent content = SettingsFileReader::read(readBytes(m_path));
    QVERIFY2(content.complete(), qPrintable(content.problems.join(QLatin1Char('\n'))));
    // Another path: QSettings would otherwise answer from what it cached while writing.
    const QString fresh = m_path + QStringLiteral(".fresh");
    QVERIFY(QFile::copy(m_path, fresh));
    QSettings settings(fresh, QSettings::IniFormat);
    // The yardstick is what QSettings reads, not the value that was set, since types change on the
    // way: true comes back as text.
    QCOMPARE(content.values.value(key), settings.value(key));
    QCOMPARE(content.values.value(QStringLiteral("Other Group/setting 1")), QVariant(QStringLiteral("kept")));
    // Exactly the two keys written, so nothing was made up from section lines or escapes.
    QCOMPARE(content.values.size(), 2);
}

void TestSettingsFile::damagedFileKeepsRecords_data()
{
    QTest::addColumn<QByteArray>("line");
    // Taken literally, the open quote would swallow the lines after it, records included.
    QTest::newRow("unterminated-quote") << QByteArray("quarrowv1_note=\"a quote never closed");
    // With no closing bracket this must not start a new section, or the keys below it would no
    // longer be found under their plain names.
    QTest::newRow("broken-section") << QByteArray("[Broken section");
    // The length is given because the bytes contain a zero, where a plain C string would end.
    QTest::newRow("random-bytes") << QByteArray("\x8f\xff\x01\"=;[\x00\xfe\xc3", 11);
    // QStringList of 0x7fffffff elements (a Qt 4 stream has no null flag): QSettings reserves room for all of them.
    QTest::newRow("crafted-variant") << QByteArray("quarrowv1_evil=@Variant(\\0\\0\\0\\v\\x7f\\xff\\xff\\xff)");
    // QSettings itself can write this form, yet the test expects it to be reported as damage.
    QTest::newRow("bytearray-value") << QByteArray("quarrowv1_blob=@ByteArray(abc)");
    // A backslash at the end of a line joins the next line to the value. That next line is the
    // appearance, which the test still expects to read as true.
    QTest::newRow("line-continued") << QByteArray("quarrowv1_note=one \\");
    // This line comes before the real list, so the test expects the later of two equal keys to
    // win, and the repetition to be reported.
    QTest::newRow("key-given-twice") << QByteArray("quarrowv1_connection=an older list");
}

void TestSettingsFile::damagedFileKeepsRecords()
{
    QFETCH(QByteArray, line);
    const QList<ConnectionData> records = sampleRecords();
    QByteArray original = writtenFile(m_path, records);
    // Ahead of every record, and of the other keys.
    const qsizetype at = original.indexOf("quarrowv1_appearanceDark");
    // QSettings writes keys in sorted order, which puts the appearance before the connections and
    // favourites. Zero is ruled out too, as a section header must come first.
    QVERIFY(at > 0);
    original.insert(at, line + '\n');
    writeBytes(m_path, original);

    {
        // Capturing starts before the store is opened, because opening it is what reads the file.
        LogCapture log;
        Preferences prefs(m_path);
        QCOMPARE(Utils::readConnections(prefs.store), records);
        QCOMPARE(Utils::readFavourites(prefs.store, records.first().key).size(), 1);
        QCOMPARE(prefs.store.getBool(QStringLiteral("appearanceDark")), std::optional(true));

        // The user is told once, with where the original bytes are.
        const std::optional<PreferenceDamage> damage = prefs.store.takeUntoldDamage();
        QVERIFY(damage);
        QCOMPARE(damage->kind, PreferenceDamage::Kind::Damaged);
        QVERIFY(!damage->problems.isEmpty());
        QCOMPARE(damagedCopies(m_path), QStringList{damage->copyPath});
        QCOMPARE(readBytes(damage->copyPath), original);
        // Taking the damage hands it over; a second call finds nothing, so the user is not told
        // again.
        QVERIFY(!prefs.store.takeUntoldDamage());
        QCOMPARE(log.messages(QStringLiteral("SettingsPreferenceBackend")).size(), 1);

        // Toggling the appearance is enough to rewrite the file; the copy stays as it was.
        AWAIT(toggled, prefs.store.setBool(QStringLiteral("appearanceDark"), false));
        QVERIFY(toggled);
        const ConnectionData added = sampleRecords().first();
        AWAIT(stored, Utils::storeConnection(prefs.store, added));
        QVERIFY2(stored.ok(), qPrintable(stored.error));
        QCOMPARE(readBytes(damage->copyPath), original);
    }

    // A second store over the same path, opened after the first is gone, shows what really reached
    // the file. It must find no damage, since the earlier writes replaced the broken text.
    Preferences reopened(m_path);
    QVERIFY(!reopened.store.damage());
    const QList<ConnectionData> now = Utils::readConnections(reopened.store);
    QCOMPARE(now.size(), records.size() + 1);
    // The old records keep their order at the front, and the added one follows them.
    QCOMPARE(now.first(records.size()), records);
    QCOMPARE(Utils::readFavourites(reopened.store, records.first().key).size(), 1);
    QCOMPARE(reopened.store.getBool(QStringLiteral("appearanceDark")), std::optional(false));
    QCOMPARE(damagedCopies(m_path).size(), 1);
    QVERIFY(!QFile::exists(m_path + QStringLiteral(".repair")));
}

// Runs that never write leave the damaged file alone and keep one copy of it, not one each.
void TestSettingsFile::damagedFileIsCopiedOnce()
{
    QByteArray original = writtenFile(m_path, sampleRecords());
    original.append("[Broken section\n");
    writeBytes(m_path, original);
    for (int run = 0; run < 3; ++run) {
        Preferences prefs(m_path);
        // The file is never rewritten here, so each run meets the same damage again and has to
        // recognise that its bytes are already kept.
        QVERIFY(prefs.store.damage());
        QCOMPARE(Utils::readConnections(prefs.store).size(), 3);
    }
    QCOMPARE(damagedCopies(m_path).size(), 1);
    QCOMPARE(readBytes(m_path), original);
}

// Another writer breaks the file while the store is open: the next write keeps their bytes too.
void TestSettingsFile::fileChangedByAnotherWriter()
{
    const QList<ConnectionData> records = sampleRecords();
    writtenFile(m_path, records);
    Preferences prefs(m_path);
    QVERIFY(!prefs.store.damage());
    QByteArray theirs = readBytes(m_path);
    // Two faults ahead of the section header: the oversized list, then a lone quote that is never
    // closed.
    theirs.prepend("quarrowv1_evil=@Variant(\\0\\0\\0\\v\\x7f\\xff\\xff\\xff)\n\"\n");
    writeBytes(m_path, theirs);

    // The store opened a sound file, so only a fresh look at the file during this write can reveal
    // the damage and save the foreign bytes first.
    AWAIT(toggled, prefs.store.setBool(QStringLiteral("appearanceDark"), false));
    QVERIFY(toggled);
    QCOMPARE(damagedCopies(m_path).size(), 1);
    QCOMPARE(readBytes(damagedCopies(m_path).first()), theirs);
    Preferences reopened(m_path);
    QVERIFY(!reopened.store.damage());
    QCOMPARE(Utils::readConnections(reopened.store), records);
    QCOMPARE(reopened.store.getBool(QStringLiteral("appearanceDark")), std::optional(false));
}

void TestSettingsFile::fileIsADirectory()
{
    // A directory in the file's place cannot be read or written as a file, even by root.
    QVERIFY(QDir().mkpath(m_path));
    writeBytes(m_path + QStringLiteral("/inside"), "someone's");
    Preferences prefs(m_path);
    const std::optional<PreferenceDamage> damage = prefs.store.takeUntoldDamage();
    QVERIFY(damage);
    QCOMPARE(damage->kind, PreferenceDamage::Kind::Unreadable);
    QCOMPARE(damage->path, m_path);

    const ConnectionData record = sampleRecords().first();
    // Storing, setting and clearing must each report failure and leave the directory and its
    // content alone.
    AWAIT(stored, Utils::storeConnection(prefs.store, record));
    QVERIFY(!stored.stored);
    AWAIT(dark, prefs.store.setBool(QStringLiteral("appearanceDark"), true));
    QVERIFY(!dark);
    AWAIT(cleared, prefs.store.clear());
    QVERIFY(!cleared);
    QVERIFY(QFileInfo(m_path).isDir());
    QCOMPARE(readBytes(m_path + QStringLiteral("/inside")), QByteArray("someone's"));
}

void TestSettingsFile::readOnlyFile_data()
{
    QTest::addColumn<bool>("damaged");
    QTest::newRow("sound") << false;
    QTest::newRow("damaged") << true;
}

void TestSettingsFile::readOnlyFile()
{
    QFETCH(bool, damaged);
    const QList<ConnectionData> records = sampleRecords();
    QByteArray original = writtenFile(m_path, records);
    // A lone quote in front of everything makes the file damaged while the records behind it stay
    // readable.
    if (damaged)
        original.prepend("\"\n");
    writeBytes(m_path, original);
    if (!setImmutable(m_path, true))
        QSKIP("chattr +i is not supported on the file system of the temporary directory");
    // Set up only once the flag is on, and before the store, so the store is destroyed first. The
    // flag must be off again by the time cleanup deletes the directory, as an immutable file
    // cannot be removed.
    const auto undo = qScopeGuard([this] { setImmutable(m_path, false); });

    Preferences prefs(m_path);
    QCOMPARE(Utils::readConnections(prefs.store), records);
    QCOMPARE(bool(prefs.store.damage()), damaged);
    ConnectionData added = sampleRecords().first();
    // The password gives the store a secret to save, so the check below can tell whether a failed
    // write leaves one behind.
    added.password = Utils::xorEncrypt(QStringLiteral("pw"));
    AWAIT(stored, Utils::storeConnection(prefs.store, added));
    QVERIFY(!stored.stored);
    // The refused record must not linger in the store's own list either, or the window would show
    // something the file lacks.
    QCOMPARE(Utils::readConnections(prefs.store), records);
    AWAIT(entries, Services::credentialStore().read(added.key + QStringLiteral("/password")));
    QCOMPARE(entries.status, CredentialResult::Status::NotFound);
    // A refused deletion likewise leaves the list whole, in the store and on disk.
    AWAIT(deleted, Utils::deleteItem(prefs.store, records.first().key));
    QVERIFY(!deleted.deleted);
    QCOMPARE(Utils::readConnections(prefs.store), records);
    QCOMPARE(readBytes(m_path), original);
    if (damaged)
        QCOMPARE(readBytes(prefs.store.damage()->copyPath), original);
}

void TestSettingsFile::defaultPathIsQSettingsOwn()
{
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarrow"), QStringLiteral("Quarrow"));
    QCOMPARE(SettingsPreferenceBackend::defaultPath(), settings.fileName());
}

// The awaited tasks need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "test_settings_file.moc"
