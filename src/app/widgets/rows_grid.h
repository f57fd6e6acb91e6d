#pragma once

#include "column_sizer.h"
#include "quarrow_export.h"

#include <QTableView>
#include <QTimer>

#include <chrono>

namespace quarrow {

class RowsModel;

// The grid of fetched rows: no selection, no editing, scrolled by pixel, cells at most
// `cellMaxWidth` wide and cut with an ellipsis. Arrow keys move the current cell, Enter or a
// click opens it, Tab leaves the grid.
class QUARROW_EXPORT RowsGrid : public QTableView {
    Q_OBJECT
public:
    RowsGrid(RowsModel *model, int cellMaxWidth, QWidget *parent = nullptr);

    // The model holds new rows: each column is sized when it first comes into view.
    void sizeColumns();

    // Paints the grid lines of `view` over `region` of its viewport as QTableView paints them
    // (a line under each row and beside each column, where there are cells), in `color`, with
    // rectangle fills: QTableView's painter has no clip of its own, so Qt 6.4's raster engine
    // draws each of its lines a span for each pixel, a long one through the thread pool (see
    // TiledScrollBar), some 90 000 instructions a line.
    static void paintGridLines(const QTableView &view, QPainter &painter, const QRegion &region, const QColor &color);

Q_SIGNALS:
    void cellOpened(const QModelIndex &index);

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void sizeShownColumns();

    // What one turn of the loop spends on sizing columns; the rest waits for the next turn.
    static constexpr std::chrono::milliseconds sizingBudget{8};

    ColumnSizer m_sizer;
    QTimer m_sizeLater;
};

} // namespace quarrow
