// Start-up and background figures of the user interface.
//
// (a) Start to first frame and peak memory of the real program (`quarrow`, as a user starts it)
//     against a separate bare Qt Widgets binary (bare_widgets_window: links Qt Widgets only),
//     both started the same way as processes on an X server of the bench's own (Xvfb). The
//     first frame is the first drawing into a top-level window of the X server, seen by the
//     X DAMAGE extension: nothing inside either program reports it, so both are timed alike.
//     Peak memory is the child's VmHWM half a second after that frame (what the idle window holds
//     at most by then, the work it deferred included).
// (b) The patterned background at 1280x800: the longest single turn of the event loop while a
//     new pattern is drawn (in slices, a turn each), how long until it shows, and a repaint of
//     content above it, which must only blit the cached layer; at pixel ratio 1 and 2.
//
//     bench_visual            both parts, the rows of the summary table at the end
//     bench_visual --once quarrow|bare [SETTLE_MS]   one start-up on $DISPLAY, figures on one line,
//                                                   the child ended SETTLE_MS after its frame
#include "bench_table.h"
#include "utils/functions.h"
#include "utils/store/records.h"
#include "utils/view/random_icons_painter.h"
#include "widgets/background_wallpaper.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace quarrow;

namespace {

constexpr int startRuns = 21;
int settleMs = 500;
constexpr int frameTimeoutMs = 20000;

double monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

long peakResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// The child's output is dropped: what the programs log is not part of their start-up figures.
pid_t spawnProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env, bool quiet = true)
{
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

void endProcess(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// An X server of the bench's own, so that nothing else draws on it.
class Xvfb {
public:
    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e)
            env.emplace_back(*e);
        m_pid = spawnProcess({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                              "-nolisten", "tcp", "-noreset"},
                             env, false);
        close(fds[1]);
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (m_pid <= 0 || number.empty())
            return false;
        m_display = ":" + number;
        return true;
    }
    ~Xvfb() { endProcess(m_pid); }
    const std::string &display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

struct Launch {
    double frameMs = 0;      // from the spawn to the first drawing into its window
    long peakAtFrameKb = 0;  // VmHWM right then
    long peakSettledKb = 0;  // VmHWM a second later
};

// Watches the X server for new top-level windows and the first drawing into any of them.
class FrameWatch {
public:
    explicit FrameWatch(const std::string &display)
    {
        m_connection = xcb_connect(display.c_str(), &m_screen);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < m_screen; ++i)
            xcb_screen_next(&it);
        m_root = it.data->root;
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(m_connection, &xcb_damage_id);
        if (!damage || !damage->present)
            return;
        m_damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(m_connection, xcb_damage_query_version(m_connection, 1, 1), nullptr));
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        // A round trip: the mask is in force before any child starts.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        m_ready = true;
    }
    ~FrameWatch()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    bool ready() const { return m_ready; }

    std::optional<Launch> launch(const std::vector<std::string> &argv, const std::vector<std::string> &env)
    {
        const double spawnedAt = monotonicMs();
        const pid_t pid = spawnProcess(argv, env);
        if (pid <= 0)
            return std::nullopt;
        std::optional<Launch> result;
        if (const std::optional<double> frameAt = waitForFrame(pid, spawnedAt + frameTimeoutMs)) {
            Launch launch;
            launch.frameMs = *frameAt - spawnedAt;
            launch.peakAtFrameKb = peakResidentKb(pid);
            usleep(settleMs * 1000);
            launch.peakSettledKb = peakResidentKb(pid);
            result = launch;
        }
        endProcess(pid);
        drain();
        return result;
    }

