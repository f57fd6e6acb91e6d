/*
 * Checks the shared visual pieces (wallpaper pattern, box decorations, input fields, the no-data
 * view, theme colours) mostly by drawing them into images and reading pixels back, and the delete
 * confirmation by driving its dialog. Slots ending in _data supply the rows for the slot of the
 * same name. The wallpaper tests swap in a painter that records each icon, so that count and
 * position can be checked without looking at pixels. The deletion tests fill a preference store on
 * a temporary path, answer the dialog and then look at what is left. The service registration made
 * once at the start comes before all of them.
 */
#include "app_theme.h"
#include "entry/main.h"
#include "styles.h"
#include "utils/view/decorator.h"
#include "utils/view/functions_view.h"
#include "utils/view/no_data.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "utils/view/random_icons_painter.h"
#include "widgets/alert_dialog.h"
#include "widgets/background_wallpaper.h"
#include "widgets/decorated_box.h"
#include "widgets/icons.h"
#include "widgets/input_decoration.h"
#include "widgets/quarrow_style.h"

#include "log_capture.h"
#include "test_support.h"

#include <QApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QHeaderView>
#include <QLabel>
#include <QStandardItemModel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QStyleOptionToolButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <numbers>

using namespace quarrow;

namespace {

// Records every icon the pattern asks for, and still draws it.
class RecordingPainter : public RandomIconsPainter {
public:
    using RandomIconsPainter::RandomIconsPainter;
    struct Placement {
        QString icon;
        qreal x, y, angle;
    };
    // In drawing order, and it keeps growing over several paints until a test clears it. The index
    // arithmetic in iconCount depends on that order.
    QList<Placement> placements;
    int paints = 0;

protected:
    void drawIcon(QPainter &canvas, const QString &icon, qreal x, qreal y, qreal angle) override
    {
        placements.append({icon, x, y, angle});
        RandomIconsPainter::drawIcon(canvas, icon, x, y, angle);
    }
};

// pixelColor() converts premultiplied pixels back to plain colours, so a matcher can judge alpha
// and colour separately whatever the image format.
int countPixels(const QImage &image, const std::function<bool(QColor)> &match)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += match(image.pixelColor(x, y)) ? 1 : 0;
    return n;
}

// Two records made here differ only in their key, so a deletion that went by name or host could
// not tell them apart.
ConnectionData sampleRecord(const QString &key)
{
    ConnectionData record;
    record.key = key;
    record.name = QStringLiteral("Orders");
    record.host = QStringLiteral("db.example.org");
    record.database = QStringLiteral("orders");
    record.username = QStringLiteral("reader");
    record.savePassword = false;
    record.createdDate = 1700000000000;
    return record;
}

// Reads the list from the store on each call, so it can be asked before and after a change and
// about a store that was just reopened.
bool holds(const PreferenceStore &prefs, const QString &key)
{
    for (const ConnectionData &record : Utils::readConnections(prefs))
        if (record.key == key)
            return true;
    return false;
}

} // namespace

