// TileGrid: a thousand tiles in a scroll area are made as they come into view, sit where a
// flow of fixed cells puts them, and the keyboard walks into tiles made after everything else.

#include "widgets/tile_grid.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace quarrow;

namespace {

constexpr QSize tileSize(100, 50);
constexpr int spacing = 8;
constexpr int total = 1000;

struct Window {
    QWidget top;
    QPushButton *before = nullptr;
    QPushButton *after = nullptr;
    QScrollArea *scroll = nullptr;
    TileGrid *grid = nullptr;

    Window()
    {
        auto *layout = new QVBoxLayout(&top);
        before = new QPushButton(QStringLiteral("before"));
        layout->addWidget(before);
        scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *page = new QWidget;
        auto *pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        grid = new TileGrid(tileSize, spacing, page);
        pageLayout->addWidget(grid);
        pageLayout->addStretch(1);
        scroll->setWidget(page);
        layout->addWidget(scroll);
        // Made before any tile: without its own order, a tile made later would come after it.
        after = new QPushButton(QStringLiteral("after"));
        layout->addWidget(after);
        grid->setTiles(total, [](int index, QWidget *parent) {
            auto *tile = new QPushButton(QString::number(index), parent);
            tile->setFocusPolicy(Qt::StrongFocus);
            return tile;
        }, before);
        QObject::connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, grid, &TileGrid::makeShown);
        top.resize(2 * (tileSize.width() + spacing) + 40, 400);
        top.show();
    }
};

} // namespace

class TestTileGrid : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void makesTilesAsTheyComeIntoView()
    {
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.top));
        QCOMPARE(w.grid->madeTiles().size(), TileGrid::firstBatch);
        // Two tiles a row: the grid is as tall as all 500 rows from the start.
        QCOMPARE(w.grid->height(), 500 * tileSize.height() + 499 * spacing);
        const QList<QWidget *> &made = w.grid->madeTiles();
        QCOMPARE(made[3]->geometry(), QRect(QPoint(tileSize.width() + spacing, tileSize.height() + spacing), tileSize));

        w.scroll->verticalScrollBar()->setValue(w.scroll->verticalScrollBar()->maximum());
        QTRY_COMPARE(w.grid->madeTiles().size(), total);
        QWidget *last = w.grid->madeTiles().last();
        QCOMPARE(last->geometry().topLeft(), QPoint(tileSize.width() + spacing, 499 * (tileSize.height() + spacing)));
        QVERIFY(last->isVisible());
    }

    void theKeyboardWalksIntoTilesMadeLater()
    {
        Window w;
        QVERIFY(QTest::qWaitForWindowActive(&w.top));
        QCOMPARE(w.grid->madeTiles().size(), TileGrid::firstBatch);
        QWidget *lastMade = w.grid->madeTiles().last();
        lastMade->setFocus(Qt::TabFocusReason);
        // Reaching the last row made makes the next rows, which follow it, not "after".
        QTRY_VERIFY(w.grid->madeTiles().size() > TileGrid::firstBatch);
        QTest::keyClick(lastMade, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w.grid->madeTiles().at(TileGrid::firstBatch));
        // Backwards from the first tile: the control before the grid.
        w.grid->madeTiles().first()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w.grid->madeTiles().first(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), w.before);
    }
};

QTEST_MAIN(TestTileGrid)
#include "test_tile_grid.moc"
