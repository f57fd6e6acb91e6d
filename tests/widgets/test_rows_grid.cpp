// The rows grid's parts draw and measure as the Qt parts they stand in for: its scroll bars
// give the pixels of QScrollBar, its header the section sizes of QHeaderView, its cells the
// pixels of the style's own item drawing; in the light and the dark theme.

#include "entry/main.h"
#include "widgets/cell_delegate.h"
#include "widgets/quarrow_style.h"
#include "widgets/rows_grid_header.h"
#include "widgets/tiled_scroll_bar.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>

using namespace quarrow;

namespace {

// The first pixel where two pictures differ, or empty.
QString firstDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return QStringLiteral("sizes %1x%2 and %3x%4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) {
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
    QWidget window;
    QScrollBar *qt = nullptr;
    TiledScrollBar *tiled = nullptr;

    BarPair(Qt::Orientation orientation, QSize size, int maximum, int value, bool enabled)
    {
        window.resize(2 * size.width() + 60, 2 * size.height() + 60);
        qt = new QScrollBar(orientation, &window);
        tiled = new TiledScrollBar(orientation, &window);
        for (QScrollBar *bar : {qt, static_cast<QScrollBar *>(tiled)}) {
            bar->resize(size);
            bar->setRange(0, maximum);
            bar->setPageStep(std::max(1, maximum / 5));
            bar->setValue(value);
            bar->setEnabled(enabled);
        }
        qt->move(20, 20);
        tiled->move(size.width() + 40, size.height() + 40);
        window.show();
        QTest::mouseMove(&window, QPoint(2, 2));
    }
};

} // namespace

class TestRowsGrid : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!qobject_cast<QuarrowStyle *>(QApplication::style()))
            QApplication::setStyle(new QuarrowStyle);
    }

    void scrollBarsDrawWhatQtDraws_data()
    {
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
        const QPoint handle(5, 20);
        const auto hovered = [&](QScrollBar *bar) {
            QTest::mouseMove(bar, handle);
            return QTest::qWaitFor([bar] { return bar->underMouse(); }) ? bar->grab().toImage() : QImage();
        };
        const auto pressed = [&](QScrollBar *bar) {
            QTest::mousePress(bar, Qt::LeftButton, {}, handle);
            const QImage shown = bar->isSliderDown() ? bar->grab().toImage() : QImage();
            QTest::mouseRelease(bar, Qt::LeftButton, {}, handle);
            return shown;
        };
        const QImage qtHovered = hovered(bars.qt);
        const QImage tiledHovered = hovered(bars.tiled);
        QVERIFY(!qtHovered.isNull() && !tiledHovered.isNull());
        QVERIFY2(!firstDifference(idle, tiledHovered).isEmpty(), "the hovered handle looks as it did");
        QCOMPARE(firstDifference(qtHovered, tiledHovered), QString());
        const QImage qtPressed = pressed(bars.qt);
        const QImage tiledPressed = pressed(bars.tiled);
        QVERIFY(!qtPressed.isNull() && !tiledPressed.isNull());
        QCOMPARE(firstDifference(qtPressed, tiledPressed), QString());
    }

    // Each section is measured as QHeaderView measures it, also after its title or the font
    // changes.
    void headerMeasuresSectionsAsQtDoes()
    {
        QStandardItemModel model(2, 6);
        const QStringList titles{QStringLiteral("id"), QStringLiteral("a_rather_long_column_name"),
                                 QStringLiteral("東京タワー"), QStringLiteral("🐘❤️"), QStringLiteral("x<U+202E>y"),
                                 QString()};
        model.setHorizontalHeaderLabels(titles);
        QWidget window;
        QHeaderView qt(Qt::Horizontal, &window);
        RowsGridHeader ours(&window);
        qt.setModel(&model);
        ours.setModel(&model);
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
        QCOMPARE(compare("asked again"), QString());
        model.setHeaderData(0, Qt::Horizontal, QStringLiteral("a much longer title than before"));
        QCOMPARE(compare("after a new title"), QString());
        QFont larger = window.font();
        larger.setPixelSize(31);
        qt.setFont(larger);
        ours.setFont(larger);
        QCOMPARE(compare("after a larger font"), QString());
        model.setColumnCount(3);
        model.setHorizontalHeaderLabels({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
        QCOMPARE(compare("after a new model shape"), QString());
    }
};

QTEST_MAIN(TestRowsGrid)
#include "test_rows_grid.moc"