private:
    std::optional<double> waitForFrame(pid_t pid, double deadline)
    {
        pollfd p{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        while (monotonicMs() < deadline) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const std::unique_ptr<xcb_generic_event_t, decltype(&free)> owned(event, &free);
                const uint8_t type = event->response_type & 0x7f;
                if (type == m_damageEvent)
                    return monotonicMs();
                if (type == XCB_CREATE_NOTIFY) {
                    // Report the first change only: one event says the window has been drawn into.
                    // InputOnly windows refuse a damage object; their error is read and dropped.
                    const auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event);
                    xcb_damage_create(m_connection, xcb_generate_id(m_connection), created->window,
                                      XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                    xcb_flush(m_connection);
                }
            }
            if (xcb_connection_has_error(m_connection) || waitpid(pid, nullptr, WNOHANG) == pid)
                return std::nullopt;
            poll(&p, 1, 5);
        }
        return std::nullopt;
    }
    // The ended child's windows leave events behind; none of them may count for the next one.
    void drain()
    {
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
            free(event);
    }

    xcb_connection_t *m_connection = nullptr;
    int m_screen = 0;
    xcb_window_t m_root = 0;
    uint8_t m_damageEvent = 0;
    bool m_ready = false;
};

struct Program {
    const char *name;
    const char *path;
};
const Program programs[2] = {{"bare", QUARROW_BARE_WINDOW_PATH}, {"quarrow", QUARROW_PROGRAM_PATH}};

// What a user's desktop session would hand the program, minus what would make the two differ
// by chance: a private, empty configuration (the first start of a new user), no session bus
// (Qt would otherwise start a bus daemon of its own for the accessibility bridge).
std::vector<std::string> childEnvironment(const std::string &display, const std::string &home)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "DISPLAY" && name != "QT_QPA_PLATFORM" && name != "XDG_CONFIG_HOME"
            && name != "DBUS_SESSION_BUS_ADDRESS" && name != "XDG_RUNTIME_DIR" && name.rfind("QUARROW_", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("XDG_CONFIG_HOME=" + home + "/config");
    env.push_back("XDG_RUNTIME_DIR=" + home);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    return env;
}

template<typename T>
T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? T{} : values[values.size() / 2];
}

double median(const QList<double> &values) { return median(std::vector<double>(values.begin(), values.end())); }

int benchLargeSettingsStart(FrameWatch &watch, const std::string &display, QTemporaryDir &config);

int benchStart()
{
    Xvfb server;
    if (!server.start()) {
        std::printf("(a) no X server could be started (Xvfb)\n");
        return 1;
    }
    FrameWatch watch(server.display());
    if (!watch.ready()) {
        std::printf("(a) the X server has no DAMAGE extension\n");
        return 1;
    }
    QTemporaryDir config;
    std::vector<double> frame[2];
    std::vector<long> atFrame[2], settled[2];
    // One uncounted start each (disk cache, font cache), then the two in turn, so that drift of
    // the machine hits both alike.
    for (int run = -1; run < startRuns; ++run) {
        for (int v = 0; v < 2; ++v) {
            const std::string home = config.filePath(QStringLiteral("%1-%2").arg(v).arg(run)).toStdString();
            const std::optional<Launch> launch =
                watch.launch({programs[v].path}, childEnvironment(server.display(), home));
            if (!launch) {
                std::printf("(a) start-up run of %s showed no frame\n", programs[v].name);
                return 1;
            }
            if (run < 0)
                continue;
            frame[v].push_back(launch->frameMs);
            atFrame[v].push_back(launch->peakAtFrameKb);
            settled[v].push_back(launch->peakSettledKb);
        }
    }
    std::printf("(a) start to first frame on Xvfb (X DAMAGE), median of %d processes each\n", startRuns);
    for (int v = 0; v < 2; ++v)
        std::printf("    %-8s spawn->frame %7.1f ms (min %.1f)   VmHWM at frame %7ld kB, %d ms later %7ld kB\n",
                    programs[v].name, median(frame[v]), *std::min_element(frame[v].begin(), frame[v].end()),
                    median(atFrame[v]), settleMs, median(settled[v]));
    const double ratio = median(frame[1]) / median(frame[0]);
    const double extraMb = (median(settled[1]) - median(settled[0])) / 1024.0;
    std::printf("    quarrow/bare: first frame %.2fx, peak memory %+.1f MB\n", ratio, extraMb);
    benchtable::row("start-up to first frame (Xvfb)", benchtable::figure(median(frame[1]), "ms"),
                    benchtable::figure(median(frame[0]), "ms"), "-", ratio, "<= 1.3x");
    char extra[32];
    const double atFrameExtraMb = (median(atFrame[1]) - median(atFrame[0])) / 1024.0;
    std::snprintf(extra, sizeof extra, " (%+.1f MB)", atFrameExtraMb);
    benchtable::row("start-up peak memory at first frame (VmHWM)",
                    benchtable::figure(median(atFrame[1]) / 1024.0, "MB") + extra,
                    benchtable::figure(median(atFrame[0]) / 1024.0, "MB"), "-",
                    double(median(atFrame[1])) / double(median(atFrame[0])), "<= +10 MB");
    // Later the window opens the connectors' libraries, which the first connect then finds.
    std::snprintf(extra, sizeof extra, " (%+.1f MB)", extraMb);
    benchtable::row("peak memory " + std::to_string(settleMs) + " ms later, libraries opened",
                    benchtable::figure(median(settled[1]) / 1024.0, "MB") + extra,
                    benchtable::figure(median(settled[0]) / 1024.0, "MB"), "-",
                    double(median(settled[1])) / double(median(settled[0])), "-");
    return benchLargeSettingsStart(watch, server.display(), config);
}

