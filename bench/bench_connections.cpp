// The Connections tab with 300 and 3 000 saved connections in the real window, against none:
// from the click on the tab to its frame painted and flushed by the window's backing store (the
// on-screen path: a shown window, its repaint manager, the platform's flush; never grab()), and
// from a tap on a tile to the selected tile's frame. Goal: each <= 50 ms. Printed, not asserted.
#include "app_target.h"
#include "bench_table.h"
#include "entry/main.h"
#include "screen/connections_screen.h"
#include "screen/home_screen.h"
#include "stall_meter.h"
#include "utils/functions.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "utils/store/records.h"
#include "widgets/connection_tile.h"

#include "test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace quarrow;

namespace {

constexpr int rounds = 7;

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

// Reports once the window has painted a frame and handed it to the platform: the repaint
// manager paints and flushes in one pass, so the frame is out when the loop next turns.
class FrameWatch : public QObject {
public:
    explicit FrameWatch(QWidget *window) : m_window(window) { qApp->installEventFilter(this); }
    ~FrameWatch() override { qApp->removeEventFilter(this); }
    void arm() { m_armed = true, m_flushed = false; }
    bool flushed() const { return m_flushed; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_armed && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            m_armed = false;
            QTimer::singleShot(0, this, [this] { m_flushed = true; });
        }
        return false;
    }

private:
    QWidget *m_window;
    bool m_armed = false;
    bool m_flushed = false;
};

struct App {
    SettingsPreferenceBackend backend{testsupport::temporaryIniPath()};
    PreferenceStore prefs{backend, QStringLiteral("quarrowv1_")};
    MyApp *root = nullptr;
    std::unique_ptr<ProviderScope> scope;
    explicit App(const QStringList &saved)
    {
        if (!saved.isEmpty())
            testsupport::runTask(prefs.setStringList(QStringLiteral("connection"), saved));
        root = new MyApp(prefs);
        scope.reset(buildProvider(prefs, root));
        scope->resize(1100, 760);
        scope->show();
        (void)QTest::qWaitForWindowExposed(scope.get());
        QTest::qWait(100);
    }
    HomeScreen *home() const { return root->findChild<HomeScreen *>(); }
};

// Milliseconds from `act` to its frame on screen.
double toFrame(FrameWatch &watch, const std::function<void()> &act)
{
    QElapsedTimer clock;
    clock.start();
    watch.arm();
    act();
    while (!watch.flushed() && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return clock.nsecsElapsed() / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
    double tab = 0;
    double tap = 0;
};

Figures measure(int saved)
{
    App app(records(saved));
    FrameWatch watch(app.scope.get());
    std::vector<double> tabs, taps;
    for (int round = 0; round < rounds; ++round) {
        app.home()->tabButton(3)->click(); // Settings: away from the tab
        QTest::qWait(50);
        tabs.push_back(toFrame(watch, [&] { QTest::mouseClick(app.home()->tabButton(0), Qt::LeftButton); }));
        QTest::qWait(50);
        auto *screen = qobject_cast<ConnectionsScreen *>(app.home()->currentScreen());
        ConnectionTile *demo = screen ? screen->tiles().value(0) : nullptr;
        if (!demo)
            break;
        taps.push_back(toFrame(watch, [&] { QTest::mouseClick(demo, Qt::LeftButton, {}, QPoint(100, 150)); }));
        // The tap selects the demo connection; another takes it back.
        QTest::qWait(50);
        QTest::mouseClick(demo, Qt::LeftButton, {}, QPoint(100, 150));
        QTest::qWait(50);
    }
    return {median(tabs), median(taps)};
}

} // namespace

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    Services::registerDefaults();
    const Figures none = measure(0);
    for (const int saved : {300, 3000}) {
        const Figures many = measure(saved);
        std::printf("Connections tab, %d saved (none: tab %.1f ms, tap %.1f ms): click on the tab to its frame %.1f ms, "
                    "tap on a tile to its frame %.1f ms (goal <= 50 ms; median of %d)\n",
                    saved, none.tab, none.tap, many.tab, many.tap, rounds);
        const std::string n = std::to_string(saved);
        benchtable::row("Connections tab, " + n + " saved: click to frame", benchtable::figure(many.tab, "ms"),
                        benchtable::figure(none.tab, "ms"), "-", many.tab / none.tab, "<= 50 ms");
        benchtable::row("Connections tab, " + n + " saved: tap to frame", benchtable::figure(many.tap, "ms"),
                        benchtable::figure(none.tap, "ms"), "-", many.tap / none.tap, "<= 50 ms");
    }
    return 0;
}
