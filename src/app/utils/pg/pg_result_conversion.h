#pragma once

#include "quarrow_export.h"
#include "utils/pg/pg_handles.h"
#include "utils/pg/pg_result.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace quarrow {

struct PgRowBlock;

// Gathers a statement's rows out of libpq's results into blocks that the rows share. Nothing
// is converted: a value stays the server's bytes until someone asks for its text.
class QUARROW_EXPORT PgRowsBuilder {
public:
    PgRowsBuilder();
    ~PgRowsBuilder();

    // The rows of `result`, read in place: they keep the result alive, nothing is copied.
    void adopt(PgResultPtr result);
    // The rows of `result` copied into the open block (for the one-row results of single-row
    // mode, which the caller then frees); the columns come from the first result given.
    void copy(const PGresult *result);
    // Closes the open block: the rows copied so far share its one array of bytes.
    void endBlock();

    qsizetype rowCount() const { return m_result.rows.size() + m_openRows; }
    // Bytes of the values gathered so far (NULLs count none).
    qint64 bytes() const { return m_bytes; }
    PgResult take();

private:
    void takeColumns(const PGresult *result);

    PgResult m_result;
    std::shared_ptr<const QStringList> m_columns;
    std::unique_ptr<PgRowBlock> m_open;
    int m_openRows = 0;
    qint64 m_bytes = 0;
};

// Turns libpq's result into rows (an empty result for none), which read it in place.
QCoro::Task<PgResult> convertResult(PgResultPtr result);

} // namespace quarrow
