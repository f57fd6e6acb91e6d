// The rows grid's parts draw and measure as the Qt parts they stand in for: its scroll bars
// give the pixels of QScrollBar, its header the section sizes of QHeaderView, its cells the
// pixels of the style's own item drawing; in the light and the dark theme.

#include "entry/main.h"
#include "widgets/cell_delegate.h"
#include "widgets/quarrow_style.h"
#include "widgets/rows_grid.h"
#include "widgets/rows_grid_header.h"
#include "widgets/tiled_scroll_bar.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>

using namespace quarrow;

namespace {

// The first pixel where two pictures differ, or empty.
QString firstDifference(const QImage &a, const QImage &b)
{
    // Keeps the loops below from reading outside the smaller picture. Two null pictures have equal
    // sizes and pass as alike, so callers must rule out a null reference picture themselves.
    if (a.size() != b.size())
        return QStringLiteral("sizes %1x%2 and %3x%4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
    // One common format, so that a pixel value means the same on both sides whatever format each
    // grab came in.
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) {
            // The values are printed as eight hex digits, alpha first: an opaque (200, 30, 30)
            // reads ffc81e1e.
            if (left.pixel(x, y) != right.pixel(x, y))
                return QStringLiteral("at %1,%2: %3 and %4")
                    .arg(x)
                    .arg(y)
                    .arg(left.pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(right.pixel(x, y), 8, 16, QLatin1Char('0'));
        }
    }
    return {};
}

// Two scroll bars alike in all but their class, side by side in one window, the pointer away
// from both.
struct BarPair {
    // Declared first and held by value: it is the parent of both bars and deletes them, so the
    // pointers below are valid as long as the pair is.
    QWidget window;
    QScrollBar *qt = nullptr;
    TiledScrollBar *tiled = nullptr;

