// Storing and deleting with a long saved list: a real store over a real file large enough for
// the store's own thread, and a real Secret Service (the keyring fixture). The entries are
// looked at on a worker while the window's loop turns, and nothing that changes the list
// meanwhile is lost.

#include "await_task.h"
#include "keychain_support.h"
#include "log_capture.h"
#include "test_support.h"
#include "utils/functions.h"
#include "utils/store/credential_store.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "utils/store/records.h"

#include <QFileInfo>
#include <QSemaphore>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>

using namespace quarrow;

namespace {

const QString prefix = QStringLiteral("quarrowv1_");
const QString listKey = QLatin1String(Utils::connectionKey);

ConnectionData makeRecord(int i, bool tunnel = false)
{
    ConnectionData r;
    r.key = Utils::newKey();
    r.name = QStringLiteral("Connection %1 with a name long enough to fill the file").arg(i);
    r.host = QStringLiteral("db-%1.example.internal").arg(i);
    r.savePassword = false; // the keychain is asked to remove, never to hold, a password
    r.createdDate = 1700000000000 + i;
    if (tunnel) {
        r.sshTunnel = SSHTunnelData{};
        r.sshTunnel->key = Utils::newKey();
        r.sshTunnel->sshHost = QStringLiteral("jump-%1.example").arg(i);
    }
    return r;
}

QStringList texts(const QList<ConnectionData> &records)
{
    QStringList result;
    for (const ConnectionData &record : records)
        result.append(record.toJson());
    return result;
}

// A file holding `records`, written by QSettings itself.
void writeFile(const QString &path, const QList<ConnectionData> &records)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(prefix + listKey, texts(records));
}

QStringList onDisk(const QString &path)
{
    SettingsPreferenceBackend reread(path);
    return reread.readAll(prefix).value(prefix + listKey).toStringList();
}

QList<ConnectionData> makeRecords(int count)
{
    QList<ConnectionData> records;
    for (int i = 0; i < count; ++i)
        records.append(makeRecord(i, i % 3 == 0));
    return records;
}

// Long enough for a worker, and the file for the store's own thread.
constexpr int longCount = 1000;

// Every thread of the shared pool waits until released: work given to the pool meanwhile
// waits in its queue, however fast or slow the machine.
class PoolHold {
public:
    PoolHold() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i) {
            m_blockers.append(QtConcurrent::run(QThreadPool::globalInstance(), [this] {
                ++m_waiting;
                m_gate.acquire();
            }));
        }
    }
    ~PoolHold() { release(); }
    PoolHold(const PoolHold &) = delete;
    PoolHold &operator=(const PoolHold &) = delete;

    bool holdsEveryThread() const { return m_waiting.load() == m_threads; }
    void release()
    {
        if (m_released)
            return;
        m_released = true;
        m_gate.release(m_threads);
        for (QFuture<void> &blocker : m_blockers)
            blocker.waitForFinished();
    }

private:
    const int m_threads;
    QSemaphore m_gate;
    std::atomic<int> m_waiting{0};
    QList<QFuture<void>> m_blockers;
    bool m_released = false;
};

bool scannedOnAWorker(const LogCapture &log)
{
    return log.messages(QStringLiteral("Utils")).contains(
        QStringLiteral("The list %1 of %2 entries is scanned on a worker").arg(listKey).arg(longCount));
}

} // namespace

