#include "rows_grid.h"

#include "cell_delegate.h"
#include "rows_grid_header.h"
#include "rows_model.h"
#include "tiled_scroll_bar.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QSignalBlocker>

namespace quarrow {

RowsGrid::RowsGrid(RowsModel *model, int cellMaxWidth, QWidget *parent)
    : QTableView(parent), m_sizer(this, model, cellMaxWidth)
{
    setHorizontalHeader(new RowsGridHeader(this));
    setHorizontalScrollBar(new TiledScrollBar(Qt::Horizontal, this));
    setVerticalScrollBar(new TiledScrollBar(Qt::Vertical, this));
    setModel(model);
    setItemDelegate(new CellDelegate(CellDelegate::Content::TextsOnly, this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setWordWrap(false);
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
    m_sizeLater.setInterval(0);
    QObject::connect(&m_sizeLater, &QTimer::timeout, this, &RowsGrid::sizeShownColumns);
}

void RowsGrid::sizeColumns()
{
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
        const QSignalBlocker quiet(horizontalHeader());
        resized = m_sizer.sizeShown(sizingBudget);
    }
    if (m_sizer.pending())
        m_sizeLater.start();
    if (resized) {
        updateGeometries();
        viewport()->update();
    }
}

void RowsGrid::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    if (dx != 0) // other columns have come into view
        sizeShownColumns();
}

void RowsGrid::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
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
        event->ignore(); // the navigator closes the page
        return;
    }
    QTableView::keyPressEvent(event);
}

void RowsGrid::focusInEvent(QFocusEvent *event)
{
    // By keyboard: start at the top-left cell in view; a click picks its own cell.
    if (event->reason() != Qt::MouseFocusReason && !currentIndex().isValid()) {
        const QModelIndex first = indexAt(QPoint(1, 1));
        if (first.isValid())
            selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    }
    QTableView::focusInEvent(event);
}

} // namespace quarrow