    BarPair(Qt::Orientation orientation, QSize size, int maximum, int value, bool enabled)
    {
        // Room for the bars on a diagonal with a margin of 20 round each. For 10 x 613 the window
        // is 80 x 1286; the second bar starts at (50, 653) and ends 20 short of both far edges.
        window.resize(2 * size.width() + 60, 2 * size.height() + 60);
        qt = new QScrollBar(orientation, &window);
        tiled = new TiledScrollBar(orientation, &window);
        for (QScrollBar *bar : {qt, static_cast<QScrollBar *>(tiled)}) {
            bar->resize(size);
            // The range comes before the value, since setValue() clamps to the range in force:
            // with the default maximum of 99, a value of 7300 would end up as 99.
            bar->setRange(0, maximum);
            // The page step sets the length of the handle: for a maximum of 300 it is 60, so the
            // handle takes 60 / (300 + 60), a sixth of the track. The lower limit of 1 keeps a
            // maximum under 5 from giving a step of 0.
            bar->setPageStep(std::max(1, maximum / 5));
            bar->setValue(value);
            bar->setEnabled(enabled);
        }
        qt->move(20, 20);
        tiled->move(size.width() + 40, size.height() + 40);
        window.show();
        // Inside the empty margin, so neither bar is drawn as hovered.
        QTest::mouseMove(&window, QPoint(2, 2));
    }
};

// A grid of `texts` (a column each, three rows, the middle one empty) drawn by `delegate`, as
// the rows grid sets itself up; with the keyboard on the first cell and the pointer over the
// second one when `marked`.
QImage drawnCells(const QStringList &texts, QAbstractItemDelegate *delegate, int columnWidth, bool marked = false)
{
    // Declared before the view, so that it outlives it. The view does not take over the delegate
    // either; the caller keeps that alive.
    QStandardItemModel model(3, int(texts.size()));
    for (int column = 0; column < texts.size(); ++column) {
        for (int row = 0; row < 3; ++row)
            model.setItem(row, column, new QStandardItem(row == 1 ? QString() : texts[column]));
    }
    QTableView view;
    view.setModel(&model);
    view.setItemDelegate(delegate);
    // Keeps the current cell from also being selected, so a marked picture differs by the focus
    // frame and the hover and not by a selection colour.
    view.setSelectionMode(QAbstractItemView::NoSelection);
    view.setWordWrap(false);
    view.setTextElideMode(Qt::ElideRight);
    view.verticalHeader()->hide();
    view.verticalHeader()->setDefaultSectionSize(QFontMetrics(view.font()).height() + 16);
    for (int column = 0; column < texts.size(); ++column)
        view.setColumnWidth(column, columnWidth);
    // The extra 40 leaves the last column uncut: four columns of 250 make a view 1040 wide.
    view.resize(columnWidth * int(texts.size()) + 40, 200);
    view.show();
    // The marks need an active window, then the focus, then a current cell. A window that does not
    // become active gives a null picture, which the caller checks for. The hover goes to column 1,
    // so `texts` needs at least two entries.
    if (marked) {
        view.activateWindow();
        if (!QTest::qWaitForWindowActive(&view))
            return {};
        view.setFocus();
        view.setCurrentIndex(model.index(0, 0));
        QTest::mouseMove(view.viewport(), view.visualRect(model.index(0, 1)).center());
        // Lets the view take in the pointer's move before the grab; otherwise the hover might not
        // be drawn yet.
        QCoreApplication::processEvents();
    }
    // The viewport alone: header and scroll bars stay out of the comparison.
    return view.viewport()->grab().toImage();
}

// A table view whose grid lines the rows grid's code paints.
class LinedView : public QTableView {
public:
    // Only the pen is taken away. The grid stays switched on, so the cells keep the pixel between
    // them free for the lines painted below.
    LinedView() { setGridStyle(Qt::NoPen); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The cells go first; their backgrounds would otherwise cover the lines.
        QTableView::paintEvent(event);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        QPainter painter(viewport());
        // The event's region is passed on, so a partial update paints lines for that part only.
        // The hint comes back as an int holding an ARGB value; fromRgba() keeps its alpha, which a
        // QColor made straight from a QRgb would drop.
        RowsGrid::paintGridLines(*this, painter, event->region(),
                                 QColor::fromRgba(QRgb(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this))));
    }
};

// A style whose grid lines are see-through, so that where two cross shows how they were blended.
class SeeThroughGrid : public QProxyStyle {
public:
    // The proxy takes ownership of the style it wraps.
    SeeThroughGrid() : QProxyStyle(new QuarrowStyle) {}
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *answer) const override
    {
        // Alpha 120 covers about 47% of what lies below, and two coats about 72%. A line drawn
        // twice, or a crossing blended another way, therefore gives other pixels, which an opaque
        // colour would hide.
        if (hint == SH_Table_GridLineColor)
            return int(qRgba(200, 30, 30, 120));
        return QProxyStyle::styleHint(hint, option, widget, answer);
    }
};

// Most values change the view in drawnGrid(). ShortTable changes the model's size instead, and
// SeeThrough only the style that the test passes in.
enum class GridCase { Plain, Scrolled, RightToLeft, HiddenRowAndColumn, NoHeaders, SeeThrough, ShortTable };

