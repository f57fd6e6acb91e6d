/*
 * Reads cells out of a shared PgRowBlock, by row and column through a table, or by column through
 * a row that keeps its row number. Both test positions against the block's counts first, since the
 * block's own cell lookup checks no range. A row's text accessors all end in value(index), which
 * tells NULL from an empty string.
 */
#include "pg_result.h"

#include "utils/pg/pg_row_block.h"
#include "utils/pg/pg_text.h"

namespace quarrow {

qsizetype PgRowTable::size() const { return m_block ? m_block->rowCount : 0; }

qsizetype PgRowTable::columnCount() const { return m_block ? m_block->columnCount : 0; }

bool PgRowTable::isNull(qsizetype row, qsizetype column) const
{
    // Without a block size() is 0, so the range tests end the expression before m_block is
    // dereferenced.
    return row < 0 || row >= size() || column < 0 || column >= columnCount() || m_block->isNull(int(row), int(column));
}

QByteArrayView PgRowTable::bytes(qsizetype row, qsizetype column) const
{
    if (row < 0 || row >= size() || column < 0 || column >= columnCount())
        return {};
    return m_block->value(int(row), int(column));
}

PgRow::PgRow(std::shared_ptr<const PgRowBlock> block, int row) : m_block(std::move(block)), m_row(row) {}

qsizetype PgRow::size() const { return m_block ? m_block->columnCount : 0; }

bool PgRow::isNull(qsizetype index) const
{
    return index < 0 || index >= size() || m_block->isNull(m_row, int(index));
}

QByteArrayView PgRow::bytes(qsizetype index) const
{
    if (index < 0 || index >= size())
        return {};
    return m_block->value(m_row, int(index));
}

std::optional<QString> PgRow::value(qsizetype index) const
{
    // Must come before bytes(), whose view is empty for NULL and for an empty string alike.
    if (isNull(index))
        return std::nullopt;
    return PgText::toString(bytes(index));
}

std::optional<QString> PgRow::value(const QString &column) const
{
    // The match is case-sensitive and the first one wins: with columns a, b, a, "a" gives index 0.
    const qsizetype index = columns().indexOf(column);
    return index < 0 ? std::nullopt : value(index);
}

QList<std::optional<QString>> PgRow::values() const
{
    QList<std::optional<QString>> out;
    out.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        out.append(value(i));
    return out;
}

const QStringList &PgRow::columns() const
{
    // Static, because the returned reference must outlive the call when the row has no block.
    static const QStringList none;
    return m_block && m_block->columns ? *m_block->columns : none;
}

QList<QPair<QString, std::optional<QString>>> PgRow::columnMap() const
{
    // A list keeps columns that share a name as separate entries.
    QList<QPair<QString, std::optional<QString>>> map;
    const QStringList &names = columns();
    map.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        map.append({i < names.size() ? names.at(i) : QString(), value(i)});
    return map;
}

} // namespace quarrow
