// One preference file, two Quarrow processes of the same user: what one writes, the other
// neither drops nor brings back. The writers are this executable started again with
// "--writer", over a real file and a real Secret Service (the keyring fixture).

#include "await_task.h"
#include "keychain_support.h"
#include "test_support.h"
#include "utils/functions.h"
#include "utils/store/credential_store.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_merge.h"
#include "utils/store/preference_store.h"
#include "utils/store/records.h"
#include "utils/store/settings_preference_backend.h"

#include <QCoreApplication>
#include <QLockFile>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cstdio>
#include <memory>

using namespace quarrow;

namespace {

const QString prefix = QStringLiteral("quarrowv1_");
constexpr int rounds = 100;
// Every tenth round a writer deletes the record it stored five rounds before.
constexpr int deleteEvery = 10;
// Round 10 deletes record 5, round 20 record 15, and so on up to round 100 with record 95: ten
// deletions per writer, ninety records left.
constexpr int deleteBack = 5;

ConnectionData makeRecord(const QString &name)
{
    ConnectionData r;
    r.key = Utils::newKey();
    r.name = name;
    r.host = QStringLiteral("db.internal");
    r.savePassword = false;
    r.createdDate = Utils::nowMilliseconds();
    return r;
}

// The texts go in unescaped, so key and name must be free of quotes and backslashes. Fixed keys
// let several versions of one record be written down by hand.
QString entry(const QString &key, const QString &name)
{
    return QStringLiteral("{\n \"key\": \"%1\",\n \"name\": \"%2\"\n}").arg(key, name);
}

QString favourite(const QString &connection, const QString &table)
{
    return FavouriteData{connection, table}.toJson();
}

// Opens its own backend and store, so the answer comes from the file and not from the memory of a
// store under test. Names keep the order of the list.
QStringList namesOnDisk(const QString &path)
{
    SettingsPreferenceBackend reread(path);
    PreferenceStore store(reread, prefix);
    QStringList names;
    for (const ConnectionData &record : Utils::readConnections(store))
        names.append(record.name);
    return names;
}

// One writer process: stores `rounds` connections one by one, deletes some of its own, and
// adds a favourite each round.
int writer(const QString &path, const QString &name, const QString &service)
{
    // Registration belongs to a process, so the writer sets up its own store under the service
    // name handed over by the test.
    Services::registerCredentialStore(makeSystemCredentialStore(service));
    SettingsPreferenceBackend backend(path);
    PreferenceStore store(backend, prefix);
    QStringList keys;
    for (int i = 1; i <= rounds; ++i) {
        const ConnectionData record = makeRecord(QStringLiteral("%1-%2").arg(name).arg(i));
        keys.append(record.key);
        // An empty result from runTask counts as a failure, the same as a refused write. The exit
        // code tells the steps apart: 1 storing, 2 favourite, 3 deletion, 4 unfinished writes.
        const std::optional<Utils::StoreOutcome> stored = testsupport::runTask(Utils::storeConnection(store, record));
        if (!stored || !stored->stored) {
            std::fprintf(stderr, "%s: round %d was not stored\n", qPrintable(name), i);
            return 1;
        }
        if (!testsupport::runTask(Utils::addFavourite(store, QStringLiteral("public.%1_%2").arg(name).arg(i), record.key))
                 .value_or(false))
            return 2;
        if (i % deleteEvery == 0) {
            // Rounds count from 1 and the list from 0, hence the extra 1: round 10 takes index 4,
            // the key of record 5.
            const std::optional<Utils::DeleteOutcome> deleted
                = testsupport::runTask(Utils::deleteItem(store, keys.at(i - deleteBack - 1)));
            if (!deleted || !deleted->deleted)
                return 3;
        }
    }
    // Waits a limited time for writes still under way; leaving earlier could lose the last of
    // them.
    return store.finishPendingWrites(PreferenceStore::exitWaitMs) ? 0 : 4;
}

} // namespace

class TestSharedSettingsFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The keyring is checked before anything else, as a failure here keeps every other test
        // from running.
        QVERIFY2(testsupport::OwnKeychainService::fixtureRan(),
                 "the keyring fixture did not publish its Secret Service");
    }

    void init()
    {
        m_service = m_keychain.open();
        // Replacing the pointer also deletes the directory of the previous test.
        m_dir = std::make_unique<QTemporaryDir>();
        m_path = m_dir->filePath(QStringLiteral("Quarrow.ini"));
    }

    void cleanup()
    {
        const QString error = m_keychain.close();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // A three-way merge: base is the list both sides started from, and comparing each side with it
    // tells an addition from a deletion. An entry only we have is new if base lacks it, and
    // deleted by them if base has it.
    void merge_data()
    {
        QTest::addColumn<QStringList>("base");
        QTest::addColumn<QStringList>("ours");
        QTest::addColumn<QStringList>("theirs");
        QTest::addColumn<QStringList>("merged");
        // The first argument is the key that identifies a record; a, a2 and a3 below share one, so
        // they are versions of a single record.
        const QString a = entry("a", "A"), b = entry("b", "B"), c = entry("c", "C");
        const QString a2 = entry("a", "A edited"), a3 = entry("a", "A edited there");
        // The same table in two connections makes two different favourites.
        const QString fa = favourite("a", "public.t"), fb = favourite("b", "public.t");
        // In all rows the result follows our order, without what they removed or replaced, and
        // then adds what is new from them. Here ours gives a and b, and their c goes last.
        QTest::newRow("both-add") << QStringList{a} << QStringList{a, b} << QStringList{a, c} << QStringList{a, b, c};
        QTest::newRow("they-deleted-we-added") << QStringList{a, b} << QStringList{a, b, c} << QStringList{b}
                                               << QStringList{b, c};
        QTest::newRow("we-deleted-they-added") << QStringList{a, b} << QStringList{b} << QStringList{a, b, c}
                                               << QStringList{b, c};
        // Our a is unchanged since base, so their edit replaces it; the edited text counts as new
        // and lands behind b.
        QTest::newRow("they-edited-we-added") << QStringList{a} << QStringList{a, b} << QStringList{a2}
                                              << QStringList{b, a2};
        // When both changed the same record, the version of the side now writing wins.
        QTest::newRow("both-edited-ours-is-later") << QStringList{a, b} << QStringList{b, a2} << QStringList{b, a3}
                                                   << QStringList{b, a2};
        // A deletion here beats an edit there: the record does not return in its edited form.
        QTest::newRow("we-deleted-what-they-edited") << QStringList{a, b} << QStringList{b} << QStringList{a3, b}
                                                     << QStringList{b};
        // The entry is missing from base and from theirs, so it counts as our addition and keeps
        // its place in front.
        QTest::newRow("we-put-back-a-failed-delete") << QStringList{b} << QStringList{a, b} << QStringList{b}
                                                     << QStringList{a, b};
        QTest::newRow("nothing-changed-here") << QStringList{a} << QStringList{a} << QStringList{c} << QStringList{c};
        QTest::newRow("favourites-of-two-connections")
            << QStringList{fa} << QStringList{} << QStringList{fa, fb} << QStringList{fb};
        // Texts without a key can only be compared whole. They dropped "null" and added "y", we
        // added "x", and both additions survive.
        QTest::newRow("texts-that-are-no-record") << QStringList{"null"} << QStringList{"null", "x"}
                                                  << QStringList{"y"} << QStringList{"x", "y"};
    }

    // Each row is a real interleaving of two windows' changes of one list.
    void merge()
    {
        QFETCH(QStringList, base);
        QFETCH(QStringList, ours);
        QFETCH(QStringList, theirs);
        QFETCH(QStringList, merged);
        QCOMPARE(PreferenceMerge::lists(base, ours, theirs), merged);
    }

    // Two processes store, delete and favourite at once, each write awaited: every record of
    // both is in the file once, and none that was deleted.
    void twoProcessesKeepEveryRecord()
    {
        QProcess first, second;
        // Passes the writers' error output on, so the round that failed shows up in the log of
        // this test.
        for (QProcess *process : {&first, &second})
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString self = QCoreApplication::applicationFilePath();
        first.start(self, {QStringLiteral("--writer"), m_path, QStringLiteral("first"), m_service});
        // Started before the first one is waited for, so that the two really overlap.
        second.start(self, {QStringLiteral("--writer"), m_path, QStringLiteral("second"), m_service});
        for (QProcess *process : {&first, &second}) {
            QVERIFY(process->waitForFinished(240000));
            QCOMPARE(process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(process->exitCode(), 0);
        }
        QStringList expected;
        for (const char *name : {"first", "second"}) {
            for (int i = 1; i <= rounds; ++i) {
                // The remainder left out is 10 - 5 = 5, which drops rounds 5, 15 up to 95. That
                // leaves 90 names per writer, 180 in all.
                if (i % deleteEvery != deleteEvery - deleteBack)
                    expected.append(QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(i));
            }
        }
        QStringList names = namesOnDisk(m_path);
        // How the two processes interleave differs from run to run, so only the sorted names can
        // be compared. A record stored twice would still show as an extra name.
        names.sort();
        expected.sort();
        QCOMPARE(names, expected);
        SettingsPreferenceBackend reread(m_path);
        const QStringList favourites = reread.readAll(prefix).value(prefix + QLatin1String(Utils::favouritesKey)).toStringList();
        // One favourite per round and writer, 200 in all: those of deleted connections are
        // expected to stay.
        QCOMPARE(favourites.size(), 2 * rounds);
        // The count alone would miss one favourite doubled while another is lost; the set would
        // then hold fewer than 200.
        QCOMPARE(QSet<QString>(favourites.begin(), favourites.end()).size(), 2 * rounds);
    }

    // An open window takes what another one stored or deleted, and its own next write keeps it.
    void openStoreFollowsTheFile()
    {
        const ConnectionData mine = makeRecord(QStringLiteral("mine"));
        const ConnectionData theirs = makeRecord(QStringLiteral("theirs"));
        // Two backends and stores over one path play the two windows within a single process.
        SettingsPreferenceBackend ownBackend(m_path), otherBackend(m_path);
        PreferenceStore own(ownBackend, prefix);
        PreferenceStore other(otherBackend, prefix);
        // Attached before the other store writes, or the signal could pass unseen.
        QSignalSpy told(&own, &PreferenceStore::changedElsewhere);

        AWAIT(stored, Utils::storeConnection(other, theirs));
        QVERIFY(stored.ok());
        QVERIFY(told.wait(10000));
        // The signal names the changed keys without their prefix.
        QCOMPARE(told.last().first().toStringList(), QStringList{QLatin1String(Utils::connectionKey)});
        QCOMPARE(Utils::readConnections(own), QList<ConnectionData>{theirs});

        AWAIT(storedHere, Utils::storeConnection(own, mine));
        QVERIFY(storedHere.ok());
        // The other store learns of the change only through the event loop, so the comparison is
        // repeated until it holds or ten seconds pass. Their record comes first because this store
        // had taken it over before adding its own.
        QTRY_COMPARE_WITH_TIMEOUT(Utils::readConnections(other), (QList<ConnectionData>{theirs, mine}), 10000);

        AWAIT(deleted, Utils::deleteItem(other, theirs.key));
        QVERIFY(deleted.deleted);
        // The deletion must reach a store that still holds the record in its list, without the
        // record coming back from there.
        QTRY_COMPARE_WITH_TIMEOUT(Utils::readConnections(own), QList<ConnectionData>{mine}, 10000);
        QCOMPARE(namesOnDisk(m_path), QStringList{QStringLiteral("mine")});
    }

    // A write waits while another process holds the file's lock, then keeps what that one wrote.
    void writeWaitsForTheLock()
    {
        SettingsPreferenceBackend backend(m_path);
        PreferenceStore store(backend, prefix);
        {
            // Closed before the lock is taken, because QSettings needs that same lock to write the
            // file.
            QSettings elsewhere(m_path, QSettings::IniFormat);
            elsewhere.setValue(prefix + QLatin1String(Utils::connectionKey),
                               QStringList{makeRecord(QStringLiteral("theirs")).toJson()});
        }
        QLockFile held(m_path + QStringLiteral(".lock")); // the one QSettings takes too
        // A wait of zero tries once; nobody else should hold the lock at this point.
        QVERIFY(held.tryLock(0));
        bool done = false;
        // The lambda captures nothing and takes references as parameters: those are kept in the
        // coroutine's frame, while captures would vanish with the temporary lambda at the end of
        // the statement. The task is not awaited, since it cannot finish before the lock is
        // released further down.
        [](PreferenceStore &s, bool &flag) -> QCoro::Task<void> {
            co_await Utils::storeConnection(s, makeRecord(QStringLiteral("mine")));
            flag = true;
        }(store, done);
        // The write is on its way and waits: the file keeps only theirs.
        QTest::qWait(300);
        QVERIFY(!done);
        QCOMPARE(namesOnDisk(m_path), QStringList{QStringLiteral("theirs")});
        held.unlock();
        // Generous, as the waiting write may pause between its attempts to get the lock.
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QStringList names = namesOnDisk(m_path);
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("mine"), QStringLiteral("theirs")}));
    }

private:
    testsupport::OwnKeychainService m_keychain;
    QString m_service;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

// Written out instead of using the QTest macro because the same program serves as test and as
// writer. Other arguments go on to QTest untouched.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Five arguments: the program, the switch, the path, the writer's name and the keyring
    // service, in the order the test passes them.
    if (argc == 5 && qstrcmp(argv[1], "--writer") == 0) {
        // The writer never reaches initTestCase, and test mode does not carry over to a child
        // process, so it is switched on here again.
        QStandardPaths::setTestModeEnabled(true);
        return writer(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    }
    TestSharedSettingsFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_shared_settings_file.moc"
