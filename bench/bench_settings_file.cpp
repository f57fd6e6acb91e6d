// A 100 MB preference file (210 000 saved connections) against a small one, in the same run:
// the longest stall of the event loop while the store opens (what start-up waits for), while
// the Connections tab is made and shows its tiles, and while the first write is persisted; the
// time each takes to its end beside it. What the UI thread did before, all synchronously (our
// reader, the store opened over it, every record parsed, the first write through QSettings),
// is measured on the same file as the reference, and the idle event loop's own longest stall
// as the floor. Then the longest stall of storing one connection and of deleting one (with an
// SSH tunnel, so the recorded host key is looked after too) against the 100 MB file, through
// the keychain service (the keyring fixture), beside what looking at every entry cost the UI
// thread before. Medians of a few rounds. Figures are printed, never asserted.

#include "bench_table.h"
#include "screen/connections_screen.h"
#include "stall_meter.h"
#include "utils/functions.h"
#include "utils/store/credential_store.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "utils/store/records.h"
#include "utils/store/settings_file_reader.h"
#include "widgets/tile_grid.h"

#include "test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace quarrow;

namespace {

const QString prefix = QStringLiteral("quarrowv1_");
constexpr int rounds = 5;
constexpr auto limit = std::chrono::minutes(10);

// A file of `count` saved connections, written by QSettings itself.
QString makeFile(const QString &path, int count)
{
    QStringList texts;
    texts.reserve(count);
    for (int i = 0; i < count; ++i) {
        ConnectionData r;
        r.key = Utils::newKey();
        r.name = QStringLiteral("Connection number %1, \"quoted\"; with a long name").arg(i);
        r.host = QStringLiteral("db-%1.example.internal").arg(i);
        r.database = QStringLiteral("app");
        r.username = QStringLiteral("viewer");
        r.createdDate = 1700000000000 + i;
        if (i % 3 == 0) {
            r.sshTunnel = SSHTunnelData{};
            r.sshTunnel->key = Utils::newKey();
            r.sshTunnel->sshHost = QStringLiteral("jump.example");
        }
        texts.append(r.toJson());
    }
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(prefix + QStringLiteral("connection"), texts);
    settings.setValue(prefix + QStringLiteral("appearanceDark"), true);
    settings.sync();
    return path;
}

double ms(const QElapsedTimer &timer) { return timer.nsecsElapsed() / 1e6; }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

// Turns the event loop (never sleeping, which the meter would count) until `done` holds.
void turnUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count(), &loop, &QEventLoop::quit);
    poll.start(1);
    if (!done())
        loop.exec();
}

// The longest stall and the time to its end of one piece of work.
struct Span {
    double stallMs = 0;
    double tookMs = 0;
};

Span measured(const std::function<void()> &work)
{
    StallMeter meter;
    meter.start();
    QElapsedTimer timer;
    timer.start();
    work();
    const double took = ms(timer);
    return {meter.stop(), took};
}

struct Round {
    Span open, tab, write, quit;
    bool openedAtOnce = false;
    bool written = false;
    bool kept = false; // the written value is in the file after quitting
    int tiles = 0;
    // What the UI thread did before, synchronously.
    double syncOpen = 0, syncRecords = 0, syncWrite = 0;
};

Round measureAsync(const QString &path, int connections)
{
    Round round;
    SettingsPreferenceBackend backend(path);
    std::unique_ptr<PreferenceStore> store;
    round.open = measured([&] {
        auto opening = PreferenceStore::open(backend, prefix);
        round.openedAtOnce = opening.isReady();
        store = std::move(testsupport::runTask(std::move(opening), limit).value());
    });

    std::unique_ptr<ConnectionsScreen> screen;
    round.tab = measured([&] {
        screen = std::make_unique<ConnectionsScreen>(*store);
        screen->resize(1280, 800);
        screen->show();
        auto *grid = screen->findChild<TileGrid *>();
        turnUntil([&] { return grid->count() == connections + 1; });
        QCoreApplication::processEvents(); // the first frame
    });
    round.tiles = screen->findChild<TileGrid *>()->count() - 1;

    const QString table = QStringLiteral("public.t") + Utils::newKey();
    round.write = measured([&] {
        round.written = testsupport::runTask(Utils::addFavourite(*store, table, QStringLiteral("k")), limit).value_or(false);
    });

    // Two writes given just before quitting: the last must reach the file.
    (void)store->setBool(QStringLiteral("appearanceDark"), false);
    (void)store->setBool(QStringLiteral("appearanceDark"), true);
    round.quit = measured([&] { store->finishPendingWrites(PreferenceStore::exitWaitMs); });
    screen.reset();
    store.reset();
    SettingsPreferenceBackend reread(path);
    const QVariantMap all = reread.readAll(prefix);
    round.kept = all.value(prefix + QStringLiteral("appearanceDark")).toString() == QLatin1String("true")
                 && all.value(prefix + QStringLiteral("favourites")).toStringList().join(QString()).contains(table);
    return round;
}

