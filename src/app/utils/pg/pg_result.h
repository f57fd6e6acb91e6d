#pragma once

#include "quarrow_export.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quarrow {

// One result row: values by position (NULL absent), column names shared by all rows.
class QUARROW_EXPORT PgRow {
public:
    PgRow() = default;
    PgRow(std::shared_ptr<const QStringList> columns, QList<std::optional<QString>> values);

    qsizetype size() const { return m_values.size(); }
    const std::optional<QString> &value(qsizetype index) const;
    std::optional<QString> value(const QString &column) const;
    const QList<std::optional<QString>> &values() const { return m_values; }
    const QStringList &columns() const;
    // Column name -> value, in column order (NULL absent from the value, not the list).
    QList<QPair<QString, std::optional<QString>>> columnMap() const;

private:
    std::shared_ptr<const QStringList> m_columns;
    QList<std::optional<QString>> m_values;
};

struct PgResult {
    QStringList columns;
    QList<PgRow> rows;
};

} // namespace quarrow
