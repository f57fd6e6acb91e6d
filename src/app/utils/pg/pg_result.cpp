#include "pg_result.h"

namespace quarrow {

PgRow::PgRow(std::shared_ptr<const QStringList> columns, QList<std::optional<QString>> values)
    : m_columns(std::move(columns)), m_values(std::move(values))
{
}

const std::optional<QString> &PgRow::value(qsizetype index) const
{
    static const std::optional<QString> absent;
    if (index < 0 || index >= m_values.size())
        return absent;
    return m_values.at(index);
}

std::optional<QString> PgRow::value(const QString &column) const
{
    if (!m_columns)
        return std::nullopt;
    const qsizetype index = m_columns->indexOf(column);
    return index < 0 ? std::nullopt : value(index);
}

const QStringList &PgRow::columns() const
{
    static const QStringList none;
    return m_columns ? *m_columns : none;
}

QList<QPair<QString, std::optional<QString>>> PgRow::columnMap() const
{
    QList<QPair<QString, std::optional<QString>>> map;
    const QStringList &names = columns();
    map.reserve(m_values.size());
    for (qsizetype i = 0; i < m_values.size(); ++i)
        map.append({i < names.size() ? names.at(i) : QString(), m_values.at(i)});
    return map;
}

} // namespace quarrow
