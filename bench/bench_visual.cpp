// Start-up and background figures of the user interface.
//
// (a) Time from process start to the first painted frame, and peak resident memory, of
//     Quarrow's full window (the library's entry building MyApp in its ProviderScope inside a
//     main window, as the host does) against a minimal Qt Widgets window. Every run is a child
//     process of this bench, so each has its own peak.
// (b) One full paint of the patterned background at 1280x800 against a repaint of content
//     above it, which must only blit the cached layer.
#include "main.h"
#include "utils/store/platform_services.h"
#include "utils/random_icons_painter.h"
#include "widgets/background_wallpaper.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <time.h>

using namespace quarrow;

namespace {

constexpr QSize windowSize(1000, 720);
constexpr int startRuns = 11;

// Process CPU start is not what a user waits for; wall time since exec is. The parent
// passes its clock reading taken right before it started the child.
double monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

qint64 peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Reports once the window's first frame has been painted completely.
class FirstFrame : public QObject {
public:
    FirstFrame(QWidget *window, double spawnedAtMs, double mainAtMs)
        : m_window(window), m_spawnedAt(spawnedAtMs), m_mainAt(mainAtMs)
    {
        // Any widget of the window: Qt skips the paint of a parent that opaque children cover.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            m_seen = true;
            // Children paint in the same pass; the frame is complete when the loop turns.
            QTimer::singleShot(0, [this] {
                const double now = monotonicMs();
                std::printf("frame %.3f %.3f %lld\n", now - m_spawnedAt, now - m_mainAt, peakResidentKb());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_window;
    double m_spawnedAt;
    double m_mainAt;
    bool m_seen = false;
};

QCoro::Task<void> startQuarrow(QMainWindow *window, double spawnedAt, double mainAt)
{
    auto *view = new QWidget(window);
    window->setCentralWidget(view);
    Services::registerDefaults();
    co_await quarrow::main(view);
    new FirstFrame(window, spawnedAt, mainAt);
    window->resize(windowSize);
    window->show();
}

int runChild(int argc, char **argv, const QByteArray &variant, double spawnedAt)
{
    const double mainAt = monotonicMs();
    QApplication app(argc, argv);
    if (variant == "quarrow") {
        QApplication::setOrganizationName(QStringLiteral("Quarrow"));
        QApplication::setApplicationName(QStringLiteral("Quarrow"));
        QMainWindow window;
        startQuarrow(&window, spawnedAt, mainAt);
        return QApplication::exec();
    }
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Hello")));
    layout->addWidget(new QPushButton(QStringLiteral("Button")));
    new FirstFrame(&window, spawnedAt, mainAt);
    window.resize(windowSize);
    window.show();
    return QApplication::exec();
}

struct StartFigures {
    double spawnToFrameMs = 0;
    double mainToFrameMs = 0;
    qint64 peakKb = 0;
};

std::optional<StartFigures> spawn(const QString &self, const QString &variant, const QString &configHome)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A private, empty preference file: the first start of a new user.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double spawnedAt = monotonicMs();
    child.start(self, {QStringLiteral("--child"), variant, QString::number(spawnedAt, 'f', 3)});
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        return std::nullopt;
    }
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 4 && f[0] == "frame")
            return StartFigures{f[1].toDouble(), f[2].toDouble(), f[3].toLongLong()};
    }
    return std::nullopt;
}

template<typename T>
T median(QList<T> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? T{} : values[values.size() / 2];
}

int benchStart(const QString &self)
{
    QList<double> spawnMs[2], mainMs[2];
    QList<qint64> peak[2];
    const QString variants[2] = {QStringLiteral("minimal"), QStringLiteral("quarrow")};
    QTemporaryDir config;
    // Alternate the variants so that drift of the machine hits both alike.
    for (int run = 0; run < startRuns; ++run) {
        for (int v = 0; v < 2; ++v) {
            const auto figures = spawn(self, variants[v], config.path() + QStringLiteral("/%1-%2").arg(v).arg(run));
            if (!figures) {
                std::printf("start-up run of %s failed\n", qPrintable(variants[v]));
                return 1;
            }
            spawnMs[v] << figures->spawnToFrameMs;
            mainMs[v] << figures->mainToFrameMs;
            peak[v] << figures->peakKb;
        }
    }
    std::printf("(a) start to first painted frame, %dx%d, median of %d child processes each\n", windowSize.width(),
                windowSize.height(), startRuns);
    for (int v = 0; v < 2; ++v)
        std::printf("    %-8s exec->frame %8.1f ms   main()->frame %8.1f ms   VmHWM %8lld kB\n",
                    qPrintable(variants[v]), median(spawnMs[v]), median(mainMs[v]), median(peak[v]));
    std::printf("    ratio quarrow/minimal: exec->frame %.2f, main()->frame %.2f\n",
                median(spawnMs[1]) / median(spawnMs[0]), median(mainMs[1]) / median(mainMs[0]));
    std::printf("    peak resident memory difference: %+lld kB (%.2fx)\n", median(peak[1]) - median(peak[0]),
                double(median(peak[1])) / double(median(peak[0])));
    return 0;
}

