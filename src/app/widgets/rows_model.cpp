/*
 * Presents a shared list of rows as a flat, read-only table, optionally through a list of indexes
 * that picks and orders the rows shown. setRows() swaps both lists within a model reset, and
 * shownRow() is the one place where a table row is turned into a stored row.
 */
#include "rows_model.h"

namespace quarrow {

RowsModel::RowsModel(QObject *parent) : QAbstractTableModel(parent) {}

void RowsModel::setRows(std::shared_ptr<const QList<PgRow>> rows, std::shared_ptr<const QList<qsizetype>> shown)
{
    // Views must not read the model between the two reset calls, as rows, indexes and columns
    // change one after another.
    beginResetModel();
    m_rows = std::move(rows);
    m_shown = std::move(shown);
    m_columns.clear();
    // The columns are those of the first row shown.
    if (const PgRow *first = shownRow(0))
        m_columns = first->columns().mid(0, first->size());
    endResetModel();
}

void RowsModel::clear() { setRows({}, {}); }

int RowsModel::shownCount() const
{
    if (!m_rows)
        return 0;
    // Without an index list every row is shown, in stored order.
    return int(m_shown ? m_shown->size() : m_rows->size());
}

const PgRow *RowsModel::shownRow(int row) const
{
    if (!m_rows || row < 0 || row >= shownCount())
        return nullptr;
    // With indexes {4, 7, 9}, table row 1 is stored row 7. Each index must lie within the stored
    // rows, since at() does not recover from one that does not.
    const qsizetype at = m_shown ? m_shown->at(row) : row;
    return &m_rows->at(at);
}

int RowsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : shownCount(); }

int RowsModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_columns.size()); }

QVariant RowsModel::data(const QModelIndex &index, int role) const
{
    const PgRow *row = shownRow(index.row());
    // The column is checked against this row, not against the header, so a row shorter than the
    // first one gives empty cells at its end.
    if (!row || index.column() < 0 || index.column() >= row->size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return DisplayText::cell(row->bytes(index.column()));
    case FullTextRole:
        // A cell without a value reads as an empty string here.
        return row->value(index.column()).value_or(QString());
    default:
        return {};
    }
}

QVariant RowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return DisplayText::name(m_columns.at(section));
    return {};
}

Qt::ItemFlags RowsModel::flags(const QModelIndex &index) const
{
    // Cells are enabled but not selectable, so they can become current without being selected.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

} // namespace quarrow
