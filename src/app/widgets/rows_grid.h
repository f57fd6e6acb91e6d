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

Q_SIGNALS:
    void cellOpened(const QModelIndex &index);

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    void sizeShownColumns();

    // What one turn of the loop spends on sizing columns; the rest waits for the next turn.
    static constexpr std::chrono::milliseconds sizingBudget{8};

    ColumnSizer m_sizer;
    QTimer m_sizeLater;
};

} // namespace quarrow
