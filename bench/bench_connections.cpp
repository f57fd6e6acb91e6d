// Building and laying out the Connections screen with 300 saved connections, against the
// same screen with none, in the same run. Figures are printed, never asserted.

#include "main.h"
#include "screen/connections_screen.h"
#include "utils/functions.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "utils/store/records.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace quarrow;

namespace {

struct Store {
    explicit Store(const QString &path) : backend(path), prefs(backend, QStringLiteral("quarrowv1_")) {}
    SettingsPreferenceBackend backend;
    PreferenceStore prefs;
};

QStringList records(int count)
{
    QStringList texts;
    for (int i = 0; i < count; ++i) {
        ConnectionData r;
        r.key = Utils::newKey();
        r.name = QStringLiteral("Connection number %1 with a long name").arg(i);
        r.host = QStringLiteral("db-%1.example.internal").arg(i);
        r.port = 5432 + i % 7;
        r.database = QStringLiteral("app");
        r.username = QStringLiteral("viewer");
        r.createdDate = 1700000000000 + i * 997 % 300 * 1000;
        if (i % 3 == 0) {
            SSHTunnelData t;
            t.key = Utils::newKey();
            t.sshHost = QStringLiteral("jump.example");
            t.sshUsername = QStringLiteral("tunnel");
            r.sshTunnel = t;
        }
        texts.append(r.toJson());
    }
    return texts;
}

// One build of the screen inside the shared-state registry, laid out at 1000 x 800.
double buildOnce(PreferenceStore &prefs, bool paint)
{
    auto *host = new QWidget;
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    std::unique_ptr<ProviderScope> scope(buildProvider(prefs, host));
    scope->resize(1000, 800);
    scope->show();
    QCoreApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    auto *screen = new ConnectionsScreen(prefs);
    layout->addWidget(screen);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    screen->ensurePolished();
    scope->layout()->activate();
    layout->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (paint)
        screen->grab();
    const double ms = timer.nsecsElapsed() / 1e6;
    scope.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QTemporaryDir dir;
    Store empty(dir.filePath(QStringLiteral("empty.ini")));
    Store full(dir.filePath(QStringLiteral("full.ini")));
    {
        QEventLoop loop;
        auto write = full.prefs.setStringList(QStringLiteral("connection"), records(300));
        Q_UNUSED(write);
        QCoreApplication::processEvents();
    }
    if (Utils::readConnections(full.prefs).size() != 300) {
        std::fprintf(stderr, "the 300 records were not stored\n");
        return 1;
    }

    constexpr int rounds = 21;
    for (const bool paint : {false, true}) {
        buildOnce(empty.prefs, paint); // warm-up: fonts, styles, icon glyphs
        buildOnce(full.prefs, paint);
        std::vector<double> none, many;
        for (int i = 0; i < rounds; ++i) {
            none.push_back(buildOnce(empty.prefs, paint));
            many.push_back(buildOnce(full.prefs, paint));
        }
        const double a = median(none);
        const double b = median(many);
        std::printf("connections screen %s: 0 saved %.2f ms, 300 saved %.2f ms, extra %.2f ms (goal <= 16 ms), "
                    "ratio %.2f (median of %d)\n",
                    paint ? "build+layout+first paint" : "build+layout", a, b, b - a, a > 0 ? b / a : 0.0, rounds);
    }
    return 0;
}