class TestLongLists : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(testsupport::OwnKeychainService::fixtureRan(),
                 "the keyring fixture did not publish its Secret Service");
    }

    void init()
    {
        m_service = m_keychain.open();
        m_dir = std::make_unique<QTemporaryDir>();
        m_path = m_dir->filePath(QStringLiteral("Quarrow.ini"));
    }

    void cleanup()
    {
        const QString error = m_keychain.close();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void storeAndDelete_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("short") << 20;
        QTest::newRow("just short of long") << int(Utils::longList) - 3; // two stores make it one under
        QTest::newRow("long") << longCount;
    }

    // The exact list results, in memory and on disk. A short list changes in memory at once,
    // as each operation is called; a long one once the worker has looked at every entry,
    // with the loop turning meanwhile.
    void storeAndDelete()
    {
        QFETCH(int, count);
        const bool isLong = count >= Utils::longList;
        QList<ConnectionData> records = makeRecords(count);
        writeFile(m_path, records);
        QCOMPARE(QFileInfo(m_path).size() >= SettingsPreferenceBackend::largeFileBytes, isLong);
        SettingsPreferenceBackend backend(m_path);
        AWAIT(store, PreferenceStore::open(backend, prefix));

        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(0);

        // An edit of a record in the middle moves it to the end; a new one is appended.
        ConnectionData edited = records.at(count / 2);
        edited.name = QStringLiteral("Edited");
        AWAIT(storedEdit, Utils::storeConnection(*store, edited));
        QVERIFY2(storedEdit.ok(), qPrintable(storedEdit.error));
        records.removeAt(count / 2);
        records.append(edited);
        const ConnectionData added = makeRecord(count);
        AWAIT(storedNew, Utils::storeConnection(*store, added));
        QVERIFY2(storedNew.ok(), qPrintable(storedNew.error));
        records.append(added);
        QCOMPARE(store->getStringList(listKey), std::optional<QStringList>(texts(records)));

        const quint64 revision = store->revision(listKey);
        const int ticksBefore = ticks;
        const QString doomed = records.at(1).key; // a record with a tunnel
        auto deleting = Utils::deleteItem(*store, doomed);
        QCOMPARE(store->revision(listKey) != revision, !isLong);
        while (store->revision(listKey) == revision)
            QTest::qWait(1);
        QVERIFY(!isLong || ticks - ticksBefore >= 2);
        AWAIT(deleted, std::move(deleting));
        QVERIFY(deleted.deleted && deleted.credentialsRemoved);
        records.removeAt(1);
        QCOMPARE(store->getStringList(listKey), std::optional<QStringList>(texts(records)));

        QVERIFY(store->finishPendingWrites(PreferenceStore::exitWaitMs));
        QCOMPARE(onDisk(m_path), texts(records));
    }

    void concurrentChanges_data()
    {
        QTest::addColumn<bool>("storeFirst"); // else two deletes
        QTest::newRow("store during a delete") << true;
        QTest::newRow("two deletes") << false;
    }

    // Changes of the list made while another operation's worker looks at it all hold.
    void concurrentChanges()
    {
        QFETCH(bool, storeFirst);
        QList<ConnectionData> records = makeRecords(longCount);
        writeFile(m_path, records);
        SettingsPreferenceBackend backend(m_path);
        AWAIT(store, PreferenceStore::open(backend, prefix));

        const ConnectionData added = makeRecord(longCount);
        std::optional<QCoro::Task<Utils::StoreOutcome>> storing;
        // The workers are held until both operations have handed the list to one.
        PoolHold pool;
        QTRY_VERIFY(pool.holdsEveryThread());
        if (storeFirst) {
            // The store asks the keychain first, then gives the list to a worker: the delete
            // begins while it waits for it.
            LogCapture log;
            storing.emplace(Utils::storeConnection(*store, added));
            QTRY_VERIFY_WITH_TIMEOUT(scannedOnAWorker(log), 30000);
            QVERIFY(!storing->isReady());
        }
        const quint64 revision = store->revision(listKey);
        auto first = Utils::deleteItem(*store, records.at(0).key);
        std::optional<QCoro::Task<Utils::DeleteOutcome>> second;
        if (!storeFirst)
            second.emplace(Utils::deleteItem(*store, records.at(longCount - 1).key));
        QCOMPARE(store->revision(listKey), revision); // both are looking at one list
        pool.release();
        AWAIT(firstDone, std::move(first));
        QVERIFY(firstDone.deleted);
        if (second) {
            AWAIT(secondDone, std::move(*second));
            QVERIFY(secondDone.deleted);
            records.removeAt(longCount - 1);
        }
        records.removeAt(0);
        if (storing) {
            AWAIT(stored, std::move(*storing));
            QVERIFY2(stored.ok(), qPrintable(stored.error));
            records.append(added);
        }
        QCOMPARE(store->getStringList(listKey), std::optional<QStringList>(texts(records)));
        QVERIFY(store->finishPendingWrites(PreferenceStore::exitWaitMs));
        QCOMPARE(onDisk(m_path), texts(records));
    }

    // A long favourites list: removing one keeps the others, the lookups follow every change.
    void longFavourites()
    {
        writeFile(m_path, makeRecords(longCount));
        SettingsPreferenceBackend backend(m_path);
        AWAIT(store, PreferenceStore::open(backend, prefix));
        const QString connection = Utils::newKey();
        QStringList favourites;
        for (int i = 0; i < int(Utils::longList) * 2; ++i)
            favourites.append(FavouriteData{i % 2 ? connection : QStringLiteral("other"), QStringLiteral("public.t%1").arg(i)}.toJson());
        AWAIT(written, store->setStringList(QLatin1String(Utils::favouritesKey), favourites));
        QVERIFY(written);
        const QString table = QStringLiteral("public.t7");
        QVERIFY(Utils::isFavourite(*store, table, connection));
        QCOMPARE(Utils::readFavourites(*store, connection).size(), int(Utils::longList));

        auto removing = Utils::deleteFravorite(*store, table, connection);
        auto adding = Utils::addFavourite(*store, QStringLiteral("public.new"), connection);
        AWAIT(removed, std::move(removing));
        AWAIT(added, std::move(adding));
        QVERIFY(removed && added);
        favourites.removeAt(7);
        favourites.append(FavouriteData{connection, QStringLiteral("public.new")}.toJson());
        QCOMPARE(store->getStringList(QLatin1String(Utils::favouritesKey)), std::optional<QStringList>(favourites));
        QVERIFY(!Utils::isFavourite(*store, table, connection));
        QVERIFY(Utils::isFavourite(*store, QStringLiteral("public.new"), connection));
        QVERIFY(!Utils::isFavourite(*store, QStringLiteral("public.new"), QStringLiteral("other")));
        QCOMPARE(Utils::readFavourites(*store, connection).last().key, QStringLiteral("public.new"));
        AWAIT(cleared, store->clear());
        QVERIFY(cleared);
        QVERIFY(!Utils::isFavourite(*store, QStringLiteral("public.new"), connection));
    }

private:
    testsupport::OwnKeychainService m_keychain;
    QString m_service;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

QTEST_MAIN(TestLongLists)
#include "test_long_lists.moc"
