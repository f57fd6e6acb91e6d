// BackgroundWallpaper draws its pattern on a worker thread: the plain canvas shows until the
// pattern for the current size is ready, a result for an older size is never shown, the widget
// may go while a job runs, and the canvas colour follows the theme without a new pattern.
// A gate holds each job inside the painter until the test lets it go.

#include "main.h"
#include "utils/random_icons_painter.h"
#include "widgets/background_wallpaper.h"

#include <QApplication>
#include <QImage>
#include <QMutex>
#include <QPixmap>
#include <QScreen>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

using namespace quarrow;

namespace {

// Outlives the painter, which the last job may destroy on its own thread.
struct Gate {
    QSemaphore open;
    std::atomic<int> started = 0;
    std::atomic<int> finished = 0;
    std::atomic<bool> painterGone = false;
    QMutex mutex;
    QList<QSizeF> sizes;
};

class GatedPainter : public RandomIconsPainter {
public:
    explicit GatedPainter(std::shared_ptr<Gate> gate)
        : RandomIconsPainter(RandomIconsPainter::wallpaperIcons()), m_gate(std::move(gate))
    {
    }
    ~GatedPainter() override { m_gate->painterGone = true; }

    int paint(QPainter &canvas, const QSizeF &size) override
    {
        ++m_gate->started;
        {
            const QMutexLocker lock(&m_gate->mutex);
            m_gate->sizes << size;
        }
        // Bounded, so that a failing test ends instead of leaving a thread waiting.
        m_gate->open.tryAcquire(1, 20000);
        const int drawn = RandomIconsPainter::paint(canvas, size);
        ++m_gate->finished;
        return drawn;
    }

private:
    std::shared_ptr<Gate> m_gate;
};

struct Window {
    std::unique_ptr<QWidget> top = std::make_unique<QWidget>();
    BackgroundWallpaper *wallpaper = nullptr;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    explicit Window(QSize size)
    {
        auto *layout = new QVBoxLayout(top.get());
        layout->setContentsMargins(0, 0, 0, 0);
        wallpaper = new BackgroundWallpaper(std::make_unique<GatedPainter>(gate));
        layout->addWidget(wallpaper);
        top->resize(size);
        top->show();
    }
    // Lets every job still waiting go, so that none outlives the test.
    ~Window()
    {
        gate->open.release(100);
        QThreadPool::globalInstance()->waitForDone();
    }
    // What the window shows on screen, from the backing store the platform keeps.
    QImage shown() const { return top->screen()->grabWindow(top->winId()).toImage().convertToFormat(QImage::Format_RGB32); }
};

// Pixels of `image` inside `area` that are not `colour`.
int pixelsOtherThan(const QImage &image, QColor colour, QRect area = {})
{
    if (area.isNull())
        area = image.rect();
    const QRgb plain = colour.rgb();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += (image.pixel(x, y) | 0xFF000000) != plain ? 1 : 0;
    return n;
}

int greenPixels(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.green() > c.red() + 40 && c.green() > c.blue() + 40 ? 1 : 0;
        }
    return n;
}

// Counts the events that reach `watched` or any object inside it.
struct EventCounter : QObject {
    explicit EventCounter(QObject *watched) : m_watched(watched) { QCoreApplication::instance()->installEventFilter(this); }
    ~EventCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        Q_UNUSED(event);
        for (QObject *o = receiver; o; o = o->parent())
            events += o == m_watched ? 1 : 0;
        return false;
    }
    int events = 0;

private:
    QObject *m_watched;
};

QColor canvasOf(const QWidget *widget) { return widget->palette().color(QPalette::Window); }

} // namespace

