#include "pg_result_conversion.h"

#include "utils/pg/pg_row_block.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>
#include <limits>

namespace quarrow {

namespace {

// Blocks larger than this are freed on a worker thread: freeing hundreds of megabytes, or
// hundreds of results of a megabyte, takes a tenth of a second.
constexpr qint64 backgroundFreeBytes = 256 << 10;

std::shared_ptr<const PgRowBlock> share(std::unique_ptr<PgRowBlock> block, qint64 bytes)
{
    if (bytes < backgroundFreeBytes)
        return std::shared_ptr<const PgRowBlock>(std::move(block));
    // The last row may go on any thread; the block is freed on a worker thread either way.
    return std::shared_ptr<const PgRowBlock>(block.release(), [](const PgRowBlock *doomed) {
        (void)QtConcurrent::run([doomed] { delete doomed; });
    });
}

} // namespace

PgRowConverter::PgRowConverter() = default;
PgRowConverter::~PgRowConverter() = default;
PgRowConverter::PgRowConverter(PgRowConverter &&) noexcept = default;
PgRowConverter &PgRowConverter::operator=(PgRowConverter &&) noexcept = default;

qint64 PgRowConverter::append(PgResultPtr result)
{
    if (!result)
        return 0;
    const PGresult *r = result.get();
    takeColumns(r);
    const int rows = PQntuples(r);
    const int fields = PQnfields(r);
    if (rows == 0)
        return 0;
    // Each value's length, read once: libpq's accessors are calls into the library.
    m_lengths.resize(size_t(rows) * fields);
    qint64 bytes = 0;
    for (int row = 0; row < rows; ++row) {
        for (int c = 0; c < fields; ++c)
            bytes += m_lengths[size_t(row) * fields + c] = PQgetlength(r, row, c);
    }
    if (bytes >= keptResultBytes)
        keep(std::move(result), bytes);
    else
        copy(r); // and libpq's result goes now
    return bytes;
}

void PgRowConverter::takeColumns(const PGresult *result)
{
    const int fields = PQnfields(result);
    if (m_columns && m_columns->size() == fields)
        return;
    closeBlock();
    QStringList names;
    names.reserve(fields);
    for (int c = 0; c < fields; ++c)
        names.append(QString::fromUtf8(PQfname(result, c)));
    m_result.columns = names;
    m_columns = std::make_shared<const QStringList>(std::move(names));
}

void PgRowConverter::keep(PgResultPtr result, qint64 bytes)
{
    closeBlock(); // the rows before it come first
    auto block = std::make_unique<PgRowBlock>();
    block->columns = m_columns;
    block->columnCount = PQnfields(result.get());
    block->rowCount = PQntuples(result.get());
    block->result = std::move(result);
    const int rows = block->rowCount;
    const std::shared_ptr<const PgRowBlock> shared = share(std::move(block), bytes);
    m_result.rows.reserve(m_result.rows.size() + rows);
    for (int r = 0; r < rows; ++r)
        m_result.rows.append(PgRow(shared, r));
}

void PgRowConverter::copy(const PGresult *result)
{
    const int fields = PQnfields(result);
    for (int r = 0; r < PQntuples(result); ++r) {
        const int *lengths = m_lengths.data() + size_t(r) * fields;
        qint64 length = 0;
        for (int c = 0; c < fields; ++c)
            length += lengths[c];
        // Cells hold 32-bit offsets: a block never grows past them.
        if (m_open && qint64(m_open->bytes.size()) + length > std::numeric_limits<quint32>::max())
            closeBlock();
        if (!m_open)
            openBlock(fields, length);
        // One resize per row, then the values side by side (the array grows geometrically).
        const qsizetype start = m_open->bytes.size();
        m_open->bytes.resize(start + length);
        char *out = m_open->bytes.data() + start;
        quint32 offset = quint32(start);
        for (int c = 0; c < fields; ++c) {
            PgRowBlock::Cell cell;
            // A NULL has no bytes: only an empty value needs asking which of the two it is.
            if (lengths[c] > 0) {
                cell.offset = offset;
                cell.length = lengths[c];
                std::memcpy(out, PQgetvalue(result, r, c), size_t(cell.length));
                out += cell.length;
                offset += quint32(cell.length);
            } else if (!PQgetisnull(result, r, c)) {
                cell.offset = offset;
                cell.length = 0;
            }
            m_open->cells.push_back(cell);
        }
        ++m_open->rowCount;
        ++m_openRows;
    }
}

void PgRowConverter::openBlock(int fields, qint64 rowBytes)
{
    // Room for the rows still to come, each as large as the first, within a bound: a guess
    // that is too small only grows as before.
    constexpr qint64 reserveCap = 4 << 20;
    m_open = std::make_unique<PgRowBlock>();
    m_open->columns = m_columns;
    m_open->columnCount = fields;
    const qint64 rows = m_expectedRows - rowCount();
    if (rows <= 1)
        return;
    const qint64 cells = std::min(rows * fields, reserveCap / qint64(sizeof(PgRowBlock::Cell)));
    m_open->cells.reserve(size_t(cells));
    m_open->bytes.reserve(qsizetype(std::min(rows * rowBytes, reserveCap)));
}

void PgRowConverter::closeBlock()
{
    if (!m_open)
        return;
    std::unique_ptr<PgRowBlock> block = std::move(m_open);
    m_openRows = 0;
    // Room reserved for rows that did not come is given back; a close fit is kept as it is.
    if (block->cells.capacity() > block->cells.size() + block->cells.size() / 4)
        block->cells.shrink_to_fit();
    if (block->bytes.capacity() > block->bytes.size() + block->bytes.size() / 4)
        block->bytes.squeeze();
    const int rows = block->rowCount;
    const qint64 bytes = block->bytes.size();
    const std::shared_ptr<const PgRowBlock> shared = share(std::move(block), bytes);
    m_result.rows.reserve(m_result.rows.size() + rows);
    for (int r = 0; r < rows; ++r)
        m_result.rows.append(PgRow(shared, r));
}

PgResult PgRowConverter::takeWhole(PgResultPtr result)
{
    PgResult out = take();
    if (!result)
        return out;
    const PGresult *r = result.get();
    out.columns.clear();
    out.columns.reserve(PQnfields(r));
    for (int c = 0; c < PQnfields(r); ++c)
        out.columns.append(QString::fromUtf8(PQfname(r, c)));
    const qint64 held = qint64(PQresultMemorySize(r));
    auto block = std::make_unique<PgRowBlock>();
    block->columns = std::make_shared<const QStringList>(out.columns);
    block->columnCount = PQnfields(r);
    block->rowCount = PQntuples(r);
    block->result = std::move(result);
    out.table = PgRowTable(share(std::move(block), held));
    return out;
}

PgResult PgRowConverter::take()
{
    closeBlock();
    m_columns.reset();
    return std::exchange(m_result, PgResult());
}

} // namespace quarrow
