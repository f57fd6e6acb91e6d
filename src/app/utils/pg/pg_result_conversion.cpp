#include "pg_result_conversion.h"

#include "utils/pg/pg_row_block.h"

#include <QtConcurrent/QtConcurrentRun>

#include <limits>

namespace quarrow {

namespace {

// Blocks larger than this are freed on a worker thread: freeing hundreds of megabytes takes
// a tenth of a second.
constexpr qint64 largeBlockBytes = 8 << 20;

std::shared_ptr<const PgRowBlock> share(std::unique_ptr<PgRowBlock> block, qint64 bytes)
{
    if (bytes <= largeBlockBytes)
        return std::shared_ptr<const PgRowBlock>(std::move(block));
    // The last row may go on any thread; the block is freed on a worker thread either way.
    return std::shared_ptr<const PgRowBlock>(block.release(), [](const PgRowBlock *doomed) {
        (void)QtConcurrent::run([doomed] { delete doomed; });
    });
}

} // namespace

PgRowsBuilder::PgRowsBuilder() = default;
PgRowsBuilder::~PgRowsBuilder() = default;

void PgRowsBuilder::takeColumns(const PGresult *result)
{
    const int fields = PQnfields(result);
    if (m_columns && m_columns->size() == fields)
        return;
    // A result of another shape (a statement of several) starts blocks of its own.
    endBlock();
    QStringList names;
    names.reserve(fields);
    for (int c = 0; c < fields; ++c)
        names.append(QString::fromUtf8(PQfname(result, c)));
    m_result.columns = names;
    m_columns = std::make_shared<const QStringList>(std::move(names));
}

void PgRowsBuilder::adopt(PgResultPtr result)
{
    if (!result)
        return;
    takeColumns(result.get());
    endBlock();
    const int rows = PQntuples(result.get());
    if (rows == 0)
        return;
    auto block = std::make_unique<PgRowBlock>();
    block->columns = m_columns;
    block->columnCount = PQnfields(result.get());
    block->rowCount = rows;
    qint64 bytes = 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < block->columnCount; ++c)
            bytes += PQgetlength(result.get(), r, c);
    }
    m_bytes += bytes;
    block->result = std::move(result);
    const std::shared_ptr<const PgRowBlock> shared = share(std::move(block), bytes);
    m_result.rows.reserve(m_result.rows.size() + rows);
    for (int r = 0; r < rows; ++r)
        m_result.rows.append(PgRow(shared, r));
}

void PgRowsBuilder::copy(const PGresult *result)
{
    if (!result)
        return;
    takeColumns(result);
    const int rows = PQntuples(result);
    const int fields = PQnfields(result);
    for (int r = 0; r < rows; ++r) {
        qint64 length = 0;
        for (int c = 0; c < fields; ++c)
            length += PQgetlength(result, r, c);
        // Cells hold 32-bit offsets: a block never grows past them.
        if (m_open && qint64(m_open->bytes.size()) + length > std::numeric_limits<quint32>::max())
            endBlock();
        if (!m_open) {
            m_open = std::make_unique<PgRowBlock>();
            m_open->columns = m_columns;
            m_open->columnCount = fields;
        }
        for (int c = 0; c < fields; ++c) {
            PgRowBlock::Cell cell;
            if (!PQgetisnull(result, r, c)) {
                cell.offset = quint32(m_open->bytes.size());
                cell.length = PQgetlength(result, r, c);
                m_open->bytes.append(PQgetvalue(result, r, c), cell.length);
            }
            m_open->cells.push_back(cell);
        }
        m_bytes += length;
        ++m_open->rowCount;
        ++m_openRows;
    }
}

void PgRowsBuilder::endBlock()
{
    if (!m_open)
        return;
    std::unique_ptr<PgRowBlock> block = std::move(m_open);
    m_openRows = 0;
    if (block->rowCount == 0)
        return;
    block->cells.shrink_to_fit();
    const qint64 bytes = block->bytes.size();
    const int rows = block->rowCount;
    const std::shared_ptr<const PgRowBlock> shared = share(std::move(block), bytes);
    m_result.rows.reserve(m_result.rows.size() + rows);
    for (int r = 0; r < rows; ++r)
        m_result.rows.append(PgRow(shared, r));
}

PgResult PgRowsBuilder::take()
{
    endBlock();
    m_columns.reset();
    m_bytes = 0;
    return std::exchange(m_result, PgResult());
}

QCoro::Task<PgResult> convertResult(PgResultPtr result)
{
    PgRowsBuilder builder;
    builder.adopt(std::move(result));
    co_return builder.take();
}

} // namespace quarrow