// A settings file of `count` saved connections (some 480 bytes each), written by QSettings.
bool writeLargeSettings(const QString &path, int count)
{
    QStringList texts;
    texts.reserve(count);
    for (int i = 0; i < count; ++i) {
        quarrow::ConnectionData r;
        r.key = quarrow::Utils::newKey();
        r.name = QStringLiteral("Connection number %1, \"quoted\"; with a long name").arg(i);
        r.host = QStringLiteral("db-%1.example.internal").arg(i);
        r.database = QStringLiteral("app");
        r.username = QStringLiteral("viewer");
        r.createdDate = 1700000000000 + i;
        if (i % 3 == 0) {
            r.sshTunnel = quarrow::SSHTunnelData{};
            r.sshTunnel->key = quarrow::Utils::newKey();
            r.sshTunnel->sshHost = QStringLiteral("jump.example");
        }
        texts.append(r.toJson());
    }
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(QStringLiteral("quarrowv1_connection"), texts);
    settings.setValue(QStringLiteral("quarrowv1_appearanceDark"), true);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// Start-up to the first frame with a 150 MB settings file (reading it takes seconds), beside
// the bare binary's, in turn.
int benchLargeSettingsStart(FrameWatch &watch, const std::string &display, QTemporaryDir &config)
{
    const QString file = config.filePath(QStringLiteral("large.conf"));
    if (!writeLargeSettings(file, 350000))
        return 1;
    const double megabytes = QFileInfo(file).size() / 1048576.0;
    constexpr int runs = 9;
    std::vector<double> frame[2];
    for (int run = -1; run < runs; ++run) {
        for (int v = 0; v < 2; ++v) {
            const QString home = config.filePath(QStringLiteral("large-%1-%2").arg(v).arg(run));
            if (v == 1) {
                // The program's own file (SettingsPreferenceBackend::defaultPath() under this
                // XDG_CONFIG_HOME), linked, not copied.
                QDir().mkpath(home + QStringLiteral("/config/Quarrow"));
                if (::link(QFile::encodeName(file).constData(),
                           QFile::encodeName(home + QStringLiteral("/config/Quarrow/Quarrow.ini")).constData())
                    != 0)
                    return 1;
            }
            const std::optional<Launch> launch = watch.launch({programs[v].path}, childEnvironment(display, home.toStdString()));
            if (!launch) {
                std::printf("(a) start-up of %s with a large settings file showed no frame\n", programs[v].name);
                return 1;
            }
            if (run >= 0)
                frame[v].push_back(launch->frameMs);
        }
    }
    const double ratio = median(frame[1]) / median(frame[0]);
    std::printf("    with a %.0f MB settings file: quarrow spawn->frame %.1f ms, bare %.1f ms: %.2fx\n", megabytes,
                median(frame[1]), median(frame[0]), ratio);
    char name[96];
    std::snprintf(name, sizeof name, "start-up to first frame, %.0f MB settings", megabytes);
    benchtable::row(name, benchtable::figure(median(frame[1]), "ms"), benchtable::figure(median(frame[0]), "ms"), "-",
                    ratio, "<= 1.3x");
    return 0;
}

// One start-up on the display the caller gives (for timing the whole process from outside).
int startOnce(const char *variant)
{
    const char *display = getenv("DISPLAY");
    FrameWatch watch(display ? display : "");
    if (!watch.ready())
        return 2;
    for (const Program &program : programs) {
        if (qstrcmp(program.name, variant) != 0)
            continue;
        QTemporaryDir config;
        const std::optional<Launch> launch =
            watch.launch({program.path}, childEnvironment(display, config.path().toStdString()));
        if (!launch)
            return 1;
        std::printf("%s frame %.1f ms, VmHWM %ld kB\n", program.name, launch->frameMs, launch->peakSettledKb);
        return 0;
    }
    return 2;
}

double timeMs(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

constexpr QSize backgroundArea(1280, 800);
constexpr int backgroundRounds = 15;

struct BackgroundFigures {
    QList<double> painterMs, requestMs, turnMs, turns, shownMs, blitMs, contentMs;
    int icons = 0;
    int drawn = 0;
    qreal ratio = 1;
    bool contentKeptLayer = true;
};

// The painter alone, the whole pattern in one go into an image of the same size: what one turn
// would cost if the pattern were not sliced.
void timePainter(BackgroundFigures &figures)
{
    RandomIconsPainter painter(RandomIconsPainter::wallpaperIcons());
    for (int n = 0; n < backgroundRounds; ++n) {
        QImage image(backgroundArea, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter canvas(&image);
        canvas.setRenderHint(QPainter::Antialiasing);
        figures.painterMs << timeMs([&] { figures.icons = painter.paint(canvas, QSizeF(backgroundArea)); });
    }
}

// One new pattern: a size change throws the layer away (the child is resized directly, so
// nothing paints in between); the paint that finds no layer shows the canvas colour and starts
// the pattern; the loop turns, a slice each, until it is complete and on screen.
void timeNewPattern(BackgroundWallpaper *wallpaper, BackgroundFigures &figures, int round)
{
    QElapsedTimer clock;
    clock.start();
    wallpaper->resize(backgroundArea + QSize(0, 1));
    wallpaper->resize(backgroundArea);
    const int before = wallpaper->patternPaintCount();
    wallpaper->repaint();
    figures.requestMs << clock.nsecsElapsed() / 1e6;
    double longestTurn = 0;
    int turns = 0;
    const auto turn = [&] {
        ++turns;
        QElapsedTimer one;
        one.start();
        QCoreApplication::processEvents();
        longestTurn = std::max(longestTurn, one.nsecsElapsed() / 1e6);
    };
    while (wallpaper->patternPaintCount() == before && clock.elapsed() < 2000)
        turn();
    // The turn after it paints what update() asked for.
    turn();
    figures.shownMs << clock.nsecsElapsed() / 1e6;
    figures.turnMs << longestTurn;
    figures.turns << turns;
    if (wallpaper->patternPaintCount() != before + 1)
        std::printf("    (round %d: the pattern was not drawn anew)\n", round);
}

void timeWallpaper(BackgroundFigures &figures)
{
    QWidget window;
    auto *wallpaper = new BackgroundWallpaper(std::make_unique<RandomIconsPainter>(RandomIconsPainter::wallpaperIcons()), &window);
    wallpaper->setGeometry(QRect(QPoint(0, 0), backgroundArea));
    auto *content = new QVBoxLayout(wallpaper);
    auto *label = new QLabel(QStringLiteral("content 0"), wallpaper);
    content->addWidget(label, 0, Qt::AlignCenter);
    window.resize(backgroundArea);
    window.show();
    QElapsedTimer wait;
    wait.start();
    while (wallpaper->patternPaintCount() == 0 && wait.elapsed() < 5000)
        QCoreApplication::processEvents();
    for (int n = 0; n < backgroundRounds; ++n) {
        timeNewPattern(wallpaper, figures, n);
        figures.blitMs << timeMs([&] { wallpaper->repaint(); });
        const int before = wallpaper->patternPaintCount();
        figures.contentMs << timeMs([&] {
            label->setText(QStringLiteral("content %1").arg(n + 1));
            label->repaint();
        });
        figures.contentKeptLayer = figures.contentKeptLayer && wallpaper->patternPaintCount() == before;
    }
    figures.drawn = wallpaper->patternPaintCount();
    figures.ratio = wallpaper->devicePixelRatioF();
}

void printBackground(const BackgroundFigures &figures)
{
    std::printf("(b) background at %dx%d, pixel ratio %.0f (%d icons), median of %d\n", backgroundArea.width(),
                backgroundArea.height(), figures.ratio, figures.icons, backgroundRounds);
    const auto line = [](const char *what, const QList<double> &ms) {
        std::printf("    %-56s %7.2f ms\n", what, median(ms));
    };
    line("whole pattern in one go (into an image, ratio 1)", figures.painterMs);
    line("UI thread: resize and the paint that asks for a pattern", figures.requestMs);
    line("UI thread: longest turn while the pattern is built", figures.turnMs);
    std::printf("    %-56s %7.2f ms\n", "UI thread: the same, worst round",
                *std::max_element(figures.turnMs.begin(), figures.turnMs.end()));
    std::printf("    %-56s %7.0f\n", "turns of the loop until it is shown", median(figures.turns));
    line("from the resize until the pattern is on screen", figures.shownMs);
    line("repaint of the whole area, cached layer", figures.blitMs);
    line("repaint of the content above it", figures.contentMs);
    std::printf("    pattern drawn %d times in all; not drawn again by the content repaints: %s\n", figures.drawn,
                figures.contentKeptLayer ? "yes" : "NO");
    char which[48];
    std::snprintf(which, sizeof which, " (1280x800, ratio %.0f)", figures.ratio);
    const double worstUi = std::max(median(figures.requestMs), median(figures.turnMs));
    benchtable::row(std::string("background, longest UI turn while a new pattern is built") + which,
                    benchtable::figure(worstUi, "ms"), "-", "-", NAN, "<= 16 ms");
    benchtable::row(std::string("background, new size until the pattern shows") + which,
                    benchtable::figure(median(figures.shownMs), "ms"), "-", "-", NAN, "-");
}

// Part (b) at the pixel ratio of the platform, then (when no ratio is given) once more in a
// process of its own at ratio 2 (QT_SCALE_FACTOR=2: four times the pixels).
int benchBackground(int argc, char **argv)
{
    const QByteArray scale = argc >= 3 ? QByteArray(argv[2]) : QByteArray();
    if (!scale.isEmpty())
        qputenv("QT_SCALE_FACTOR", scale);
    QApplication app(argc, argv);
    BackgroundFigures figures;
    timePainter(figures);
    timeWallpaper(figures);
    printBackground(figures);
    int status = figures.contentKeptLayer ? 0 : 1;
    if (scale.isEmpty()) {
        std::fflush(stdout);
        QProcess doubled;
        doubled.setProcessChannelMode(QProcess::ForwardedChannels);
        doubled.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--background"), QStringLiteral("2")});
        doubled.waitForFinished(120000);
        status |= doubled.exitStatus() == QProcess::NormalExit ? doubled.exitCode() : 1;
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--once") == 0) {
        if (argc >= 4)
            settleMs = std::max(0, atoi(argv[3]));
        return startOnce(argv[2]);
    }
    if (argc >= 2 && qstrcmp(argv[1], "--background") == 0)
        return benchBackground(argc, argv);

    const int start = benchStart();
    std::fflush(stdout);
    // The background figures run in a process of their own, on the offscreen platform.
    QCoreApplication core(argc, argv);
    QProcess background;
    background.setProcessChannelMode(QProcess::ForwardedChannels);
    background.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--background")});
    background.waitForFinished(120000);
    std::fflush(stdout);
    return start != 0 || background.exitCode() != 0 ? 1 : 0;
}