// The viewport of a table of 30 x 12 cells (fewer for a short table) set up for `which`.
QImage drawnGrid(QTableView &view, GridCase which, QStyle *style)
{
    // Lives only as long as this call, while the view outlives it. The pictures must therefore be
    // taken here; afterwards the view has no cells left to draw.
    QStandardItemModel model(which == GridCase::ShortTable ? 3 : 30, which == GridCase::ShortTable ? 2 : 12);
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int column = 0; column < model.columnCount(); ++column)
            model.setItem(row, column, new QStandardItem(QStringLiteral("r%1c%2").arg(row).arg(column)));
    }
    // The view does not own the style, so the caller must keep it alive longer than the view. Null
    // leaves the application's style in use.
    if (style)
        view.setStyle(style);
    view.setFocusPolicy(Qt::NoFocus); // no focus frame on a current cell
    view.setModel(&model);
    view.verticalHeader()->hide();
    // Widths run from 50 to 127 over twelve columns, so a line placed by the wrong column's width
    // shows up. Their sum of 1062 is more than the view's 500, which gives the scrolled case room
    // to move.
    for (int column = 0; column < model.columnCount(); ++column)
        view.setColumnWidth(column, 50 + 7 * column);
    view.resize(500, 400);
    switch (which) {
    case GridCase::Scrolled:
        // Scrolling by pixels leaves cells cut at the edge: columns 0 and 1 take 50 + 57 = 107, so
        // an offset of 133 starts 26 pixels into column 2.
        view.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.horizontalScrollBar()->setValue(133);
        view.verticalScrollBar()->setValue(217);
        break;
    case GridCase::RightToLeft:
        view.setLayoutDirection(Qt::RightToLeft);
        break;
    case GridCase::HiddenRowAndColumn:
        view.setRowHidden(2, true);
        view.setColumnHidden(1, true);
        // The last row is hidden as well as one in the middle, so that the end of the table is
        // also tested with a hidden row.
        view.setRowHidden(model.rowCount() - 1, true);
        break;
    case GridCase::NoHeaders:
        view.horizontalHeader()->hide();
        break;
    default:
        break;
    }
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return {};
    // Set again now that the view is laid out: before it was shown the scroll ranges may have been
    // shorter and have cut the values down.
    if (which == GridCase::Scrolled) {
        view.horizontalScrollBar()->setValue(133);
        view.verticalScrollBar()->setValue(217);
    }
    // Grabbed in full first; the part below then starts at (37, 51), away from the viewport's
    // corner, so lines must fall in the same place when only a piece is painted.
    const QImage whole = view.viewport()->grab().toImage();
    // A part of the viewport as well, as an update paints it.
    QImage part = view.viewport()->grab(QRect(37, 51, 211, 143)).toImage();
    // Both pictures go side by side into one, so that a single comparison covers them. The black
    // fill gives the area under the shorter one a fixed colour; without it those pixels would be
    // undefined.
    QImage both(whole.width() + part.width(), std::max(whole.height(), part.height()), QImage::Format_ARGB32);
    both.fill(Qt::black);
    QPainter painter(&both);
    painter.drawImage(0, 0, whole);
    // A difference reported at an x of whole.width() or more lies in the part: take off that width
    // and add 37 to x and 51 to y to find the spot in the viewport.
    painter.drawImage(whole.width(), 0, part);
    return both;
}

} // namespace