void measureSync(const QString &path, Round &round)
{
    QElapsedTimer timer;
    timer.start();
    SettingsPreferenceBackend backend(path);
    const QVariantMap all = backend.readAll(prefix);
    round.syncOpen = ms(timer);
    timer.restart();
    QList<ConnectionData> records;
    for (const QString &entry : all.value(prefix + QStringLiteral("connection")).toStringList()) {
        if (auto record = ConnectionData::fromJson(entry))
            records.append(std::move(*record));
    }
    round.syncRecords = ms(timer);
    timer.restart();
    backend.setValue(prefix + QStringLiteral("lastBench"), QStringLiteral("x"));
    round.syncWrite = ms(timer);
}

double idleFloor()
{
    return measured([] {
               QEventLoop loop;
               QTimer::singleShot(300, &loop, &QEventLoop::quit);
               loop.exec();
           })
        .stallMs;
}

void report(const char *label, const QString &path, int connections, bool rows)
{
    std::vector<double> open, openTook, tab, tabTook, write, writeTook, quit, syncOpen, syncRecords, syncWrite, floor;
    bool atOnce = true, written = true, kept = true;
    int tiles = 0;
    // The references after every measured round: what they leave behind on the UI thread
    // (millions of freed blocks, which the allocator gathers up on a later large request)
    // stalled whatever step of the next round came first by 80-130 ms.
    std::vector<Round> measuredRounds;
    for (int i = 0; i < rounds; ++i) {
        floor.push_back(idleFloor());
        measuredRounds.push_back(measureAsync(path, connections));
    }
    for (Round &r : measuredRounds) {
        measureSync(path, r);
        open.push_back(r.open.stallMs);
        openTook.push_back(r.open.tookMs);
        tab.push_back(r.tab.stallMs);
        tabTook.push_back(r.tab.tookMs);
        write.push_back(r.write.stallMs);
        writeTook.push_back(r.write.tookMs);
        quit.push_back(r.quit.tookMs);
        syncOpen.push_back(r.syncOpen);
        syncRecords.push_back(r.syncRecords);
        syncWrite.push_back(r.syncWrite);
        atOnce = atOnce && r.openedAtOnce;
        written = written && r.written;
        kept = kept && r.kept;
        tiles = r.tiles;
    }
    std::printf("%-6s %6.1f MB, %d connections (%d tiles), idle floor %.1f ms, median of %d:\n", label,
                QFileInfo(path).size() / 1e6, connections, tiles, median(floor), rounds);
    std::printf("  open:            longest stall %8.1f ms, done after %8.1f ms (at once: %s)\n", median(open),
                median(openTook), atOnce ? "yes" : "no");
    std::printf("  Connections tab: longest stall %8.1f ms, tiles after %8.1f ms\n", median(tab), median(tabTook));
    std::printf("  first write:     longest stall %8.1f ms, persisted after %8.1f ms (%s)\n", median(write),
                median(writeTook), written ? "ok" : "FAILED");
    std::printf("  quit with 2 writes pending: %.1f ms; the last one in the file: %s\n", median(quit), kept ? "yes" : "NO");
    std::printf("  before, all on the UI thread: open %.1f ms, records %.1f ms, first write %.1f ms\n",
                median(syncOpen), median(syncRecords), median(syncWrite));
    if (!rows)
        return;
    const std::string floorText = benchtable::figure(median(floor), "ms");
    benchtable::row("worst stall, opening a 100 MB settings file", benchtable::figure(median(open), "ms"), floorText,
                    "-", NAN, "<= 16 ms");
    benchtable::row("worst stall, Connections tab with 210 000 saved", benchtable::figure(median(tab), "ms"), floorText,
                    "-", NAN, "<= 16 ms");
    benchtable::row("worst stall, first write to a 100 MB settings file", benchtable::figure(median(write), "ms"),
                    floorText, "-", NAN, "<= 16 ms");
}

// Storing one connection and deleting one, each to its end, on the 100 MB file.
struct ListRound {
    Span store, remove;
    bool ok = false;
    double syncScan = 0; // every entry parsed on the UI thread, as both did before
};

