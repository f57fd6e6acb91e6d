#pragma once

#include "utils/pg/pg_handles.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include <memory>
#include <vector>

namespace quarrow {

// The bytes that the rows of one block read: either one libpq result kept whole and read in
// place, or bytes copied out of libpq's results with one cell (offset, length) per value.
// Never changed once a row points into it.
struct PgRowBlock {
    struct Cell {
        quint32 offset = 0;
        qint32 length = -1; // -1: NULL
    };

    std::shared_ptr<const QStringList> columns;
    int columnCount = 0;
    int rowCount = 0;
    PgResultPtr result;
    QByteArray bytes;
    std::vector<Cell> cells; // row by row

    bool isNull(int row, int column) const
    {
        return result ? PQgetisnull(result.get(), row, column) != 0 : cells[size_t(row) * columnCount + column].length < 0;
    }
    QByteArrayView value(int row, int column) const
    {
        if (result)
            return {PQgetvalue(result.get(), row, column), PQgetlength(result.get(), row, column)};
        const Cell &cell = cells[size_t(row) * columnCount + column];
        return cell.length < 0 ? QByteArrayView() : QByteArrayView(bytes.constData() + cell.offset, cell.length);
    }
};

} // namespace quarrow
