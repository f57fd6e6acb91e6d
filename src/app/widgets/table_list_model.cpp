/*
 * Serves a flat list of names from one of two stores, a plain string list or a catalogue listing,
 * with m_givenTables telling which one counts. Each setter empties the other store within a model
 * reset, so views never see a mixture. The favourites are held apart and survive a change of list.
 */
#include "table_list_model.h"

#include "utils/display_text.h"

namespace quarrow {

TableListModel::TableListModel(QObject *parent) : QAbstractListModel(parent) {}

void TableListModel::setNames(QStringList names)
{
    beginResetModel();
    m_names = std::move(names);
    m_tables = CatalogueListing();
    m_givenTables = false;
    endResetModel();
}

void TableListModel::setTables(CatalogueListing tables)
{
    beginResetModel();
    m_tables = std::move(tables);
    m_names.clear();
    m_givenTables = true;
    endResetModel();
}

QStringList TableListModel::names() const
{
    if (!m_givenTables)
        return m_names;
    QStringList names;
    names.reserve(m_tables.size());
    for (qsizetype i = 0; i < m_tables.size(); ++i)
        names.append(m_tables.qualified(i));
    return names;
}

// A row out of range gives an empty string from either store: value() does so by itself, the
// listing needs the check.
QString TableListModel::name(int row) const
{
    if (!m_givenTables)
        return m_names.value(row);
    return row >= 0 && row < m_tables.size() ? m_tables.qualified(row) : QString();
}

// Favourites are matched against the unescaped name, the one name() returns, and not against the
// text shown.
void TableListModel::setFavourites(QSet<QString> favourites)
{
    if (favourites == m_favourites)
        return;
    m_favourites = std::move(favourites);
    // An empty list has no first or last index to report.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {FavouriteRole, Qt::AccessibleDescriptionRole});
}

int TableListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_givenTables ? m_tables.size() : m_names.size());
}

QVariant TableListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return DisplayText::name(name(index.row()));
    case FavouriteRole:
        return isFavourite(index.row());
    case Qt::AccessibleDescriptionRole:
        return isFavourite(index.row()) ? tr("Favourite") : QString();
    default:
        return {};
    }
}

} // namespace quarrow
