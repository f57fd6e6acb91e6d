#pragma once

#include "quarrow_export.h"
#include "utils/postgres_connector.h"

#include <QAbstractListModel>
#include <QSet>
#include <QStringList>

namespace quarrow {

// Qualified table names, each marked when it is one of the favourite set. The names are
// kept as the server gave them and shown escaped (DisplayText::name). Given as catalogue
// tables, a name is joined only when it is asked for: joining a hundred thousand of them at
// once held the window up for tens of milliseconds.
class QUARROW_EXPORT TableListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int FavouriteRole = Qt::UserRole + 1;

    explicit TableListModel(QObject *parent = nullptr);

    void setNames(QStringList names);
    void setTables(CatalogueListing tables);
    QStringList names() const;
    QString name(int row) const;
    // Redraws every card when the set differs from the one held.
    void setFavourites(QSet<QString> favourites);
    bool isFavourite(int row) const { return m_favourites.contains(name(row)); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    // One of the two, as last given.
    QStringList m_names;
    CatalogueListing m_tables;
    bool m_givenTables = false;
    QSet<QString> m_favourites;
};

} // namespace quarrow
