#include "rows_search.h"

namespace quarrow {

RowsSearch::RowsSearch(const QString &text) : m_text(text) {}

bool RowsSearch::matches(const PgRow &row) const
{
    for (qsizetype c = 0; c < row.size(); ++c) {
        if (m_text.matches(row.bytes(c))) // a NULL's bytes are empty, as its text is
            return true;
    }
    return false;
}

QList<qsizetype> RowsSearch::matchingRows(const QList<PgRow> &rows) const
{
    QList<qsizetype> kept;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (matches(rows.at(i)))
            kept.append(i);
    }
    return kept;
}

} // namespace quarrow
