#include "table_list_model.h"

#include "utils/display_text.h"

namespace quarrow {

TableListModel::TableListModel(QObject *parent) : QAbstractListModel(parent) {}

void TableListModel::setNames(QStringList names)
{
    beginResetModel();
    m_names = std::move(names);
    endResetModel();
}

void TableListModel::setFavourites(QSet<QString> favourites)
{
    if (favourites == m_favourites)
        return;
    m_favourites = std::move(favourites);
    if (!m_names.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_names.size()) - 1), {FavouriteRole, Qt::AccessibleDescriptionRole});
}

int TableListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_names.size()); }

QVariant TableListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_names.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return DisplayText::name(m_names.at(index.row()));
    case FavouriteRole:
        return isFavourite(index.row());
    case Qt::AccessibleDescriptionRole:
        return isFavourite(index.row()) ? tr("Favourite") : QString();
    default:
        return {};
    }
}

} // namespace quarrow
