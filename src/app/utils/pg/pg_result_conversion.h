#pragma once

#include "utils/pg/pg_handles.h"
#include "utils/pg/pg_result.h"

#include <memory>

namespace quarrow {

// Builds the rows of one result set from libpq's results as they arrive: one row each in
// single-row mode, then the set's end without rows. Every result of a set describes the same
// columns.
class PgRowConverter {
public:
    // Converts the rows of `result`; gives the bytes of the values it kept.
    qint64 append(PgResultPtr result);
    qint64 rowCount() const { return m_result.rows.size(); }
    // The set so far (no columns when nothing described them); the converter starts afresh.
    PgResult take();

private:
    PgResult m_result;
    std::shared_ptr<const QStringList> m_columns;
};

} // namespace quarrow
