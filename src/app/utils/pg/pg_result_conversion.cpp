#include "pg_result_conversion.h"

#include <QtConcurrent/QtConcurrentRun>

namespace quarrow {

namespace {

// Results larger than this are freed on a worker thread.
constexpr qint64 largeResultBytes = 8 << 20;

QStringList columnNames(const PGresult *result)
{
    const int fields = PQnfields(result);
    QStringList names;
    names.reserve(fields);
    for (int c = 0; c < fields; ++c)
        names.append(QString::fromUtf8(PQfname(result, c)));
    return names;
}

// Adds the row's text to `bytes`.
QList<std::optional<QString>> rowValues(const PGresult *result, int row, qint64 &bytes)
{
    const int fields = PQnfields(result);
    QList<std::optional<QString>> values;
    values.reserve(fields);
    for (int c = 0; c < fields; ++c) {
        if (PQgetisnull(result, row, c)) {
            values.emplace_back(std::nullopt);
        } else {
            const int length = PQgetlength(result, row, c);
            bytes += length;
            values.emplace_back(QString::fromUtf8(PQgetvalue(result, row, c), length));
        }
    }
    return values;
}

} // namespace

qint64 PgRowConverter::append(PgResultPtr result)
{
    const PGresult *r = result.get();
    if (!m_columns) {
        m_result.columns = columnNames(r);
        m_columns = std::make_shared<const QStringList>(m_result.columns);
    }
    qint64 bytes = 0;
    const int tuples = PQntuples(r);
    for (int row = 0; row < tuples; ++row)
        m_result.rows.emplace_back(m_columns, rowValues(r, row, bytes));
    // Freeing hundreds of megabytes takes a tenth of a second: not on this thread.
    if (bytes > largeResultBytes)
        (void)QtConcurrent::run([doomed = std::move(result)]() mutable { doomed.reset(); });
    return bytes;
}

PgResult PgRowConverter::take()
{
    m_columns.reset();
    return std::exchange(m_result, PgResult());
}

} // namespace quarrow
