/*
 * Lays tiles out by arithmetic on their index, and makes the widgets in index order as they are
 * needed. makeUpTo() is the one place where tiles are made; a new set, a show, a resize and the
 * keyboard focus each lead to it with a different target. m_made is always a prefix of the whole
 * list, so its size is also the index of the next tile.
 */
#include "tile_grid.h"

#include <QApplication>

#include <algorithm>

namespace quarrow {

TileGrid::TileGrid(QSize tile, int spacing, QWidget *parent) : QWidget(parent), m_tile(tile), m_spacing(spacing)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_focusWatch = QObject::connect(qApp, &QApplication::focusChanged, this,
                                    [this](QWidget *, QWidget *now) { followFocus(now); });
}

TileGrid::~TileGrid() { QObject::disconnect(m_focusWatch); }

// With a count of 0 or less the factory is never called.
void TileGrid::setTiles(int count, Factory make, QWidget *after)
{
    for (QWidget *tile : std::as_const(m_made)) {
        // Deletion waits for the event loop, so the old tile is hidden now or it would show among
        // the new ones.
        tile->hide();
        tile->deleteLater();
    }
    m_made.clear();
    m_count = std::max(count, 0);
    m_make = std::move(make);
    m_chainEnd = after;
    makeUpTo(std::min(m_count, firstBatch));
    updateGeometry();
    if (isVisible())
        makeShown();
}

// The last tile of a row needs no gap after it, hence the added spacing: tiles 100 wide with a gap
// of 10 fit (430 + 10) / 110 = 4 times in 430. A grid narrower than a tile still has one column.
int TileGrid::columns(int width) const
{
    return std::max(1, (width + m_spacing) / (m_tile.width() + m_spacing));
}

QRect TileGrid::cellRect(int index) const
{
    const int perRow = columns(width());
    return QRect(QPoint(index % perRow * (m_tile.width() + m_spacing), index / perRow * (m_tile.height() + m_spacing)),
                 m_tile);
}

int TileGrid::heightForWidth(int width) const
{
    // Without this, no rows would give a height of minus one spacing.
    if (m_count == 0)
        return 0;
    // Rounds up: 9 tiles in 4 columns give (9 + 3) / 4 = 3 rows.
    const int rows = (m_count + columns(width) - 1) / columns(width);
    return rows * m_tile.height() + (rows - 1) * m_spacing;
}

QSize TileGrid::sizeHint() const { return {m_tile.width(), heightForWidth(m_tile.width())}; }

void TileGrid::makeUpTo(int count)
{
    while (m_made.size() < std::min(count, m_count)) {
        QWidget *tile = m_make(int(m_made.size()), this);
        tile->setGeometry(cellRect(int(m_made.size())));
        // A widget made now would come last in the window's keyboard order: it goes after
        // the tile before it, its own controls after it.
        QWidget *previous = m_chainEnd;
        for (QWidget *stop : QList<QWidget *>{tile} + tile->findChildren<QWidget *>()) {
            if (!(stop->focusPolicy() & Qt::TabFocus))
                continue;
            if (previous)
                QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
        m_chainEnd = previous;
        m_made.append(tile);
        // A child added to a parent that is already visible stays hidden until it is shown.
        if (isVisible())
            tile->show();
    }
}

// visibleRegion() leaves out what an ancestor clips away. Scrolling neither resizes nor shows the
// grid, so the scrolling side has to call this itself.
void TileGrid::makeShown()
{
    const QRect seen = visibleRegion().boundingRect();
    if (seen.isEmpty() || m_made.size() >= m_count)
        return;
    const int perRow = columns(width());
    const int lastRow = (seen.bottom() + m_spacing) / (m_tile.height() + m_spacing) + 1;
    makeUpTo((lastRow + 1) * perRow);
}

// Focus in the last `perRow` tiles made brings two more rows, so that Tab finds a next tile before
// it runs out of them. With 64 made and 5 to a row, focus in tiles 59 to 63 makes them up to 74.
void TileGrid::followFocus(QWidget *focused)
{
    if (!focused || !isAncestorOf(focused) || m_made.size() >= m_count)
        return;
    const int perRow = columns(width());
    for (qsizetype i = std::max<qsizetype>(0, m_made.size() - perRow); i < m_made.size(); ++i) {
        if (m_made[i] == focused || m_made[i]->isAncestorOf(focused)) {
            makeUpTo(int(m_made.size()) + 2 * perRow);
            return;
        }
    }
}

void TileGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (int i = 0; i < m_made.size(); ++i)
        m_made[i]->setGeometry(cellRect(i));
    makeShown();
}

void TileGrid::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    makeShown();
}

} // namespace quarrow
