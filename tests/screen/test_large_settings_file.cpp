// A settings file large enough to hold the window up is read and written on the store's own
// thread: real files, written by QSettings, read back by a fresh backend.

#include "await_task.h"
#include "entry/main.h"
#include "screen/connections_screen.h"
#include "test_support.h"
#include "utils/functions.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "utils/store/records.h"
#include "widgets/connection_tile.h"
#include "widgets/tile_grid.h"

#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace quarrow;

namespace {

const QString prefix = QStringLiteral("quarrowv1_");
const QString favouritesKey = QLatin1String(Utils::favouritesKey);

QStringList recordTexts(int count)
{
    QStringList texts;
    for (int i = 0; i < count; ++i) {
        ConnectionData r;
        r.key = Utils::newKey();
        r.name = QStringLiteral("Connection %1 with a name long enough to fill the file").arg(i);
        r.host = QStringLiteral("db-%1.example.internal").arg(i);
        // Dates out of the stored order, some equal: the screen sorts them.
        r.createdDate = 1700000000000 + (i * 7919) % 250;
        texts.append(r.toJson());
    }
    return texts;
}

// Big enough for the store's thread when `records` is large, sound or broken on its first line.
QByteArray writeFile(const QString &path, int records, bool damaged)
{
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(prefix + QStringLiteral("connection"), recordTexts(records));
        settings.setValue(prefix + QStringLiteral("appearanceDark"), true);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return {};
    QByteArray bytes = file.readAll();
    if (damaged) {
        bytes.prepend("\"\n");
        file.seek(0);
        file.write(bytes);
    }
    return bytes;
}

QVariant onDisk(const QString &path, const QString &key)
{
    SettingsPreferenceBackend reread(path);
    return reread.readAll(prefix).value(prefix + key);
}

// One more than an inline build takes and large enough for the store's thread.
constexpr int manyRecords = ConnectionsScreen::inlineRecords * 2;

} // namespace

class TestLargeSettingsFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        Services::registerDefaults();
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_path = m_dir->filePath(QStringLiteral("Quarrow.ini"));
    }

    void opens_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("small") << 3 << false << true;
        QTest::newRow("small, damaged") << 3 << true << true;
        QTest::newRow("large") << manyRecords << false << false;
        QTest::newRow("large, damaged") << manyRecords << true << false;
    }

    // A large file is read elsewhere while the loop turns; a small one before the first frame.
    void opens()
    {
        QFETCH(int, records);
        QFETCH(bool, damaged);
        QFETCH(bool, atOnce);
        const QByteArray original = writeFile(m_path, records, damaged);
        QCOMPARE(QFileInfo(m_path).size() >= SettingsPreferenceBackend::largeFileBytes, !atOnce);

        SettingsPreferenceBackend backend(m_path);
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(0);
        auto opening = PreferenceStore::open(backend, prefix);
        QCOMPARE(opening.isReady(), atOnce);
        AWAIT(store, std::move(opening));
        QVERIFY(atOnce || ticks > 0);

        QCOMPARE(Utils::readConnections(*store).size(), records);
        QCOMPARE(store->getBool(QStringLiteral("appearanceDark")), std::optional<bool>(true));
        QCOMPARE(bool(store->damage()), damaged);
        if (damaged) {
            const std::optional<PreferenceDamage> told = store->takeUntoldDamage();
            QVERIFY(told);
            QCOMPARE(told->kind, PreferenceDamage::Kind::Damaged);
            QFile copy(told->copyPath);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), original);
            QVERIFY(!store->takeUntoldDamage());
        }
    }

    // Writes reach the file in the order given, also when the application quits with them
    // pending; one given after that is written at once.
    void writesInOrderUpToQuit()
    {
        writeFile(m_path, manyRecords, false);
        SettingsPreferenceBackend backend(m_path);
        AWAIT(store, PreferenceStore::open(backend, prefix));
        std::vector<QCoro::Task<bool>> writes;
        for (int i = 1; i <= 4; ++i) {
            writes.push_back(store->setStringList(favouritesKey, {QStringLiteral("v%1").arg(i)}));
            writes.push_back(store->setBool(QStringLiteral("appearanceDark"), i % 2 == 0));
            // The memory copy changes at once.
            QCOMPARE(store->getStringList(favouritesKey).value_or(QStringList()), QStringList{QStringLiteral("v%1").arg(i)});
        }
        QVERIFY(!writes.back().isReady());
        QVERIFY(store->finishPendingWrites(PreferenceStore::exitWaitMs));
        QCOMPARE(onDisk(m_path, favouritesKey).toString(), QStringLiteral("v4"));
        QCOMPARE(onDisk(m_path, QStringLiteral("appearanceDark")).toString(), QStringLiteral("true"));
        for (QCoro::Task<bool> &write : writes) {
            AWAIT(ok, std::move(write));
            QVERIFY(ok);
        }

        auto late = store->setStringList(favouritesKey, {QStringLiteral("late")});
        QVERIFY(late.isReady());
        QCOMPARE(onDisk(m_path, favouritesKey).toString(), QStringLiteral("late"));
    }

    // A write that cannot reach the file still says so; memory keeps the value.
    void failedWriteReportsFalse()
    {
        writeFile(m_path, manyRecords, false);
        SettingsPreferenceBackend backend(m_path);
        AWAIT(store, PreferenceStore::open(backend, prefix));
        // Where the file was, a directory: it can be neither read again nor replaced.
        QVERIFY(QFile::remove(m_path));
        QVERIFY(QDir().mkpath(m_path));
        AWAIT(added, Utils::addFavourite(*store, QStringLiteral("public.t"), QStringLiteral("k")));
        QVERIFY(!added);
        QCOMPARE(Utils::readFavourites(*store, QStringLiteral("k")).size(), 1);
        AWAIT(cleared, store->clear());
        QVERIFY(!cleared);
        QVERIFY(QFileInfo(m_path).isDir());
    }

    // Many saved connections: the screen puts them in order on a worker, keeping what it shows
    // meanwhile, then shows them newest first; a record is read when its tile is made.
    void connectionsScreenBuildsOffTheWindow()
    {
        writeFile(m_path, manyRecords, false);
        SettingsPreferenceBackend backend(m_path);
        AWAIT(store, PreferenceStore::open(backend, prefix));
        ConnectionsScreen screen(*store);
        auto *grid = screen.findChild<TileGrid *>();
        QCOMPARE(grid->count(), 1); // the demo connection
        QSignalSpy built(&screen, &ConnectionsScreen::contentBuilt);
        QVERIFY(built.wait(60000));
        QCOMPARE(grid->count(), manyRecords + 1);

        QList<ConnectionData> expected = Utils::readConnections(*store);
        std::stable_sort(expected.begin(), expected.end(),
                         [](const ConnectionData &a, const ConnectionData &b) { return a.createdDate > b.createdDate; });
        const QList<ConnectionTile *> tiles = screen.tiles();
        QCOMPARE(tiles.size(), TileGrid::firstBatch);
        for (int i = 1; i < tiles.size(); ++i)
            QCOMPARE(tiles.at(i)->record(), expected.at(i - 1));
    }

    // Start-up over a large file: the container says what it waits for, then holds the app.
    void startUpShowsTheWait()
    {
        writeFile(m_path, manyRecords, false);
        Services::registerPreferenceBackend(std::make_unique<SettingsPreferenceBackend>(m_path));
        QWidget container;
        container.resize(900, 700);
        container.show();
        auto starting = quarrow::main(&container);
        QVERIFY(!starting.isReady());
        const auto *indicator = container.findChild<QProgressBar *>(QStringLiteral("loadingIndicator"));
        QVERIFY(indicator);
        QCOMPARE(indicator->accessibleName(), QStringLiteral("Loading saved connections"));
        QVERIFY(testsupport::runVoidTask(std::move(starting)));
        QVERIFY(!container.findChild<QProgressBar *>(QStringLiteral("loadingIndicator")));
        auto *screen = container.findChild<ConnectionsScreen *>();
        QVERIFY(screen);
        const TileGrid *grid = screen->findChild<TileGrid *>();
        QSignalSpy built(screen, &ConnectionsScreen::contentBuilt);
        if (grid->count() != manyRecords + 1)
            QVERIFY(built.wait(60000));
        QCOMPARE(grid->count(), manyRecords + 1);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

QTEST_MAIN(TestLargeSettingsFile)
#include "test_large_settings_file.moc"
