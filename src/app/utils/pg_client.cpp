/*
 * Gives each PgConnection its own, empty private state.
 */
#include "pg_client.h"

namespace quarrow {

// Defined first because make_unique needs the complete type.
struct PgConnection::Private {};

PgConnection::PgConnection() : d(std::make_unique<Private>()) {}
PgConnection::~PgConnection() = default;

} // namespace quarrow
