// What a store write costs the window's thread with 10, 800 and 3 000 saved connections: the
// longest stall of the event loop while an appearance switch's write and a save of one
// connection (through the keychain service of the keyring fixture) go to their end, beside
// the idle loop's own longest stall (the floor) and what the same write took when it was made
// on the window's thread (the backend called directly). Medians of a few rounds; printed,
// never asserted.

#include "bench_table.h"
#include "stall_meter.h"
#include "utils/functions.h"
#include "utils/store/credential_store.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "utils/store/records.h"
#include "utils/store/settings_preference_backend.h"

#include "test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace quarrow;

namespace {

// The store is opened with this prefix and then takes bare keys, while makeFile and the direct
// backend take the full key. Both spellings must name the same entry, or the two ways of writing
// would not be compared on the same data.
const QString prefix = QStringLiteral("quarrowv1_");
constexpr int rounds = 7;
constexpr auto limit = std::chrono::minutes(2);

// The index decides the shape: every third record carries a tunnel, so 10 records hold four of
// them (0, 3, 6 and 9) and the JSON texts differ in length as i grows.
ConnectionData makeRecord(int i)
{
    ConnectionData r;
    r.key = Utils::newKey();
    r.name = QStringLiteral("Connection number %1 with a name of ordinary length").arg(i);
    r.host = QStringLiteral("db-%1.example.internal").arg(i);
    r.database = QStringLiteral("app");
    r.username = QStringLiteral("viewer");
    r.savePassword = false;
    r.createdDate = 1700000000000 + i;
    if (i % 3 == 0) {
        r.sshTunnel = SSHTunnelData{};
        r.sshTunnel->key = Utils::newKey();
        r.sshTunnel->sshHost = QStringLiteral("jump.example");
    }
    return r;
}

// The sync() puts the entries on disk before the path is returned, since the caller opens a
// backend on that file at once.
QString makeFile(const QString &path, int count)
{
    QStringList texts;
    for (int i = 0; i < count; ++i)
        texts.append(makeRecord(i).toJson());
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(prefix + QLatin1String(Utils::connectionKey), texts);
    settings.setValue(prefix + QLatin1String(Utils::appearanceDarkKey), false);
    settings.sync();
    return path;
}

// Takes a copy, so sorting leaves the caller's rounds in order. Seven values give index 3, the
// true middle; an even number would give the upper of the two middle ones. An empty list gives
// NAN, which benchtable::figure prints as "-".
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

// The work has to turn the event loop itself until it is done, as runTask and idleFloor's loop do;
// the meter covers just the span between start() and stop().
double stallOf(const std::function<void()> &work)
{
    StallMeter meter;
    meter.start();
    work();
    return meter.stop();
}

double idleFloor()
{
    return stallOf([] {
        QEventLoop loop;
        // The loop is the timer's context object, so quit() reaches this loop and ends exec()
        // after about 200 ms.
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        loop.exec();
    });
}

// Wall time of a blocking call, with no event loop involved: 2,500,000 ns come out as 2.5 ms.
double onWindowThread(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

void report(const QString &dir, int count)
{
    const QString path = makeFile(dir + QStringLiteral("/store-%1.ini").arg(count), count);
    // Declared before the store, so it is destroyed after it.
    SettingsPreferenceBackend backend(path);
    std::unique_ptr<PreferenceStore> store = std::move(testsupport::runTask(PreferenceStore::open(backend, prefix), limit).value());
    std::vector<double> floor, theme, save, themeBefore, saveBefore;
    bool ok = true;
    for (int i = 0; i < rounds; ++i) {
        floor.push_back(idleFloor());
        theme.push_back(stallOf([&] {
            // The file starts with false and round 0 writes true, so each round changes the value.
            // `&& ok` stands last: the write still runs after an earlier failure, and that failure
            // sticks. A task without a value counts as failed.
            ok = testsupport::runTask(store->setBool(QLatin1String(Utils::appearanceDarkKey), i % 2 == 0), limit).value_or(false) && ok;
        }));
        // Built outside the timed work, with indexes that continue after those in the file: 10 to
        // 16 for a count of 10.
        const ConnectionData record = makeRecord(count + i);
        save.push_back(stallOf([&] {
            ok = testsupport::runTask(Utils::storeConnection(*store, record), limit).value_or(Utils::StoreOutcome{}).ok() && ok;
        }));
    }
    // The same writes made on the window's thread, as a file under 256 KiB was written before.
    SettingsPreferenceBackend direct(path);
    (void)direct.readAll(prefix);
    for (int i = 0; i < rounds; ++i) {
        themeBefore.push_back(onWindowThread([&] { direct.setValue(prefix + QLatin1String(Utils::appearanceDarkKey), i % 2 == 0); }));
        const QStringList list = store->getStringList(QLatin1String(Utils::connectionKey)).value_or(QStringList());
        // The list is const, hence the copy to append to; that copy and the record's JSON text are
        // part of the measured time.
        saveBefore.push_back(onWindowThread([&] { direct.setValue(prefix + QLatin1String(Utils::connectionKey), QStringList(list) << makeRecord(i).toJson()); }));
    }
    // Has to come before the report, which reads the file's size from disk.
    store->finishPendingWrites(PreferenceStore::exitWaitMs);
    std::printf("%5d connections (%.0f kB), idle floor %.2f ms, median of %d%s:\n", count, QFileInfo(path).size() / 1e3,
                median(floor), rounds, ok ? "" : " (A WRITE FAILED)");
    std::printf("  appearance switch: longest window step %6.2f ms (on the window's thread it took %6.2f ms)\n",
                median(theme), median(themeBefore));
    std::printf("  save a connection: longest window step %6.2f ms (on the window's thread it took %6.2f ms)\n",
                median(save), median(saveBefore));
    const std::string floorText = benchtable::figure(median(floor), "ms");
    // One flag serves both series, so a single failed save marks this row as failed too. The ratio
    // is NAN because the goal is an absolute time.
    benchtable::row(QStringLiteral("longest window step, appearance write, %1 saved").arg(count).toStdString(),
                    ok ? benchtable::figure(median(theme), "ms") : "failed", floorText,
                    "on window: " + benchtable::figure(median(themeBefore), "ms"), NAN, "<= 2 ms");
    benchtable::row(QStringLiteral("longest window step, saving a connection, %1 saved").arg(count).toStdString(),
                    ok ? benchtable::figure(median(save), "ms") : "failed", floorText,
                    "on window: " + benchtable::figure(median(saveBefore), "ms"), NAN, "<= 2 ms");
}

} // namespace

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    Services::registerDefaults();
    // Registered after the defaults, under a service name with a fresh key, so the entries of this
    // run stay apart from others; removeAll() clears them at the end.
    Services::registerCredentialStore(makeSystemCredentialStore(QStringLiteral("QuarrowBench-") + Utils::newKey()));
    QTemporaryDir dir;
    for (int count : {10, 800, 3000})
        report(dir.path(), count);
    (void)testsupport::runTask(Services::credentialStore().removeAll(), limit);
    return 0;
}