class TestVisualKit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Test mode redirects the QStandardPaths locations away from the user's real ones, so it
        // has to be on before the services are registered.
        QStandardPaths::setTestModeEnabled(true);
        Services::registerDefaults();
    }

    // Qt Test runs this after each test function and each data row, also when a failed check
    // returned early and left its dialog open.
    void cleanup()
    {
        // No dialog may outlive its test.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<AlertDialog *>(w))
                delete w;
    }

    void iconCount_data()
    {
        QTest::addColumn<QSizeF>("area");
        QTest::addColumn<int>("expected");
        // The pattern starts one row and one column before the area, so the count is (width / 40 +
        // 1) * (height / 40 + 1) in whole numbers. For 800x600 that is 21 * 16 = 336, and an area
        // smaller than a cell still gets 1 icon.
        QTest::newRow("smaller-than-a-cell") << QSizeF(39.5, 39) << 1;
        QTest::newRow("empty") << QSizeF(0, 0) << 1;
        QTest::newRow("one-cell") << QSizeF(40, 40) << 4;
        QTest::newRow("800x600") << QSizeF(800, 600) << 336;
        QTest::newRow("1000x700") << QSizeF(1000, 700) << 468;
    }

    void iconCount()
    {
        QFETCH(QSizeF, area);
        QFETCH(int, expected);
        RecordingPainter painter(RandomIconsPainter::wallpaperIcons());
        // At least 1x1, because QPainter cannot paint on a null image, which the empty row would
        // otherwise produce.
        QImage image(std::max(1, int(area.width())), std::max(1, int(area.height())), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter canvas(&image);
        QCOMPARE(painter.paint(canvas, area), expected);
        QCOMPARE(painter.placements.size(), expected);

        const QStringList icons = RandomIconsPainter::wallpaperIcons();
        // Worked out again from the width so that an index can be turned back into a cell. At 800
        // wide there are 21 icons per row, so n = 21 is row 0, column -1, with its centre at (-20,
        // 20).
        const int cols = int(area.width()) / 40;
        for (int n = 0; n < painter.placements.size(); ++n) {
            const auto &p = painter.placements[n];
            // Row-major from (-1, -1): each icon sits d = 20..59 down the diagonal of its cell centre.
            const int i = n / (cols + 1) - 1;
            const int j = n % (cols + 1) - 1;
            const qreal dx = p.x - (40 * j + 20);
            const qreal dy = p.y - (40 * i + 20);
            // Equal offsets in x and y mean the icon moved along the diagonal by a single random
            // distance, not by two independent ones.
            QCOMPARE(dx, dy);
            // The comparison with floor() requires a whole number, which leaves 40 possible
            // offsets.
            QVERIFY2(dx >= 20 && dx <= 59 && dx == std::floor(dx), qPrintable(QString::number(dx)));
            // Radians, with the full turn itself excluded.
            QVERIFY(p.angle >= 0 && p.angle < 2 * std::numbers::pi);
            QVERIFY(icons.contains(p.icon));
        }
    }

    void patternIsNewEachTime()
    {
        RecordingPainter painter(RandomIconsPainter::wallpaperIcons());
        QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
        QPainter canvas(&image);
        painter.paint(canvas, image.size());
        const auto first = painter.placements;
        // Without this the second pattern would be appended after the first, and the loop below
        // would compare the first with itself.
        painter.placements.clear();
        painter.paint(canvas, image.size());
        int same = 0;
        for (int n = 0; n < first.size(); ++n)
            same += first[n].angle == painter.placements[n].angle ? 1 : 0;
        // A few equal angles may happen by chance, so up to 167 of the 336 are accepted; a
        // repeated pattern would give all 336.
        QVERIFY(same < first.size() / 2);
        // Every one of the ten icons turns up in a pattern this large.
        QSet<QString> used;
        for (const auto &p : first)
            used.insert(p.icon);
        // If icons are picked evenly, the chance that one of ten is absent from 336 picks is about
        // 10 * 0.9^336, too small to make the test flaky.
        QCOMPARE(used.size(), 10);
    }

    void wallpaperIconsAreGlyphsOfTheFont()
    {
        const QStringList icons = RandomIconsPainter::wallpaperIcons();
        QCOMPARE(icons.size(), 10);
        const QFontMetricsF metrics(Icons::font(RandomIconsPainter::iconPixelSize));
        for (const QString &icon : icons) {
            // Counted in code points, because a glyph above U+FFFF takes two QChars and
            // QString::size() would report 2.
            QCOMPARE(icon.toUcs4().size(), 1);
            QVERIFY2(metrics.inFontUcs4(icon.toUcs4().first()),
                     qPrintable(QString::number(icon.toUcs4().first(), 16)));
        }
        // Drawn in green, centred on the point. A filled glyph: the thin strokes of an outline
        // left only 20 opaque pixels at one of the random angles.
        RandomIconsPainter painter({Icons::glyph("favorite")});
        // The only cell is (-1, -1) with its centre at (-20, -20), and the offset of 20 to 59 puts
        // the icon between (0, 0) and (39, 39). In the corner case just a quarter of the glyph
        // lies on the image, which is why the threshold below is low.
        QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the pixels are read.
            QPainter canvas(&image);
            painter.paint(canvas, QSizeF(1, 1)); // one icon at (r, r), r < 40
        }
        // Green has to exceed red clearly, so black, white or grey pixels do not count, and
        // neither do the faint ones at smoothed edges.
        const int green = countPixels(image, [](QColor c) { return c.alpha() > 128 && c.green() > c.red() + 40; });
        QVERIFY2(green > 20, qPrintable(QString::number(green)));
    }

    // The pattern is drawn into its layer on the first paint and after a resize, never because
    // the content above it changed.
    void backgroundRepaintsOnlyOnResize()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // Without margins the wallpaper fills the window, so its size is the 800x600 that the
        // expected 336 icons are worked out from.
        layout->setContentsMargins(0, 0, 0, 0);
        auto *wallpaper = static_cast<BackgroundWallpaper *>(Utils::backgroundWallpaper(&window));
        QCOMPARE(wallpaper->objectName(), QStringLiteral("custom-paint"));
        auto recorder = std::make_unique<RecordingPainter>(RandomIconsPainter::wallpaperIcons());
        // The wallpaper takes ownership below; this pointer stays usable only as long as the
        // wallpaper lives and keeps that painter.
        RecordingPainter *painter = recorder.get();
        // Has to happen before the window is shown, or the first pattern would be drawn by the
        // painter it came with and go unrecorded.
        wallpaper->setPainter(std::move(recorder));
        layout->addWidget(wallpaper);
        auto *content = new QVBoxLayout(wallpaper);
        auto *label = new QLabel(QStringLiteral("0"), wallpaper);
        content->addWidget(label);
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(wallpaper->patternPaintCount(), 1);
        QCOMPARE(painter->placements.size(), 336);

        for (int n = 1; n <= 20; ++n) {
            // repaint() draws at once, so these are 20 separate paints of the content and not one
            // merged update.
            label->setText(QString::number(n));
            label->repaint();
        }
        wallpaper->update();
        // update() only queues a paint; the wait lets it be delivered, so that an extra drawing of
        // the pattern would be counted.
        QTest::qWait(50);
        QCOMPARE(wallpaper->patternPaintCount(), 1);
        // Asking the screen again for its background gives the same painted area.
        QCOMPARE(Utils::backgroundWallpaper(&window), wallpaper);

        window.resize(1000, 700);
        QTRY_COMPARE(wallpaper->patternPaintCount(), 2);
        // The recorder was not cleared, so the list holds both patterns: 21 * 16 for the first
        // size and 26 * 18 for the second.
        QCOMPARE(painter->placements.size(), 336 + 468);
    }

    void boxDecorationPaint_data()
    {
        QTest::addColumn<BoxDecoration>("decoration");
        QTest::addColumn<QColor>("outside"); // just outside the box edge; invalid = transparent
        QTest::addColumn<QColor>("inside");  // centre of the box; invalid = transparent
        QTest::newRow("pill-dark") << Decorator::pill(true) << QColor(Qt::black) << QColor(Qt::black);
        QTest::newRow("pill-light") << Decorator::pill(false) << QColor(Qt::white) << QColor(Qt::white);
        QTest::newRow("grow-border") << Decorator::growBorder(QColor(0xFF1976D2), Qt::white) << QColor(0xFF1976D2)
                                     << QColor(Qt::white);
        // The same shape once more: the blurred shadow kept from the row before must not be
        // drawn in its old colour.
        QTest::newRow("grow-border, another colour")
            << Decorator::growBorder(QColor(0xFFD32F2F), Qt::white) << QColor(0xFFD32F2F) << QColor(Qt::white);
        // Invalid colours stand for full transparency here: this decoration has neither a glow
        // outside nor a fill, just its frame.
        QTest::newRow("switch-box") << Decorator::switchBox() << QColor() << QColor();
    }

    void boxDecorationPaint()
    {
        QFETCH(BoxDecoration, decoration);
        QFETCH(QColor, outside);
        QFETCH(QColor, inside);
        QImage image(100, 60, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // Leaves 10 pixels free on each side. At half height, x = 9 is the last column outside the
        // left edge, x = 10 the first inside it and x = 50 the middle.
        const QRectF box(10, 10, 80, 40);
        {
            QPainter p(&image);
            decoration.paint(p, box);
        }
        const QColor edge = image.pixelColor(9, 30);
        const QColor centre = image.pixelColor(50, 30);
        if (outside.isValid()) {
            // The glow is partly transparent, so it only has to be clearly present; its colour is
            // compared separately below.
            QVERIFY2(edge.alpha() > 100, qPrintable(edge.name(QColor::HexArgb)));
            // A blurred glow is blended, so allow rounding in each channel.
            QVERIFY2(std::abs(edge.red() - outside.red()) <= 3 && std::abs(edge.green() - outside.green()) <= 3
                         && std::abs(edge.blue() - outside.blue()) <= 3,
                     qPrintable(edge.name(QColor::HexArgb)));
        } else {
            QCOMPARE(edge.alpha(), 0);
        }
        if (inside.isValid())
            QCOMPARE(centre, inside);
        else
            QCOMPARE(centre.alpha(), 0);
        // The grey frame line of pill and switch box sits on the box's edge.
        if (decoration.border)
            QCOMPARE(image.pixelColor(10, 30).rgb(), decoration.border->rgb());
        // Nothing reaches further out than the decoration says.
        const QMarginsF out = decoration.outsets();
        // With a left outset of 6 this looks at x = 10 - 6 - 1 = 3, the first column that must be
        // untouched. The column has to lie on the image, so the 10 pixel margin limits the left
        // outset to 9.
        QCOMPARE(image.pixelColor(int(box.left() - out.left()) - 1, 30).alpha(), 0);
    }

    // A long box's blurred shadow ends as a short one's does: near end, far end and across.
    void longBoxShadowEndsAsAShortOne_data()
    {
        QTest::addColumn<bool>("across"); // the long side runs across, else down
        QTest::newRow("across") << true;
        QTest::newRow("down") << false;
    }

    void longBoxShadowEndsAsAShortOne()
    {
        QFETCH(bool, across);
        BoxDecoration decoration;
        decoration.radius = 4;
        decoration.shadows = {BoxShadow{QColor(0x80000000), QPointF(0, 0), 3, 1}};
        // The margin keeps the shadow from being cut off at the image's edge. The short box is
        // square, so one image of it serves both directions.
        constexpr int margin = 20, side = 12, longSide = 400;
        const auto painted = [&](int width, int height) {
            QImage image(width + 2 * margin, height + 2 * margin, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            QPainter p(&image);
            decoration.paint(p, QRectF(margin, margin, width, height));
            return image;
        };
        const QImage shortBox = painted(side, side);
        const QImage longBox = across ? painted(longSide, side) : painted(side, longSide);
        // 388, the distance by which the long box's far end lies beyond the short one's.
        const int extra = longSide - side;
        // Near the ends both are the same shape, blurred (the short box's middle sees both).
        for (int along = 0; along < shortBox.width(); ++along) {
            // Columns 0 to 24 count as the near end and 31 to 51 as the far end; 25 to 30 are
            // skipped. A far column moves by 388, so 31 is compared with 419 and 51 with 439, the
            // last column of the long image.
            const bool nearEnd = along <= margin + int(decoration.radius);
            if (!nearEnd && along < margin + side - 1)
                continue;
            const int longAlong = nearEnd ? along : along + extra;
            for (int across_ = 0; across_ < shortBox.height(); ++across_) {
                // For the box that runs down, the coordinates change places, so the same loops
                // walk along its long side.
                const QRgb expected = across ? shortBox.pixel(along, across_) : shortBox.pixel(across_, along);
                const QRgb got = across ? longBox.pixel(longAlong, across_) : longBox.pixel(across_, longAlong);
                // Compared by hand so that a failure names the position and both values in hex,
                // which a plain QCOMPARE in a loop would not.
                if (got != expected)
                    QFAIL(qPrintable(QStringLiteral("at %1, %2: %3, a short box %4").arg(along).arg(across_)
                                         .arg(got, 8, 16, QLatin1Char('0')).arg(expected, 8, 16, QLatin1Char('0'))));
            }
        }
        // In between, away from the corners, the straight part of the side: the same all along.
        const int middle = margin + side;
        // Runs from 32 to 407, a full 12 pixels away from either corner, and holds each column
        // against column 32. A seam or a drift in a stretched or tiled shadow would show here.
        for (int along = middle; along < margin + longSide - side; ++along) {
            for (int across_ = 0; across_ < shortBox.height(); ++across_) {
                const QRgb reference = across ? longBox.pixel(middle, across_) : longBox.pixel(across_, middle);
                QCOMPARE(across ? longBox.pixel(along, across_) : longBox.pixel(across_, along), reference);
            }
        }
    }

    void searchFieldClearButton()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *edit = new QLineEdit;
        int cleared = 0;
        // The callback counts presses of the button, which lets the test tell them apart from the
        // text becoming empty in other ways.
        InputDecoration *decoration = Decorator::searchField(edit, [&cleared] { ++cleared; });
        layout->addWidget(decoration);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The field was created without a parent; this shows that the decoration took it into its
        // own widget tree.
        QCOMPARE(edit->parentWidget()->window(), &window);
        QCOMPARE(decoration->label()->text(), QStringLiteral("Search..."));
        QCOMPARE(edit->placeholderText(), QStringLiteral("Type to search..."));
        QVERIFY(edit->isEnabled());
        QVERIFY(decoration->clearButton());
        // isVisible() is also false for children of a hidden window, so this says something only
        // because the window is already exposed.
        QVERIFY(!decoration->clearButton()->isVisible());

        QTest::keyClick(edit, Qt::Key_A);
        QCOMPARE(edit->text(), QStringLiteral("a"));
        QVERIFY(decoration->clearButton()->isVisible());
        QCOMPARE(decoration->clearButton()->accessibleName(), QStringLiteral("Clear"));

        QTest::mouseClick(decoration->clearButton(), Qt::LeftButton);
        QCOMPARE(edit->text(), QString());
        QCOMPARE(cleared, 1);
        QVERIFY(!decoration->clearButton()->isVisible());
        // Emptying the field by typing does not count as pressing the button.
        QTest::keyClick(edit, Qt::Key_B);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(cleared, 1);
    }

    void inputFieldClearControl_data()
    {
        QTest::addColumn<bool>("withSuffix");
        QTest::addColumn<bool>("password");
        QTest::newRow("input-without-suffix") << false << false;
        QTest::newRow("input-with-suffix") << true << false;
        QTest::newRow("password") << true << true;
    }

    void inputFieldClearControl()
    {
        QFETCH(bool, withSuffix);
        QFETCH(bool, password);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *edit = new QLineEdit(QStringLiteral("db.example.org"));
        QToolButton *suffix = withSuffix ? new QToolButton : nullptr;
        // The password variant is given no label or icon name, so the "Password" expected below
        // comes from the decorator itself.
        InputDecoration *decoration = password ? Decorator::passwordField(edit, suffix)
                                               : Decorator::inputField(edit, QStringLiteral("Host"), "dns", suffix);
        layout->addWidget(decoration);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(decoration->label()->text(), password ? QStringLiteral("Password") : QStringLiteral("Host"));
        QCOMPARE(decoration->label()->palette().color(QPalette::WindowText), QColor(0xFF2196F3));
        QCOMPARE(edit->accessibleName(), decoration->label()->text());
        // The underline runs below the text, focused (2 px, blue) or not (1 px, grey).
        for (const bool focused : {false, true}) {
            if (focused) {
                // A widget gets keyboard focus only in an active window, and activation depends on
                // the window system, hence the retry instead of a direct check.
                window.activateWindow();
                edit->setFocus();
                QTRY_VERIFY(edit->hasFocus());
            } else {
                // Showing the window may already have given the field the focus, so the unfocused
                // look has to be set up explicitly.
                edit->clearFocus();
            }
            const QImage shot = decoration->grab().toImage();
            const int x = shot.width() / 2;
            // Four rows from the bottom is above even the 2 pixel line, so this pixel gives the
            // plain background to compare with.
            const QColor background = shot.pixelColor(x, shot.height() - 4);
            const QColor last = shot.pixelColor(x, shot.height() - 1);
            QVERIFY2(last != background, qPrintable(last.name(QColor::HexArgb)));
            QCOMPARE(last.rgb() == QColor(0xFF2196F3).rgb(), focused);
            // The second row from the bottom belongs to the line only when it is 2 pixels thick,
            // which tells the focused state apart by thickness as well as by colour.
            QCOMPARE(shot.pixelColor(x, shot.height() - 2) == background, !focused);
        }
        // Without a trailing control there is no clear button either, so the rest of the test does
        // not apply.
        if (!withSuffix) {
            QVERIFY(!decoration->clearButton());
            QVERIFY(!decoration->trailing());
            return;
        }
        QToolButton *clear = decoration->clearButton();
        QVERIFY(clear && clear->isVisible());
        QCOMPARE(clear->iconSize(), QSize(12, 12));
        QVERIFY(suffix->isVisible());
        // The cross sits between the text and the trailing control.
        QVERIFY(clear->geometry().right() <= suffix->geometry().left());
        QVERIFY(edit->geometry().right() <= clear->geometry().left());
        QSignalSpy clearedSpy(decoration, &InputDecoration::cleared);
        QTest::mouseClick(clear, Qt::LeftButton);
        QCOMPARE(edit->text(), QString());
        // Unlike the search field, this one empties the text without emitting cleared(), and its
        // button stays visible when the field is empty.
        QCOMPARE(clearedSpy.count(), 0);
        QVERIFY(clear->isVisible());
    }

    void noDataView_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("one-line") << 700;
        // Narrower than the 300 pixel picture, which forces the message onto several lines.
        QTest::newRow("wrapped") << 280;
    }

    void noDataView()
    {
        QFETCH(int, width);
        NoData view;
        view.resize(width, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.message()->text(), QStringLiteral("Oop!  Look like we do not have any data to show you."));
        QCOMPARE(view.message()->palette().color(QPalette::WindowText), QColor(Qt::black));
        QCOMPARE(view.message()->font().pixelSize(), 14);
        QCOMPARE(view.picture()->size(), QSize(300, 300));
        const QPixmap picture = view.picture()->pixmap();
        QVERIFY(!picture.isNull());
        // On a screen with a higher pixel ratio the pixmap may hold more pixels than the label's
        // 300, so this is only a lower limit.
        QVERIFY(picture.width() >= 300);
        // The message sits on a white box, whatever the appearance.
        const QImage shot = view.grab().toImage();
        // Setting the variable keeps a picture for looking at by eye; it does not affect the
        // result.
        if (qEnvironmentVariableIsSet("VISUAL_KIT_SHOTS"))
            shot.save(QStringLiteral("/tmp/nodata-shot.png"));
        auto *box = view.findChild<DecoratedBox *>();
        QVERIFY(box);
        // The whole wrapped text fits in the box.
        QVERIFY(box->rect().contains(view.message()->geometry()));
        // heightForWidth() gives the height the wrapped text needs at the label's present width. A
        // smaller label would cut off its last lines.
        QVERIFY(view.message()->height() >= view.message()->heightForWidth(view.message()->width()));
        // Centred under the picture.
        const int boxCentre = box->mapTo(&view, box->rect().center()).x();
        const int pictureCentre = view.picture()->mapTo(&view, view.picture()->rect().center()).x();
        QVERIFY2(std::abs(boxCentre - pictureCentre) <= 1, qPrintable(QStringLiteral("%1 %2").arg(boxCentre).arg(pictureCentre)));
        // Four pixels in from the painted left edge at half height, which aims at the padding and
        // not at the text.
        const QPoint inBox = box->mapTo(&view, QPoint(int(box->boxRect().left()) + 4, int(box->boxRect().center().y())));
        // Widget coordinates are logical while the grabbed image is in device pixels, so the point
        // is scaled by the image's ratio.
        QCOMPARE(shot.pixelColor(inBox * shot.devicePixelRatio()).rgb(), QColor(Qt::white).rgb());
    }

    void stylesAndIsDarkFollowTheTheme()
    {
        SettingsPreferenceBackend backend(testsupport::temporaryIniPath());
        PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
        auto *content = new QLabel(QStringLiteral("text"));
        // The calls below are given only the widget, so the theme has to reach them through this
        // scope.
        ProviderScope scope(prefs, content);
        QVERIFY(!Utils::isDark(content));
        // Kept from before the switch, so that the colours of both themes can be compared further
        // down.
        const TextStyle light = Styles::body(content);
        QCOMPARE(light.font.pixelSize(), 14);
        QCOMPARE(Styles::title(content).font.pixelSize(), 24);
        QCOMPARE(Styles::caption(content).font.pixelSize(), 11);

        scope.appTheme().setAppearanceDark(true);
        QVERIFY(Utils::isDark(content));
        const TextStyle dark = Styles::body(content);
        QVERIFY(dark.color.lightness() > 128);
        QVERIFY(light.color.lightness() < 128);
        // Switching back shows that the dark state is looked up each time and does not stick.
        scope.appTheme().setAppearanceDark(false);
        QVERIFY(!Utils::isDark(content));
    }

    // In the dark theme buttons are white; a flat tool button (no face of its own) must still
    // draw its text in the window's text colour, on the canvas and when hovered.
    void flatToolButtonsReadable_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("hovered");
        QTest::newRow("dark") << true << false;
        QTest::newRow("dark-hovered") << true << true;
        QTest::newRow("light") << false << false;
        QTest::newRow("light-hovered") << false << true;
    }

    void flatToolButtonsReadable()
    {
        QFETCH(bool, dark);
        QFETCH(bool, hovered);
        // Declared before the button because setStyle() does not take ownership, so the style has
        // to live longer than the widget.
        QuarrowStyle style;
        const QPalette palette = dark ? MyApp::darkPalette() : MyApp::lightPalette();
        QToolButton button;
        button.setStyle(&style);
        button.setPalette(palette);
        button.setAutoRaise(true);
        button.setText(QStringLiteral("Clean All"));
        button.resize(120, 36);
        QImage image(button.size(), QImage::Format_ARGB32);
        // A flat button may leave its background unpainted, so the image starts out in the window
        // colour that would lie behind it.
        image.fill(palette.color(QPalette::Window));
        // Filled by hand so that the hovered state can be set without a real pointer over a shown
        // window.
        QStyleOptionToolButton option;
        option.initFrom(&button);
        option.text = button.text();
        option.toolButtonStyle = Qt::ToolButtonTextOnly;
        option.subControls = QStyle::SC_ToolButton;
        option.state |= QStyle::State_AutoRaise;
        if (hovered)
            option.state |= QStyle::State_MouseOver | QStyle::State_Raised;
        {
            QPainter p(&image);
            style.drawComplexControl(QStyle::CC_ToolButton, &option, &p, &button);
        }
        const QColor text = palette.color(QPalette::WindowText);
        const QColor canvas = palette.color(QPalette::Window);
        int textPixels = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Judged by lightness within 40 steps, which still accepts the partly blended
                // pixels of smoothed text.
                if (std::abs(c.lightness() - text.lightness()) < 40)
                    ++textPixels;
            }
        }
        QVERIFY2(textPixels > 20, qPrintable(QString::number(textPixels)));
        // The hover face is a faint tint of the canvas, never the white button face or black.
        const QColor centre = image.pixelColor(4, image.height() / 2);
        QVERIFY2(std::abs(centre.lightness() - canvas.lightness()) < 60, qPrintable(centre.name()));
    }

    // Grid headers are text buttons: in the dark theme they sit on the dark canvas with light
    // text, never as the white band of the theme's button face.
    void gridHeadersFollowTheTheme_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    void gridHeadersFollowTheTheme()
    {
        QFETCH(bool, dark);
        QuarrowStyle style;
        const QPalette palette = dark ? MyApp::darkPalette() : MyApp::lightPalette();
        QHeaderView header(Qt::Horizontal);
        header.setStyle(&style);
        header.setPalette(palette);
        QStandardItemModel model(1, 1);
        model.setHeaderData(0, Qt::Horizontal, QStringLiteral("name"));
        header.setModel(&model);
        header.resize(160, 30);
        // The single section fills the whole header, so the pixels read below belong to it and not
        // to the empty space after it.
        header.resizeSection(0, 160);
        const QImage image = header.grab().toImage();
        const QColor face = image.pixelColor(4, image.height() / 2);
        if (dark)
            QVERIFY2(face.lightness() < 64, qPrintable(face.name()));
        else
            QVERIFY2(face.lightness() > 192, qPrintable(face.name()));
        int textPixels = 0;
        for (int y = 0; y < image.height(); ++y) {
            // Text is whatever differs from the face by more than half the lightness range,
            // lighter or darker, so one rule serves both themes.
            for (int x = 0; x < image.width(); ++x)
                textPixels += std::abs(image.pixelColor(x, y).lightness() - face.lightness()) > 128 ? 1 : 0;
        }
        QVERIFY2(textPixels > 20, qPrintable(QString::number(textPixels)));
    }

    void confirmDeleteWithoutKeyShowsNothing()
    {
        SettingsPreferenceBackend backend(testsupport::temporaryIniPath());
        PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
        QWidget window;
        window.show();
        auto task = Utils::confirmDelete(&window, prefs, std::nullopt);
        // A QCoro task runs at once up to its first suspension, so a dialog opened straight away
        // would already be found here.
        QVERIFY(!window.findChild<AlertDialog *>());
        QCOMPARE(testsupport::runTask(std::move(task), std::chrono::seconds(5)), std::optional<bool>(false));
    }

    void confirmDeleteAnswers_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("expected");
        // The number is the index of the button to press; -1 stands for the Escape key.
        QTest::newRow("cancel") << 0 << false;
        QTest::newRow("delete") << 1 << true;
        QTest::newRow("escape") << -1 << false;
    }

    void confirmDeleteAnswers()
    {
        QFETCH(int, action);
        QFETCH(bool, expected);
        const QString path = testsupport::temporaryIniPath();
        SettingsPreferenceBackend backend(path);
        PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
        const QString key = Utils::newKey();
        // The second record must survive each of the answers, which shows that only the requested
        // key is removed.
        const QStringList stored{sampleRecord(key).toJson(), sampleRecord(Utils::newKey()).toJson()};
        QVERIFY(*testsupport::runTask(prefs.setStringList(QString::fromLatin1(Utils::connectionKey), stored)));

        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Started but not awaited yet, so the test can work the dialog while the task waits for an
        // answer.
        auto task = Utils::confirmDelete(&window, prefs, key);
        AlertDialog *dialog = nullptr;
        // The dialog is looked up again on each try, because it may appear only after events have
        // been handled.
        QTRY_VERIFY((dialog = window.findChild<AlertDialog *>()) != nullptr);
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->title(), QStringLiteral("Delete Connection"));
        QCOMPARE(dialog->message(),
                 QStringLiteral("Are you sure you want to delete this connection? This action cannot be undone."));
        QCOMPARE(dialog->actionCount(), 2);
        QCOMPARE(dialog->actionButton(0)->text(), QStringLiteral("Cancel"));
        QCOMPARE(dialog->actionButton(1)->text(), QStringLiteral("Delete"));
        QCOMPARE(dialog->actionButton(1)->property("destructive").toBool(), true);

        if (action < 0)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog->actionButton(action), Qt::LeftButton);
        // The time limit also covers storing the shortened list, which has to finish before the
        // task may answer true.
        const std::optional<bool> answer = testsupport::runTask(std::move(task), std::chrono::seconds(20));
        QCOMPARE(answer, std::optional<bool>(expected));
        // On "true" the record is already gone, in memory and on disk; otherwise untouched.
        QCOMPARE(holds(prefs, key), !expected);
        // A second backend and store on the same path, so the answer cannot come from what the
        // first store holds in memory.
        SettingsPreferenceBackend reopened(path);
        PreferenceStore again(reopened, QStringLiteral("quarrowv1_"));
        QCOMPARE(holds(again, key), !expected);
        QCOMPARE(Utils::readConnections(again).size(), expected ? 1 : 2);
        // Retried, because the dialog may be deleted a little after the task has finished.
        QTRY_VERIFY(!window.findChild<AlertDialog *>());
    }

    // A deletion that cannot be stored keeps the dialog open and reports the error.
    void confirmDeleteKeepsDialogWhenStoringFails()
    {
        QTemporaryDir dir;
        // A plain file used as a directory makes each attempt to create something below it fail.
        // This works even for root, whom permission bits would not stop.
        QFile blocker(dir.filePath(QStringLiteral("not-a-directory")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SettingsPreferenceBackend backend(blocker.fileName() + QStringLiteral("/Quarrow.ini"));
        PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
        const QString key = Utils::newKey();
        // The result is not checked, as this write goes to the same unusable path.
        testsupport::runTask(prefs.setStringList(QString::fromLatin1(Utils::connectionKey), {sampleRecord(key).toJson()}));

        LogCapture log;
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        bool done = false;
        std::optional<bool> answer;
        // The lambda has no captures: those would live in the lambda object, which is gone after
        // this statement, while parameters are copied into the coroutine's own frame. The two
        // pointers refer to locals declared before it.
        auto watch = [](QCoro::Task<bool> task, bool *done, std::optional<bool> *answer) -> QCoro::Task<void> {
            *answer = co_await std::move(task);
            *done = true;
        }(Utils::confirmDelete(&window, prefs, key), &done, &answer);
        AlertDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = window.findChild<AlertDialog *>()) != nullptr);
        QTest::mouseClick(dialog->actionButton(1), Qt::LeftButton);
        QTRY_VERIFY(dialog->actionButton(1)->isEnabled());
        // Gives a task that wrongly ends after the failure time to set done before it is checked.
        QTest::qWait(50);
        QVERIFY(!done);
        QVERIFY(dialog->isVisible());
        bool reported = false;
        for (const LogCapture::Line &line : log.lines())
            reported = reported || (line.category == QLatin1String("CrashReporter")
                                    && line.message.contains(QLatin1String("Deleting the saved connection failed")));
        QVERIFY(reported);

        // Cancelling afterwards shows that the dialog is still usable after the error and that the
        // waiting task gets its answer, false.
        QTest::mouseClick(dialog->actionButton(0), Qt::LeftButton);
        QTRY_VERIFY(done);
        QCOMPARE(answer, std::optional<bool>(false));
    }
};

QTEST_MAIN(TestVisualKit)
#include "test_visual_kit.moc"
