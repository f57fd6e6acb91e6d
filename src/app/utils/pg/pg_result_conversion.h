#pragma once

#include "quarrow_export.h"
#include "utils/pg/pg_handles.h"
#include "utils/pg/pg_result.h"

#include <memory>
#include <vector>

namespace quarrow {

struct PgRowBlock;

// Builds the rows of one result set from libpq's results as they arrive: one row each in
// single-row mode, then the set's end without rows. Every result of a set describes the same
// columns. Nothing is converted: a value stays the server's bytes until its text is asked
// for. Small rows are copied into one block of bytes that they share (libpq's result of one
// row costs more than its values); a large one keeps its own libpq result and is read there.
class QUARROW_EXPORT PgRowConverter {
public:
    // A result whose values hold at least this many bytes is kept, not copied.
    static constexpr qint64 keptResultBytes = 64 << 10;

    PgRowConverter();
    ~PgRowConverter();
    PgRowConverter(PgRowConverter &&) noexcept;
    PgRowConverter &operator=(PgRowConverter &&) noexcept;

    // How many rows the set will hold at most, if known: a block then takes its room for them
    // at once (up to a bound) instead of growing and copying itself row by row.
    void expectRows(qint64 rows) { m_expectedRows = rows; }

    // Takes the rows of `result`; gives the bytes of the values it kept.
    qint64 append(PgResultPtr result);
    qint64 rowCount() const { return m_result.rows.size() + m_openRows; }
    // The set so far (no columns when nothing described them); the converter starts afresh.
    PgResult take();
    // A set that came whole in `result`, as its table; the converter starts afresh.
    PgResult takeWhole(PgResultPtr result);

private:
    void takeColumns(const PGresult *result);
    void keep(PgResultPtr result, qint64 bytes);
    void copy(const PGresult *result);
    void openBlock(int fields, qint64 rowBytes);
    // Hands out the rows copied so far, which share the open block.
    void closeBlock();

    PgResult m_result;
    std::shared_ptr<const QStringList> m_columns;
    std::unique_ptr<PgRowBlock> m_open;
    int m_openRows = 0;
    std::vector<int> m_lengths; // of the result being taken, row by row
    qint64 m_expectedRows = -1;

};

} // namespace quarrow
