#pragma once

#include "quarrow_export.h"
#include "utils/pg/pg_result.h"
#include "utils/pg/pg_text.h"

#include <QList>
#include <QString>

namespace quarrow {

// The grid's local search over the fetched rows: a row matches when one of its values, its
// text lower-cased, contains the lower-cased search text; NULL is the empty text. The values are
// compared as their bytes, never converted, and nothing goes to the server.
class QUARROW_EXPORT RowsSearch {
public:
    explicit RowsSearch(const QString &text);

    bool matches(const PgRow &row) const;
    // The rows that match, as indices in fetched order.
    QList<qsizetype> matchingRows(const QList<PgRow> &rows) const;

private:
    PgText::LowerCaseSearch m_text;
};

} // namespace quarrow
