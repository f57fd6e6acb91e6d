#include "pg_result_conversion.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <coroutine>

namespace quarrow {

namespace {

// Longest stretch of row conversion between two returns to the event loop.
constexpr qint64 conversionSliceMs = 4;
// Results larger than this are freed on a worker thread.
constexpr qint64 largeResultBytes = 8 << 20;

// Lets the event loop run once before the coroutine goes on.
struct YieldToLoop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept
    {
        QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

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

QCoro::Task<PgResult> convertResult(PgResultPtr result)
{
    PgResult out;
    if (!result)
        co_return out;
    const PGresult *r = result.get();
    out.columns = columnNames(r);
    const auto columns = std::make_shared<const QStringList>(out.columns);
    const int tuples = PQntuples(r);
    out.rows.reserve(tuples);
    QElapsedTimer slice;
    slice.start();
    qint64 bytes = 0;
    for (int row = 0; row < tuples; ++row) {
        out.rows.emplace_back(columns, rowValues(r, row, bytes));
        if (slice.elapsed() >= conversionSliceMs) {
            co_await YieldToLoop{};
            slice.restart();
        }
    }
    // Freeing hundreds of megabytes takes a tenth of a second: not on this thread.
    if (bytes > largeResultBytes)
        (void)QtConcurrent::run([doomed = std::move(result)]() mutable { doomed.reset(); });
    co_return out;
}

} // namespace quarrow
