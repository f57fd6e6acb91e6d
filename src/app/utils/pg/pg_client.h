#pragma once

// The PostgreSQL client as its callers see it: connections, their results and errors.
#include "utils/pg/pg_connection.h"
#include "utils/pg/pg_error.h"
#include "utils/pg/pg_result.h"