ListRound measureListChange(PreferenceStore &store, int round)
{
    ListRound result;
    const QStringList texts = store.getStringList(QStringLiteral("connection")).value_or(QStringList());
    ConnectionData record;
    record.key = Utils::newKey();
    record.name = QStringLiteral("Stored by the benchmark");
    record.password = Utils::xorEncrypt(QStringLiteral("bench-pw"));
    record.createdDate = Utils::nowMilliseconds();
    Utils::StoreOutcome stored;
    result.store = measured([&] { stored = testsupport::runTask(Utils::storeConnection(store, record), limit).value_or(stored); });
    // A record of the file with a tunnel (every third), a different one each round.
    const QString doomed = ConnectionData::fromJson(texts.at(round * 3)).value_or(ConnectionData{}).key;
    Utils::DeleteOutcome deleted;
    result.remove = measured([&] { deleted = testsupport::runTask(Utils::deleteItem(store, doomed), limit).value_or(deleted); });
    const QStringList after = store.getStringList(QStringLiteral("connection")).value_or(QStringList());
    result.ok = stored.ok() && deleted.deleted && deleted.credentialsRemoved && after.size() == texts.size()
                && ConnectionData::fromJson(after.last()).value_or(ConnectionData{}).key == record.key
                && !after.contains(texts.at(round * 3));
    QElapsedTimer timer;
    timer.start();
    int matches = 0;
    for (const QString &entry : texts)
        matches += QJsonDocument::fromJson(entry.toUtf8()).object().value(QLatin1String("key")) == QJsonValue(doomed);
    result.syncScan = ms(timer);
    result.ok = result.ok && matches == 1;
    return result;
}

void reportListChanges(const QString &path)
{
    Services::registerCredentialStore(makeSystemCredentialStore(QStringLiteral("QuarrowBench-") + Utils::newKey()));
    SettingsPreferenceBackend backend(path);
    std::unique_ptr<PreferenceStore> store = std::move(testsupport::runTask(PreferenceStore::open(backend, prefix), limit).value());
    std::vector<double> storeStall, storeTook, removeStall, removeTook, syncScan, floor;
    bool ok = true;
    for (int i = 0; i < rounds; ++i) {
        floor.push_back(idleFloor());
        const ListRound r = measureListChange(*store, i);
        storeStall.push_back(r.store.stallMs);
        storeTook.push_back(r.store.tookMs);
        removeStall.push_back(r.remove.stallMs);
        removeTook.push_back(r.remove.tookMs);
        syncScan.push_back(r.syncScan);
        ok = ok && r.ok;
    }
    store->finishPendingWrites(PreferenceStore::exitWaitMs);
    (void)testsupport::runTask(Services::credentialStore().removeAll(), limit);
    std::printf("100MB  store one connection / delete one, idle floor %.1f ms, median of %d (%s):\n", median(floor),
                rounds, ok ? "lists right" : "FAILED");
    std::printf("  store:  longest stall %8.1f ms, done after %8.1f ms\n", median(storeStall), median(storeTook));
    std::printf("  delete: longest stall %8.1f ms, done after %8.1f ms\n", median(removeStall), median(removeTook));
    std::printf("  before, every entry parsed on the UI thread: %.1f ms for each\n", median(syncScan));
    const std::string floorText = benchtable::figure(median(floor), "ms");
    benchtable::row("worst stall, storing a connection with 210 000 saved",
                    ok ? benchtable::figure(median(storeStall), "ms") : "failed", floorText, "-", NAN, "<= 16 ms");
    benchtable::row("worst stall, deleting a connection with 210 000 saved",
                    ok ? benchtable::figure(median(removeStall), "ms") : "failed", floorText, "-", NAN, "<= 16 ms");
}

} // namespace

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    Services::registerDefaults();
    QTemporaryDir dir;
    const QString small = makeFile(dir.filePath(QStringLiteral("small.ini")), 300);
    const QString large = makeFile(dir.filePath(QStringLiteral("large.ini")), 210000);
    {
        QFile file(large);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        QElapsedTimer timer;
        timer.start();
        const SettingsFileContent content = SettingsFileReader::read(bytes);
        std::printf("our reader alone on the 100 MB file: %.1f ms (complete: %s)\n", ms(timer),
                    content.complete() ? "yes" : "no");
    }
    report("small", small, 300, false);
    report("100MB", large, 210000, true);
    reportListChanges(large);
    return 0;
}
