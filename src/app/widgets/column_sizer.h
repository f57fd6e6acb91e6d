#pragma once

#include "quarrow_export.h"

#include <QBitArray>

class QTableView;

namespace quarrow {

class RowsModel;

// The widths of a grid's columns, each fitted to its text up to a maximum. Each resizeSection()
// costs a pass over all the columns (the header keeps their positions), so sizing them all is
// quadratic: 65 535 columns froze the window for 2 s. Columns start at the header's default
// width and each is sized when it first comes into view.
class QUARROW_EXPORT ColumnSizer {
public:
    ColumnSizer(QTableView *grid, const RowsModel *model, int maxWidth);

    // The model holds new rows: no column is sized yet.
    void reset();
    // Sizes the columns in view that are not sized yet; true when one was.
    bool sizeShown();

private:
    int sampledWidth(int column) const;

    QTableView *m_grid;
    const RowsModel *m_model;
    const int m_maxWidth;
    QBitArray m_sized;
};

} // namespace quarrow
