#pragma once

#include "quarrow_export.h"

#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quarrow {

struct PgRowBlock;

// One result row: values by position (NULL absent), column names shared by all rows. The
// values stay the server's UTF-8 bytes, which the rows of one block share; a text is made only
// when one is asked for.
class QUARROW_EXPORT PgRow {
public:
    PgRow() = default;

    qsizetype size() const;
    // True for NULL, and out of range.
    bool isNull(qsizetype index) const;
    // The value's bytes as the server sent them; empty for NULL and out of range. They live as
    // long as a row of the same result does.
    QByteArrayView bytes(qsizetype index) const;
    // The value's text, made anew on each call; absent for NULL and out of range.
    std::optional<QString> value(qsizetype index) const;
    std::optional<QString> value(const QString &column) const;
    // Every value's text, in column order, made anew on each call.
    QList<std::optional<QString>> values() const;
    const QStringList &columns() const;
    // Column name -> value, in column order (NULL absent from the value, not the list).
    QList<QPair<QString, std::optional<QString>>> columnMap() const;

private:
    friend class PgRowConverter;
    PgRow(std::shared_ptr<const PgRowBlock> block, int row);

    std::shared_ptr<const PgRowBlock> m_block;
    int m_row = 0;
};

// The rows of a result read whole (PgRowReading::Whole), kept as libpq gave them and read by
// position: a PgRow for each of a hundred thousand short rows would cost more than the rows.
class QUARROW_EXPORT PgRowTable {
public:
    PgRowTable() = default;

    qsizetype size() const;
    qsizetype columnCount() const;
    // True for NULL, and out of range.
    bool isNull(qsizetype row, qsizetype column) const;
    // The value's bytes as the server sent them; empty for NULL and out of range.
    QByteArrayView bytes(qsizetype row, qsizetype column) const;

private:
    friend class PgRowConverter;
    explicit PgRowTable(std::shared_ptr<const PgRowBlock> block) : m_block(std::move(block)) {}

    std::shared_ptr<const PgRowBlock> m_block;
};

struct PgResult {
    QStringList columns;
    QList<PgRow> rows;   // of a result read row by row
    PgRowTable table;    // of a result read whole; `rows` is then empty
};

} // namespace quarrow
