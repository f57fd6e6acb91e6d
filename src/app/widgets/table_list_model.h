#pragma once

#include "quarrow_export.h"

#include <QAbstractListModel>
#include <QSet>
#include <QStringList>

namespace quarrow {

// Qualified table names, each marked when it is one of the favourite set. The names are
// kept as the server gave them and shown escaped (DisplayText::name).
class QUARROW_EXPORT TableListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int FavouriteRole = Qt::UserRole + 1;

    explicit TableListModel(QObject *parent = nullptr);

    void setNames(QStringList names);
    const QStringList &names() const { return m_names; }
    QString name(int row) const { return m_names.value(row); }
    // Redraws every card when the set differs from the one held.
    void setFavourites(QSet<QString> favourites);
    bool isFavourite(int row) const { return m_favourites.contains(m_names.value(row)); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QStringList m_names;
    QSet<QString> m_favourites;
};

} // namespace quarrow