class TestBackgroundWallpaper : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setPalette(MyApp::lightPalette()); }
    void cleanup() { QApplication::setPalette(MyApp::lightPalette()); }

    void patternAppearsWhenItsJobIsDone()
    {
        Window window(QSize(400, 300));
        QVERIFY(QTest::qWaitForWindowExposed(window.top.get()));
        QTRY_COMPARE(window.gate->started.load(), 1);
        QVERIFY(window.wallpaper->isPainting());
        // The frame did not wait for the pattern: it shows the plain canvas.
        QCOMPARE(pixelsOtherThan(window.shown(), canvasOf(window.wallpaper)), 0);

        window.gate->open.release();
        QTRY_COMPARE(window.wallpaper->patternPaintCount(), 1);
        QTRY_VERIFY(greenPixels(window.shown()) > 1000);
        QCOMPARE(window.wallpaper->layer().size(), QSize(400, 300) * window.wallpaper->devicePixelRatioF());
        QCOMPARE(window.gate->started.load(), 1);
        // Then the widget goes quiet: nothing keeps reaching it or its parts.
        EventCounter counter(window.wallpaper);
        QTest::qWait(50);
        QCOMPARE(counter.events, 0);
    }

    void resizeDuringAJobShowsTheNewSizeOnly()
    {
        Window window(QSize(400, 300));
        QVERIFY(QTest::qWaitForWindowExposed(window.top.get()));
        QTRY_COMPARE(window.gate->started.load(), 1);
        window.top->resize(640, 480);
        QTRY_COMPARE(window.wallpaper->size(), QSize(640, 480));
        // Further steps of a drag while the first job runs start nothing more.
        window.top->resize(600, 460);
        window.top->resize(640, 480);
        QTest::qWait(50);
        QCOMPARE(window.gate->started.load(), 1);

        // The first job ends: its pattern is for the old size and is dropped, and one job for
        // the size now shown follows.
        window.gate->open.release();
        QTRY_COMPARE(window.gate->started.load(), 2);
        QTRY_COMPARE(window.gate->finished.load(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(window.wallpaper->patternPaintCount(), 0);
        QVERIFY(window.wallpaper->layer().isNull());
        QCOMPARE(pixelsOtherThan(window.shown(), canvasOf(window.wallpaper)), 0);

        window.gate->open.release();
        QTRY_COMPARE(window.wallpaper->patternPaintCount(), 1);
        QCOMPARE(window.wallpaper->layer().size(), QSize(640, 480) * window.wallpaper->devicePixelRatioF());
        {
            const QMutexLocker lock(&window.gate->mutex);
            QCOMPARE(window.gate->sizes, (QList<QSizeF>{QSizeF(400, 300), QSizeF(640, 480)}));
        }
        // The pattern reaches into the part the old size did not cover.
        QTRY_VERIFY(pixelsOtherThan(window.shown(), canvasOf(window.wallpaper), QRect(420, 320, 200, 140)) > 500);
    }

    void destroyingTheWidgetDuringAJobIsSafe()
    {
        auto window = std::make_unique<Window>(QSize(400, 300));
        QVERIFY(QTest::qWaitForWindowExposed(window->top.get()));
        const std::shared_ptr<Gate> gate = window->gate;
        QTRY_COMPARE(gate->started.load(), 1);
        window->top.reset();
        gate->open.release();
        QTRY_COMPARE(gate->finished.load(), 1);
        QThreadPool::globalInstance()->waitForDone();
        // Whatever the job left for the loop finds nobody to deliver to.
        QTest::qWait(20);
        QVERIFY(gate->painterGone);
        window.reset();
    }

    void themeSwitchRepaintsWithTheNewColours()
    {
        Window window(QSize(400, 300));
        QVERIFY(QTest::qWaitForWindowExposed(window.top.get()));
        window.gate->open.release();
        QTRY_COMPARE(window.wallpaper->patternPaintCount(), 1);
        const QColor light = MyApp::lightPalette().color(QPalette::Window);
        const QColor dark = MyApp::darkPalette().color(QPalette::Window);
        const int pixels = 400 * 300;
        QTRY_VERIFY(pixelsOtherThan(window.shown(), light) < pixels / 2);

        QApplication::setPalette(MyApp::darkPalette());
        // The new canvas colour everywhere the pattern leaves free, none of the old one, and
        // the same pattern over it: the icons are drawn alike in both appearances.
        QTRY_VERIFY(pixelsOtherThan(window.shown(), dark) < pixels / 2);
        const QImage shown = window.shown();
        QCOMPARE(pixels - pixelsOtherThan(shown, light), 0);
        QVERIFY(greenPixels(shown) > 1000);
        QCOMPARE(window.wallpaper->patternPaintCount(), 1);
    }
};

QTEST_MAIN(TestBackgroundWallpaper)
#include "test_background_wallpaper.moc"
