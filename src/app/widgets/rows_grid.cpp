/*
 * Shows a RowsModel in a table that sizes its columns as they come into view. Showing new rows,
 * scrolling sideways and resizing all lead to sizeShownColumns(), which gives the sizer a slice of
 * time and, if work is left, starts m_sizeLater to go on in a later turn of the event loop.
 * Painting leaves the cells to QTableView and adds the grid lines afterwards. A click and Enter
 * both end in cellOpened().
 */
#include "rows_grid.h"

#include "cell_delegate.h"
#include "rows_grid_header.h"
#include "rows_model.h"
#include "tiled_scroll_bar.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QSignalBlocker>

#include <algorithm>

namespace quarrow {

RowsGrid::RowsGrid(RowsModel *model, int cellMaxWidth, QWidget *parent)
    : QTableView(parent), m_sizer(this, model, cellMaxWidth)
{
    // The header and scroll bars are replaced before anything is set on them: the settings further
    // down would otherwise go to objects that are thrown away.
    setHorizontalHeader(new RowsGridHeader(this));
    setHorizontalScrollBar(new TiledScrollBar(Qt::Horizontal, this));
    setVerticalScrollBar(new TiledScrollBar(Qt::Vertical, this));
    setModel(model);
    setItemDelegate(new CellDelegate(CellDelegate::Content::TextsOnly, this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setWordWrap(false);
    // QTableView still leaves the lines' pixels out of its cells; paintEvent draws the lines.
    setGridStyle(Qt::NoPen);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView *header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setResizeContentsPrecision(50);
    header->setMaximumSectionSize(cellMaxWidth);
    header->setTextElideMode(Qt::ElideRight);
    QObject::connect(this, &QTableView::clicked, this, &RowsGrid::cellOpened);
    m_sizeLater.setSingleShot(true);
    // A zero interval fires once the events already waiting have been handled, so input and
    // painting get their turn between two slices of sizing.
    m_sizeLater.setInterval(0);
    QObject::connect(&m_sizeLater, &QTimer::timeout, this, &RowsGrid::sizeShownColumns);
}

void RowsGrid::sizeColumns()
{
    // The sizer must drop what it knows of the former rows first, or columns it had already sized
    // would keep their old widths.
    m_sizer.reset();
    sizeShownColumns();
}

// Column widths set while a frame is being prepared: QTableView would repaint each resized
// column from a timer of its own, a second layout and paint of the whole grid after the
// first frame. Here the view's geometry follows at once and the next frame paints them.
void RowsGrid::sizeShownColumns()
{
    bool resized = false;
    {
        // The inner block ends the silence before updateGeometries() runs. While it lasts the view
        // hears of no resized section, which is why its geometry is brought up to date by hand
        // below.
        const QSignalBlocker quiet(horizontalHeader());
        resized = m_sizer.sizeShown(sizingBudget);
    }
    // Starting a running timer restarts it, so several calls in one turn lead to a single later
    // run.
    if (m_sizer.pending())
        m_sizeLater.start();
    if (resized) {
        updateGeometries();
        viewport()->update();
    }
}

void RowsGrid::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    if (!showGrid())
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The style hint returns the colour as a signed int; the cast restores the bits of the QRgb.
    const QColor color = QColor::fromRgba(QRgb(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
    QPainter painter(viewport());
    paintGridLines(*this, painter, event->region(), color);
}

void RowsGrid::paintGridLines(const QTableView &view, QPainter &painter, const QRegion &region, const QColor &color)
{
    const QHeaderView *columns = view.horizontalHeader();
    const QHeaderView *rows = view.verticalHeader();
    if (columns->count() == 0 || rows->count() == 0)
        return;
    const bool rightToLeft = view.isRightToLeft();
    // Where the last column and row end, as QTableView reckons it.
    const uint lastX = uint(columns->length() - columns->offset() - (rightToLeft ? 0 : 1));
    // With 300 pixels of rows scrolled by 100, the last row ends at y = 300 - 100 - 1 = 199, and
    // nothing is drawn below that.
    const uint lastY = uint(rows->length() - rows->offset() - 1);
    for (QRect dirty : region) {
        dirty.setBottom(std::min(dirty.bottom(), int(lastY)));
        if (rightToLeft)
            dirty.setLeft(std::max(dirty.left(), view.viewport()->width() - int(lastX)));
        else
            dirty.setRight(std::min(dirty.right(), int(lastX)));
        int left = columns->visualIndexAt(dirty.left());
        int right = columns->visualIndexAt(dirty.right());
        if (rightToLeft)
            std::swap(left, right);
        // visualIndexAt() gives -1 where there is no section; the range then widens to the first
        // or last column.
        if (left == -1)
            left = 0;
        if (right == -1)
            right = columns->count() - 1;
        int bottom = rows->visualIndexAt(dirty.bottom());
        if (bottom == -1)
            bottom = rows->count() - 1;
        const int top = rows->visualIndexAt(dirty.top());
        // No row at the top of the strip means that it starts below the last row, where no lines
        // belong.
        if (top == -1 || top > bottom)
            continue;
        while (rows->isSectionHidden(rows->logicalIndex(bottom)))
            --bottom;
        for (int visual = top; visual <= bottom; ++visual) {
            const int row = rows->logicalIndex(visual);
            if (rows->isSectionHidden(row))
                continue;
            // The line takes the last pixel of the row: a row at 60 with a height of 24 has its
            // line at y = 83.
            const int y = view.rowViewportPosition(row) + view.rowHeight(row) - 1;
            painter.fillRect(QRect(QPoint(dirty.left(), y), QPoint(dirty.right(), y)), color);
        }
        for (int visual = left; visual <= right; ++visual) {
            const int column = columns->logicalIndex(visual);
            if (columns->isSectionHidden(column))
                continue;
            // The line is on the column's trailing side: its left edge in a right-to-left layout,
            // otherwise its last pixel, so x = 179 for a column at 100 that is 80 wide.
            int x = view.columnViewportPosition(column);
            if (!rightToLeft)
                x += view.columnWidth(column) - 1;
            painter.fillRect(QRect(QPoint(x, dirty.top()), QPoint(x, dirty.bottom())), color);
        }
    }
}

void RowsGrid::scrollContentsBy(int dx, int dy)
{
    // The base class scrolls first, so that the columns are sized for the new position, not the
    // old one.
    QTableView::scrollContentsBy(dx, dy);
    if (dx != 0) // other columns have come into view
        sizeShownColumns();
}

void RowsGrid::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    // A wider viewport can uncover columns that have not been sized yet.
    sizeShownColumns();
}

void RowsGrid::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        Q_EMIT cellOpened(currentIndex());
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // An ignored key event travels on to the parent widget; the base class is not asked, so it
        // cannot take the key.
        event->ignore(); // the navigator closes the page
        return;
    }
    QTableView::keyPressEvent(event);
}

void RowsGrid::focusInEvent(QFocusEvent *event)
{
    // By keyboard: start at the top-left cell in view; a click picks its own cell.
    if (event->reason() != Qt::MouseFocusReason && !currentIndex().isValid()) {
        // In an empty grid indexAt() finds no cell and the current index stays invalid. NoUpdate
        // moves the current cell without touching the selection.
        const QModelIndex first = indexAt(QPoint(1, 1));
        if (first.isValid())
            selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    }
    QTableView::focusInEvent(event);
}

} // namespace quarrow
