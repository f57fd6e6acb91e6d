#include "rows_model.h"

namespace quarrow {

RowsModel::RowsModel(QObject *parent) : QAbstractTableModel(parent) {}

void RowsModel::setRows(std::shared_ptr<const QList<PgRow>> rows, std::shared_ptr<const QList<qsizetype>> shown)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_shown = std::move(shown);
    m_columns.clear();
    // The columns are those of the first row shown: its shared list of names when it names
    // every value (65 535 columns are not copied one by one), else a name, or none, per value.
    if (const PgRow *first = shownRow(0)) {
        if (first->columns().size() == first->size()) {
            m_columns = first->columns();
        } else {
            for (const auto &entry : first->columnMap())
                m_columns.append(entry.first);
        }
    }
    endResetModel();
}

void RowsModel::clear() { setRows({}, {}); }

int RowsModel::shownCount() const
{
    if (!m_rows)
        return 0;
    return int(m_shown ? m_shown->size() : m_rows->size());
}

const PgRow *RowsModel::shownRow(int row) const
{
    if (!m_rows || row < 0 || row >= shownCount())
        return nullptr;
    const qsizetype at = m_shown ? m_shown->at(row) : row;
    return &m_rows->at(at);
}

int RowsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : shownCount(); }

int RowsModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_columns.size()); }

QVariant RowsModel::data(const QModelIndex &index, int role) const
{
    const PgRow *row = shownRow(index.row());
    if (!row || index.column() < 0 || index.column() >= row->size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return displayText(cellText(row->value(index.column())));
    case FullTextRole:
        return cellText(row->value(index.column()));
    default:
        return {};
    }
}

QVariant RowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return m_columns.at(section);
    return {};
}

Qt::ItemFlags RowsModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

QString RowsModel::cellText(const std::optional<QString> &value) { return value ? *value : QString(); }

QString RowsModel::displayText(const QString &text)
{
    QString shown = text.size() > displayLimit ? text.left(displayLimit) : text;
    // A cell is one line; line breaks and tabs would make it taller or jagged.
    for (QChar &c : shown) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return shown;
}

QList<qsizetype> RowsModel::filterRows(const QList<PgRow> &rows, const QString &query)
{
    const QString needle = query.toLower();
    QList<qsizetype> kept;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        for (const std::optional<QString> &value : rows.at(i).values()) {
            // toLower() shares the text when nothing changes case, so plain data is not copied.
            if (cellText(value).toLower().contains(needle)) {
                kept.append(i);
                break;
            }
        }
    }
    return kept;
}

} // namespace quarrow
