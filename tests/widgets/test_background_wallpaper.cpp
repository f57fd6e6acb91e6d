// BackgroundWallpaper draws its pattern on the event loop, a slice per turn: the plain canvas
// shows until the pattern for the current size is complete, slices for an older size or painter
// are dropped and the new pattern starts from its first icon, the widget may go part-way, and
// the canvas colour follows the theme without a new pattern. The tests' painter draws one icon
// per slice, so that a pattern always takes many turns.

#include "entry/main.h"
#include "utils/view/random_icons_painter.h"
#include "widgets/background_wallpaper.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

using namespace quarrow;
using namespace std::chrono_literals;

namespace {

struct Drawn {
    QString icon;
    qreal x, y, angle;
};

// What a painter did, kept apart so that it can be read after the painter is gone.
struct Record {
    QList<QSizeF> begun;
    QList<Drawn> placements; // since the last begin()
    bool gone = false;
};

class SteppingPainter : public RandomIconsPainter {
public:
    // With `budget` unset, slices keep to what the wallpaper gives them.
    explicit SteppingPainter(std::shared_ptr<Record> record, std::optional<std::chrono::nanoseconds> budget = 0ns)
        : RandomIconsPainter(RandomIconsPainter::wallpaperIcons()), m_record(std::move(record)), m_budget(budget)
    {
    }
    ~SteppingPainter() override { m_record->gone = true; }

    void begin(const QSizeF &size) override
    {
        m_record->begun << size;
        m_record->placements.clear();
        RandomIconsPainter::begin(size);
    }
    bool paintSlice(QPainter &canvas, std::chrono::nanoseconds budget) override
    {
        return RandomIconsPainter::paintSlice(canvas, m_budget.value_or(budget));
    }

    // The icons drawn so far, all in one go, into a layer like the wallpaper's.
    QImage replay(QSize size, qreal ratio)
    {
        QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter canvas(&image);
        canvas.setRenderHint(QPainter::Antialiasing);
        canvas.setRenderHint(QPainter::TextAntialiasing);
        for (const Drawn &p : std::as_const(m_record->placements))
            RandomIconsPainter::drawIcon(canvas, p.icon, p.x, p.y, p.angle);
        return image;
    }

protected:
    void drawIcon(QPainter &canvas, const QString &icon, qreal x, qreal y, qreal angle) override
    {
        m_record->placements.append({icon, x, y, angle});
        RandomIconsPainter::drawIcon(canvas, icon, x, y, angle);
    }

private:
    std::shared_ptr<Record> m_record;
    std::optional<std::chrono::nanoseconds> m_budget;
};

int iconsFor(QSize size) { return (size.width() / 40 + 1) * (size.height() / 40 + 1); }

// A shown window whose wallpaper has no painter yet: it shows the plain canvas until a test
// hands it one.
struct Window {
    std::unique_ptr<QWidget> top = std::make_unique<QWidget>();
    BackgroundWallpaper *wallpaper = new BackgroundWallpaper(nullptr, top.get());

