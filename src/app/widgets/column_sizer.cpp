#include "column_sizer.h"

#include "rows_model.h"
#include "utils/display_text.h"
#include "utils/pg/pg_text.h"

#include <QHeaderView>
#include <QTableView>

#include <algorithm>

namespace quarrow {

ColumnSizer::ColumnSizer(QTableView *grid, const RowsModel *model, int maxWidth)
    : m_grid(grid), m_model(model), m_maxWidth(maxWidth)
{
}

void ColumnSizer::reset() { m_sized = QBitArray(m_model->columnCount()); }

bool ColumnSizer::sizeShown()
{
    QHeaderView *header = m_grid->horizontalHeader();
    const int count = m_model->columnCount();
    if (m_sized.size() != count)
        return false;
    const int right = m_grid->viewport()->width();
    bool resized = false;
    for (int column = std::max(header->logicalIndexAt(0), 0); column < count; ++column) {
        if (header->sectionViewportPosition(column) >= right)
            break;
        if (m_sized.testBit(column))
            continue;
        m_sized.setBit(column);
        header->resizeSection(column, sampledWidth(column));
        resized = true;
    }
    return resized;
}

int ColumnSizer::sampledWidth(int column) const
{
    // Asking the delegate for every cell's size hint costs ~40 ms for 50 x 50 cells: measure
    // only the longest text of the column in the first rows, and the header.
    constexpr int sampleRows = 50;
    constexpr int cellPadding = 16;
    const QFontMetrics cellMetrics(m_grid->font());
    const QFontMetrics headerMetrics(m_grid->horizontalHeader()->font());
    const QHeaderView *header = m_grid->horizontalHeader();
    const int rows = std::min(m_model->rowCount(), sampleRows);
    // Longest by the bytes that its cell shows: nothing of a value beyond them is read.
    QByteArrayView longest;
    qsizetype longestShown = 0;
    for (int row = 0; row < rows; ++row) {
        const QByteArrayView value = m_model->shownRow(row)->bytes(column);
        const qsizetype shown = PgText::prefixLength(value, DisplayText::cellLimit);
        if (shown > longestShown) {
            longest = value;
            longestShown = shown;
        }
    }
    const int cell = cellMetrics.horizontalAdvance(DisplayText::cell(longest)) + cellPadding;
    const int title = headerMetrics.horizontalAdvance(m_model->headerData(column, Qt::Horizontal).toString()) + cellPadding + 8;
    return std::clamp(std::max(cell, title), header->minimumSectionSize(), m_maxWidth);
}

} // namespace quarrow