double timeMs(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

int benchBackground(int argc, char **argv)
{
    QApplication app(argc, argv);
    constexpr QSize area(1280, 800);
    constexpr int rounds = 15;

    // The painter alone, into an image of the same size.
    QList<double> painterMs;
    RandomIconsPainter painter(RandomIconsPainter::wallpaperIcons());
    int icons = 0;
    for (int n = 0; n < rounds; ++n) {
        QImage image(area, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter canvas(&image);
        canvas.setRenderHint(QPainter::Antialiasing);
        painterMs << timeMs([&] { icons = painter.paint(canvas, QSizeF(area)); });
    }

    QWidget window;
    auto *wallpaper = new BackgroundWallpaper(std::make_unique<RandomIconsPainter>(RandomIconsPainter::wallpaperIcons()), &window);
    wallpaper->setGeometry(QRect(QPoint(0, 0), area));
    auto *content = new QVBoxLayout(wallpaper);
    auto *label = new QLabel(QStringLiteral("content 0"), wallpaper);
    content->addWidget(label, 0, Qt::AlignCenter);
    window.resize(area);
    window.show();
    QElapsedTimer wait;
    wait.start();
    while (wallpaper->patternPaintCount() == 0 && wait.elapsed() < 5000)
        QCoreApplication::processEvents();

    QList<double> fullMs, blitMs, contentMs;
    int patternBefore = 0, patternAfter = 0;
    for (int n = 0; n < rounds; ++n) {
        // A size change throws the layer away; the next paint draws a new pattern. The child
        // is resized directly (synchronously), so nothing paints in between.
        wallpaper->resize(area + QSize(0, 1));
        wallpaper->resize(area);
        const int before = wallpaper->patternPaintCount();
        fullMs << timeMs([&] { wallpaper->repaint(); });
        if (wallpaper->patternPaintCount() != before + 1)
            std::printf("    (round %d: the pattern was not drawn anew)\n", n);
        blitMs << timeMs([&] { wallpaper->repaint(); });
        patternBefore = wallpaper->patternPaintCount();
        contentMs << timeMs([&] {
            label->setText(QStringLiteral("content %1").arg(n + 1));
            label->repaint();
        });
        patternAfter = wallpaper->patternPaintCount();
    }
    std::printf("(b) background at %dx%d (%d icons), median of %d\n", area.width(), area.height(), icons, rounds);
    std::printf("    painter alone (pattern into an image)     %8.2f ms\n", median(painterMs));
    std::printf("    full paint of the background (new layer)  %8.2f ms\n", median(fullMs));
    std::printf("    repaint of the whole area, cached layer   %8.2f ms   (%.1fx faster)\n", median(blitMs),
                median(fullMs) / median(blitMs));
    std::printf("    repaint of the content above it           %8.2f ms   (%.1fx faster)\n", median(contentMs),
                median(fullMs) / median(contentMs));
    std::printf("    pattern drawn %d times in all; during the content repaint: %d -> %d (not repainted: %s)\n",
                wallpaper->patternPaintCount(), patternBefore, patternAfter,
                patternBefore == patternAfter ? "yes" : "NO");
    return patternBefore == patternAfter ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv, QByteArray(argv[2]), QByteArray(argv[3]).toDouble());
    if (argc >= 2 && qstrcmp(argv[1], "--background") == 0)
        return benchBackground(argc, argv);

    QCoreApplication core(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const int start = benchStart(self);
    std::fflush(stdout);
    // The background figures run in a process of their own too, apart from the start-up runs.
    QProcess background;
    background.setProcessChannelMode(QProcess::ForwardedChannels);
    background.start(self, {QStringLiteral("--background")});
    background.waitForFinished(120000);
    std::fflush(stdout);
    return start != 0 || background.exitCode() != 0 ? 1 : 0;
}
