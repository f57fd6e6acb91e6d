/*
 * Gives connections, results and cancel handles a deleter each that calls the matching libpq
 * release function, because plain delete must not touch them; unique_ptr skips null handles.
 */
#pragma once

// Owners of libpq's C handles.

#include <libpq-fe.h>

#include <memory>

namespace quarrow {

struct PgConnDeleter {
    void operator()(PGconn *conn) const { PQfinish(conn); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnDeleter>;

struct PgResultDeleter {
    void operator()(PGresult *result) const { PQclear(result); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

struct PgCancelDeleter {
    void operator()(PGcancel *cancel) const { PQfreeCancel(cancel); }
};
using PgCancelPtr = std::unique_ptr<PGcancel, PgCancelDeleter>;

} // namespace quarrow
