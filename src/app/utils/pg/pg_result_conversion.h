#pragma once

#include "utils/pg/pg_handles.h"
#include "utils/pg/pg_result.h"

#include <QCoro/QCoroTask>

namespace quarrow {

// Turns libpq's result into rows (an empty result for none). Returns to the event loop every
// few milliseconds, so a large result never freezes the window.
QCoro::Task<PgResult> convertResult(PgResultPtr result);

} // namespace quarrow
