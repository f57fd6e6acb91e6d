#pragma once

#include "quarrow_export.h"
#include "utils/display_text.h"
#include "utils/pg/pg_client.h"

#include <QAbstractTableModel>
#include <QList>

#include <memory>

namespace quarrow {

// Fetched result rows as a grid, optionally narrowed to the rows that a search kept.
// The rows are shared and never changed; data() only reads them, and converts no more of a
// value than its cell shows.
class QUARROW_EXPORT RowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The whole text of a value, exactly, for the More dialog.
    static constexpr int FullTextRole = Qt::UserRole + 1;
    // A cell lays out at most this many characters: enough to fill its width, and a value of
    // megabytes never reaches the text engine.
    static constexpr qsizetype displayLimit = DisplayText::cellLimit;

    explicit RowsModel(QObject *parent = nullptr);

    // Shows `shown` (indices into `rows`, in order); all rows when `shown` is null.
    void setRows(std::shared_ptr<const QList<PgRow>> rows, std::shared_ptr<const QList<qsizetype>> shown = {});
    void clear();

    const PgRow *shownRow(int row) const;
    int shownCount() const;
    // The column's name as the server gave it (the header shows it escaped).
    QString columnName(int section) const { return m_columns.value(section); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::shared_ptr<const QList<PgRow>> m_rows;
    std::shared_ptr<const QList<qsizetype>> m_shown;
    QStringList m_columns;
};

} // namespace quarrow
