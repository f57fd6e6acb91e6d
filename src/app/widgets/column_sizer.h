#pragma once

#include "quarrow_export.h"

#include <QBitArray>
#include <QFontMetrics>

#include <array>
#include <chrono>

class QTableView;

namespace quarrow {

class RowsModel;

// The widths of a grid's columns: each as wide as the widest text it shows (the cut, escaped
// text of a cell, measured in the grid's font, or its header), over every row, up to a maximum.
// Each resizeSection() of a header that paints, and each position asked after one, costs a pass
// over all the columns (the header keeps their positions), so sizing them all is quadratic:
// 65 535 columns froze the window for 2 s. A turn's columns are sized with the header's painting
// held back, their positions counted here. Columns start at the header's default width and each
// is sized when it first comes into view, within a time budget per turn of the event loop; what
// the budget leaves is sized at the next turn.
class QUARROW_EXPORT ColumnSizer {
public:
    ColumnSizer(QTableView *grid, const RowsModel *model, int maxWidth);

    // The model holds new rows: no column is sized yet.
    void reset();
    // Sizes the columns in view that are not sized yet, until `budget` is spent (at least one
    // column each time); true when one was.
    bool sizeShown(std::chrono::nanoseconds budget);
    // Columns in view are still unsized (the budget ran out).
    bool pending() const { return m_pending; }

    // The width that `column` takes: its widest text and padding, within the header's minimum
    // section size and the maximum.
    int fittedWidth(int column) const;

private:
    // The width of the widest shown text among the cells of `column`, as far as it matters:
    // once one reaches `enough`, the others are not measured.
    int widestCell(int column, int enough) const;
    // The advance of each printable ASCII character in `font`, letter spacing included, for a
    // bound on a text of them without laying it out; kept for the fonts of the grids made before.
    static const std::array<qreal, 128> &asciiAdvances(const QFont &font);

    QTableView *m_grid;
    const RowsModel *m_model;
    const int m_maxWidth;
    QBitArray m_sized;
    bool m_pending = false;
};

} // namespace quarrow