// Each test builds Qt's widget or delegate and the grid's own under equal conditions, takes a
// picture or a measure of both and expects an empty difference. Where equality could also hold
// because nothing was drawn, a further check asks for a visible change.
class TestRowsGrid : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A QuarrowStyle already in place is kept; otherwise the application takes ownership of
        // the new one. Both sides of each comparison draw with it unless a test sets a style on
        // the view.
        if (!qobject_cast<QuarrowStyle *>(QApplication::style()))
            QApplication::setStyle(new QuarrowStyle);
    }

    void scrollBarsDrawWhatQtDraws_data()
    {
        // Eight shapes in two themes. The values put the handle at the start, inside and at the
        // end of the track, and the lengths 90 and 91 differ by a single pixel row to catch a
        // mistake where one tile ends and the next begins.
        QTest::addColumn<bool>("dark");
        QTest::addColumn<Qt::Orientation>("orientation");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("enabled");
        for (const bool dark : {false, true}) {
            const char *theme = dark ? "dark" : "light";
            QTest::addRow("%s, vertical, long, at the top", theme) << dark << Qt::Vertical << QSize(10, 613) << 15000 << 0 << true;
            QTest::addRow("%s, vertical, long, in the middle", theme) << dark << Qt::Vertical << QSize(10, 613) << 15000 << 7300 << true;
            QTest::addRow("%s, vertical, long, at the end", theme) << dark << Qt::Vertical << QSize(10, 613) << 15000 << 15000 << true;
            QTest::addRow("%s, vertical, one tile", theme) << dark << Qt::Vertical << QSize(10, 90) << 300 << 100 << true;
            QTest::addRow("%s, vertical, a row past one tile", theme) << dark << Qt::Vertical << QSize(10, 91) << 300 << 100 << true;
            QTest::addRow("%s, vertical, wide and disabled", theme) << dark << Qt::Vertical << QSize(24, 400) << 300 << 0 << false;
            QTest::addRow("%s, horizontal, long", theme) << dark << Qt::Horizontal << QSize(985, 10) << 9000 << 2500 << true;
            QTest::addRow("%s, horizontal, tall", theme) << dark << Qt::Horizontal << QSize(300, 120) << 900 << 900 << true;
        }
    }

    void scrollBarsDrawWhatQtDraws()
    {
        QFETCH(bool, dark);
        QFETCH(Qt::Orientation, orientation);
        QFETCH(QSize, size);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(bool, enabled);
        QApplication::setPalette(dark ? MyApp::darkPalette() : MyApp::lightPalette());
        BarPair bars(orientation, size, maximum, value, enabled);
        QVERIFY(QTest::qWaitForWindowExposed(&bars.window));
        // A bar under the pointer is drawn hovered, so a stray pointer would make this a
        // comparison of a different state.
        QVERIFY(!bars.qt->underMouse() && !bars.tiled->underMouse());
        const QString difference = firstDifference(bars.qt->grab().toImage(), bars.tiled->grab().toImage());
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // Under the pointer, and while pressed, the bar is Qt's: its hovered or pressed part shows.
    void scrollBarsShowTheirHoveredAndPressedParts()
    {
        QApplication::setPalette(MyApp::lightPalette());
        BarPair bars(Qt::Vertical, QSize(10, 400), 1000, 0, true);
        QVERIFY(QTest::qWaitForWindowExposed(&bars.window));
        const QImage idle = bars.tiled->grab().toImage();
        // With the value at 0 the handle starts at the top, and a page step of 200 on a range of
        // 1000 makes it about a sixth of the track, so a point 20 down should fall on it.
        // isSliderDown() below confirms that for the press.
        const QPoint handle(5, 20);
        // A null picture means the pointer did not arrive in time, which the checks below tell
        // apart from a bar that looks wrong.
        const auto hovered = [&](QScrollBar *bar) {
            QTest::mouseMove(bar, handle);
            return QTest::qWaitFor([bar] { return bar->underMouse(); }) ? bar->grab().toImage() : QImage();
        };
        const auto pressed = [&](QScrollBar *bar) {
            QTest::mousePress(bar, Qt::LeftButton, {}, handle);
            // Taken while the button is held. The release follows in either case, so a failed
            // press does not leave the bar held down for the next step.
            const QImage shown = bar->isSliderDown() ? bar->grab().toImage() : QImage();
            QTest::mouseRelease(bar, Qt::LeftButton, {}, handle);
            return shown;
        };
        const QImage qtHovered = hovered(bars.qt);
        const QImage tiledHovered = hovered(bars.tiled);
        QVERIFY(!qtHovered.isNull() && !tiledHovered.isNull());
        // Equality with Qt's bar would also hold if neither reacted to the pointer; this makes
        // sure that the hover changes something.
        QVERIFY2(!firstDifference(idle, tiledHovered).isEmpty(), "the hovered handle looks as it did");
        QCOMPARE(firstDifference(qtHovered, tiledHovered), QString());
        const QImage qtPressed = pressed(bars.qt);
        const QImage tiledPressed = pressed(bars.tiled);
        QVERIFY(!qtPressed.isNull() && !tiledPressed.isNull());
        QCOMPARE(firstDifference(qtPressed, tiledPressed), QString());
    }

    // Cells show what the style's own item drawing shows: the same text, cut the same way, in
    // the same colours; an empty value (NULL) shows nothing.
    void cellsDrawWhatTheStyleDraws_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("width");
        const QStringList plain{QStringLiteral("r123c45 value"), QStringLiteral("42"), QStringLiteral("2024-02-29 02:04:56.789+01"),
                                QStringLiteral("AVAWAY To. Ty, fi fl ffi")};
        // Texts where shaping may go wrong: wide glyphs, joined emoji, right-to-left scripts alone
        // and mixed with Latin, combining accents and a line separator inside a value.
        const QStringList wide{QStringLiteral("東京タワーの夜景"), QStringLiteral("🐘🐘🐘 ❤️ 👩‍👩‍👧"), QStringLiteral("مرحبا بالعالم"),
                               QStringLiteral("שלום עולם abc"), QStringLiteral("val<U+202E>ue<U+2066> end"), QStringLiteral("e\u0301 n\u0303"),
                               QStringLiteral("two\u2028lines")};
        // 25 characters repeated twelve times, 300 in all, far more than a column of 250 pixels
        // shows.
        const QString longText = QString(QStringLiteral("a long value without end ")).repeated(12);
        for (const bool dark : {false, true}) {
            const char *theme = dark ? "dark" : "light";
            QTest::addRow("%s, plain", theme) << dark << plain << 250;
            QTest::addRow("%s, other scripts", theme) << dark << wide << 250;
            // The same long text also without spaces, so that the cut is tested with and without
            // word boundaries, and then long runs of wide and of right-to-left characters.
            // replace() works on a copy, so `longText` keeps its spaces.
            QTest::addRow("%s, cut at the end", theme) << dark << QStringList{longText, QString(longText).replace(u' ', u'x'), wide[0].repeated(8), wide[2].repeated(8)} << 250;
            // Eleven columns of 37 pixels, where even short values may have to be cut.
            QTest::addRow("%s, narrow columns", theme) << dark << (plain + wide) << 37;
        }
    }

    void cellsDrawWhatTheStyleDraws()
    {
        QFETCH(bool, dark);
        QFETCH(QStringList, texts);
        QFETCH(int, width);
        QApplication::setPalette(dark ? MyApp::darkPalette() : MyApp::lightPalette());
        QStyledItemDelegate styles;
        // Drawn once with Qt's delegate and used as the reference for both content modes.
        const QImage expected = drawnCells(texts, &styles, width);
        // These cells hold nothing but text, so both modes must give the same pixels.
        for (const CellDelegate::Content content : {CellDelegate::Content::Any, CellDelegate::Content::TextsOnly}) {
            CellDelegate ours(content);
            const QString difference = firstDifference(expected, drawnCells(texts, &ours, width));
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
            // The current cell shows the focus frame, the one under the pointer its hover. (Its
            // text is drawn after the frame, not before it as the style does, so those pixels
            // may differ.)
            const QImage marked = drawnCells(texts, &ours, width, true);
            QVERIFY(!marked.isNull());
            // Compared with the delegate's own unmarked picture, not with Qt's, and only for being
            // different: it shows that the marks are drawn, not how they look.
            QVERIFY2(!firstDifference(marked, drawnCells(texts, &ours, width)).isEmpty(), "the marks do not show");
        }
    }

    // The grid lines are where and as QTableView draws them.
    void gridLinesAreQtsOwn_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<GridCase>("which");
        // Seven set-ups in two themes, each drawn by both views through drawnGrid().
        for (const bool dark : {false, true}) {
            const char *theme = dark ? "dark" : "light";
            QTest::addRow("%s, plain", theme) << dark << GridCase::Plain;
            QTest::addRow("%s, scrolled by pixels", theme) << dark << GridCase::Scrolled;
            QTest::addRow("%s, right to left", theme) << dark << GridCase::RightToLeft;
            QTest::addRow("%s, hidden row and column", theme) << dark << GridCase::HiddenRowAndColumn;
            QTest::addRow("%s, no headers", theme) << dark << GridCase::NoHeaders;
            QTest::addRow("%s, see-through lines", theme) << dark << GridCase::SeeThrough;
            QTest::addRow("%s, fewer cells than room", theme) << dark << GridCase::ShortTable;
        }
    }

    void gridLinesAreQtsOwn()
    {
        QFETCH(bool, dark);
        QFETCH(GridCase, which);
        QApplication::setPalette(dark ? MyApp::darkPalette() : MyApp::lightPalette());
        // Declared before the views, which only borrow them, so that the styles are destroyed
        // last.
        SeeThroughGrid qtStyle, ourStyle;
        // Where a line would be drawn twice (a hidden row's), only a see-through one shows it.
        const bool seeThrough = which == GridCase::SeeThrough || which == GridCase::HiddenRowAndColumn;
        QTableView qt;
        LinedView ours;
        const QImage expected = drawnGrid(qt, which, seeThrough ? &qtStyle : nullptr);
        // Two null pictures would compare as equal, so the reference is checked first. If only the
        // second one is null, the sizes differ and the comparison fails.
        QVERIFY(!expected.isNull());
        const QString difference = firstDifference(expected, drawnGrid(ours, which, seeThrough ? &ourStyle : nullptr));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // Each section is measured as QHeaderView measures it, also after its title or the font
    // changes.
    void headerMeasuresSectionsAsQtDoes()
    {
        // Six columns for the six titles below, the last of which is empty and is measured like
        // the rest.
        QStandardItemModel model(2, 6);
        const QStringList titles{QStringLiteral("id"), QStringLiteral("a_rather_long_column_name"),
                                 QStringLiteral("東京タワー"), QStringLiteral("🐘❤️"), QStringLiteral("x<U+202E>y"),
                                 QString()};
        model.setHorizontalHeaderLabels(titles);
        QWidget window;
        // Both headers are children of the window but live on the stack. They must be declared
        // after it, so that they are destroyed first and the window does not try to delete them.
        QHeaderView qt(Qt::Horizontal, &window);
        RowsGridHeader ours(&window);
        qt.setModel(&model);
        ours.setModel(&model);
        // Gives back the first mismatch, or an empty string when all agree. It reads the column
        // count at each call, so after the model shrinks it asks for the remaining sections only.
        const auto compare = [&](const char *when) {
            for (int section = 0; section < model.columnCount(); ++section) {
                if (qt.sectionSizeHint(section) != ours.sectionSizeHint(section))
                    return QStringLiteral("%1, section %2: %3 and %4")
                        .arg(QLatin1String(when))
                        .arg(section)
                        .arg(qt.sectionSizeHint(section))
                        .arg(ours.sectionSizeHint(section));
            }
            if (qt.sizeHint() != ours.sizeHint())
                return QStringLiteral("%1: size hint %2 and %3").arg(QLatin1String(when)).arg(qt.sizeHint().height()).arg(ours.sizeHint().height());
            return QString();
        };
        QCOMPARE(compare("first"), QString());
        // Nothing has changed since the first round, so an answer kept from then must still match
        // a fresh one.
        QCOMPARE(compare("asked again"), QString());
        // Section 0 goes from "id" to a long title; a width remembered for the old title would now
        // be too small.
        model.setHeaderData(0, Qt::Horizontal, QStringLiteral("a much longer title than before"));
        QCOMPARE(compare("after a new title"), QString());
        QFont larger = window.font();
        larger.setPixelSize(31);
        // Both headers get the same font, so the sizes must move together; a measure made with the
        // old font would show here.
        qt.setFont(larger);
        ours.setFont(larger);
        QCOMPARE(compare("after a larger font"), QString());
        // From six sections to three, followed by new titles: sizes kept by section number must
        // not carry over from the old columns.
        model.setColumnCount(3);
        model.setHorizontalHeaderLabels({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
        QCOMPARE(compare("after a new model shape"), QString());
    }
};

QTEST_MAIN(TestRowsGrid)
#include "test_rows_grid.moc"