    explicit Window(QSize size)
    {
        wallpaper->setGeometry(QRect(QPoint(0, 0), size));
        top->resize(size);
        top->show();
    }
    // Hands the wallpaper a stepping painter and paints at once: the pattern is asked for now.
    SteppingPainter *start(const std::shared_ptr<Record> &record)
    {
        auto painter = std::make_unique<SteppingPainter>(record);
        SteppingPainter *raw = painter.get();
        wallpaper->setPainter(std::move(painter));
        wallpaper->repaint();
        return raw;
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

// Turns the loop one pass at a time (one slice each) until `done`; false if it never was.
bool turnUntil(const std::function<bool()> &done)
{
    for (int n = 0; n < 100000 && !done(); ++n)
        QCoreApplication::processEvents();
    return done();
}

QImage premultiplied(const QImage &image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); }

// Cell (i, j) of placement n in row-major order from (-1, -1), and whether the icon sits on
// its cell's diagonal.
bool inItsCell(const Drawn &p, qsizetype n, int cols)
{
    const qreal dx = p.x - (40 * (n % (cols + 1) - 1) + 20);
    const qreal dy = p.y - (40 * (n / (cols + 1) - 1) + 20);
    return dx == dy && dx >= 20 && dx <= 59;
}

} // namespace

class TestBackgroundWallpaper : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setPalette(MyApp::lightPalette()); }
    void cleanup() { QApplication::setPalette(MyApp::lightPalette()); }

    // A slice ends once its budget is spent, after at least one icon; begin() starts a new
    // pattern from the first icon.
    void painterSlicesKeepToTheirBudget()
    {
        auto record = std::make_shared<Record>();
        SteppingPainter painter(record, std::nullopt);
        QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter canvas(&image);
        painter.begin(QSizeF(800, 600));
        QVERIFY(!painter.paintSlice(canvas, 0ns));
        QCOMPARE(record->placements.size(), 1);
        QVERIFY(!painter.paintSlice(canvas, 0ns));
        QCOMPARE(record->placements.size(), 2);
        QVERIFY(painter.paintSlice(canvas, std::chrono::hours(1)));
        QCOMPARE(record->placements.size(), 336);
        for (qsizetype n = 0; n < record->placements.size(); ++n)
            QVERIFY2(inItsCell(record->placements[n], n, 20), qPrintable(QString::number(n)));
        const QList<Drawn> first = record->placements;

        painter.begin(QSizeF(800, 600));
        QVERIFY(!painter.paintSlice(canvas, 0ns));
        QCOMPARE(record->placements.size(), 1);
        QVERIFY(inItsCell(record->placements[0], 0, 20));
        QVERIFY(painter.paintSlice(canvas, std::chrono::hours(1)));
        int same = 0;
        for (qsizetype n = 0; n < first.size(); ++n)
            same += first[n].angle == record->placements[n].angle ? 1 : 0;
        QVERIFY(same < first.size() / 2);
    }

    void patternIsBuiltOnlyAsTheLoopTurns()
    {
        Window window(QSize(400, 300));
        QVERIFY(QTest::qWaitForWindowExposed(window.top.get()));
        auto record = std::make_shared<Record>();
        SteppingPainter *painter = window.start(record);
        // The paint that asked drew no icon: it showed the plain canvas.
        QCOMPARE(record->begun, QList<QSizeF>{QSizeF(400, 300)});
        QCOMPARE(record->placements.size(), 0);
        QVERIFY(window.wallpaper->isPainting());
        QCOMPARE(pixelsOtherThan(window.shown(), canvasOf(window.wallpaper)), 0);

        QVERIFY(turnUntil([&] { return record->placements.size() > 3; }));
        QVERIFY(record->placements.size() < iconsFor(QSize(400, 300)));
        QCOMPARE(window.wallpaper->patternPaintCount(), 0);
        QVERIFY(window.wallpaper->layer().isNull());

        QTRY_COMPARE(window.wallpaper->patternPaintCount(), 1);
        QVERIFY(!window.wallpaper->isPainting());
        QCOMPARE(record->placements.size(), iconsFor(QSize(400, 300)));
        const qreal ratio = window.wallpaper->devicePixelRatioF();
        QCOMPARE(window.wallpaper->layer().size(), QSize(400, 300) * ratio);
        // The slices add up to the pattern one paint would have drawn.
        QCOMPARE(premultiplied(window.wallpaper->layer().toImage()), painter->replay(QSize(400, 300), ratio));
        QTRY_VERIFY(greenPixels(window.shown()) > 1000);
        // Then the widget goes quiet: nothing keeps reaching it or its parts.
        EventCounter counter(window.wallpaper);
        QTest::qWait(50);
        QCOMPARE(counter.events, 0);
        QCOMPARE(record->begun.size(), 1);
    }

    void supersededSlicesAreDropped_data()
    {
        QTest::addColumn<QList<QSize>>("resizes"); // the steps of a drag, none to change painter
        QTest::addColumn<bool>("newPainter");
        QTest::newRow("resize") << QList<QSize>{QSize(640, 480)} << false;
        QTest::newRow("drag-resize") << QList<QSize>{QSize(500, 350), QSize(600, 460), QSize(640, 480)} << false;
        QTest::newRow("new painter") << QList<QSize>{} << true;
    }

    void supersededSlicesAreDropped()
    {
        QFETCH(QList<QSize>, resizes);
        QFETCH(bool, newPainter);
        Window window(QSize(640, 480));
        QVERIFY(QTest::qWaitForWindowExposed(window.top.get()));
        window.wallpaper->resize(400, 300);
        auto record = std::make_shared<Record>();
        SteppingPainter *painter = window.start(record);
        QVERIFY(turnUntil([&] { return record->placements.size() >= 5; }));

        auto latest = record;
        if (newPainter) {
            latest = std::make_shared<Record>();
            painter = window.start(latest);
            QVERIFY(record->gone);
        }
        for (const QSize &step : resizes)
            window.wallpaper->resize(step);
        window.wallpaper->repaint();
        const QSize size = window.wallpaper->size();
        // One new pattern, for what is shown now, from its first icon; a drag's steps between
        // two frames start nothing of their own.
        QCOMPARE(latest->begun.last(), QSizeF(size));
        QCOMPARE(latest->begun.size(), newPainter ? 1 : 2);
        QCOMPARE(latest->placements.size(), 0);

        // Part-way, nothing of the old pattern shows.
        QVERIFY(turnUntil([&] { return latest->placements.size() >= 5; }));
        QCOMPARE(window.wallpaper->patternPaintCount(), 0);
        QCOMPARE(pixelsOtherThan(window.shown(), canvasOf(window.wallpaper)), 0);

        QTRY_COMPARE(window.wallpaper->patternPaintCount(), 1);
        const qreal ratio = window.wallpaper->devicePixelRatioF();
        QCOMPARE(window.wallpaper->layer().size(), size * ratio);
        QCOMPARE(latest->placements.size(), iconsFor(size));
        QCOMPARE(premultiplied(window.wallpaper->layer().toImage()), painter->replay(size, ratio));
        if (size != QSize(400, 300)) {
            // The pattern reaches into the part the old size did not cover.
            QTRY_VERIFY(pixelsOtherThan(window.shown(), canvasOf(window.wallpaper), QRect(420, 320, 200, 140)) > 500);
        }
    }

    void destroyingTheWidgetPartWayIsSafe()
    {
        auto window = std::make_unique<Window>(QSize(400, 300));
        QVERIFY(QTest::qWaitForWindowExposed(window->top.get()));
        auto record = std::make_shared<Record>();
        window->start(record);
        QVERIFY(turnUntil([&] { return record->placements.size() >= 3; }));
        window.reset();
        QVERIFY(record->gone);
        const qsizetype drawn = record->placements.size();
        // No slice is left for the loop to run.
        QTest::qWait(50);
        QCOMPARE(record->placements.size(), drawn);
    }

    void themeSwitchRepaintsWithTheNewColours()
    {
        Window window(QSize(400, 300));
        QVERIFY(QTest::qWaitForWindowExposed(window.top.get()));
        window.start(std::make_shared<Record>());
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
