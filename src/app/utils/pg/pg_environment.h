#pragma once

namespace quarrow {

// libpq fills whatever a connection leaves unset from PG* variables of the process, and some of
// them (PGTZ, PGDATESTYLE, PGOPTIONS, PGSERVICE, PGPASSWORD for an empty password) no connection
// parameter can override. A connection must use what its saved record says and nothing else, so
// this removes every PG* variable and sets PGTZ to UTC, the one way libpq sends TimeZone as a
// start-up parameter of its own. It runs once by itself when the library is loaded, before any
// thread exists (changing the environment is not safe while another thread may read it).
void isolateLibpqEnvironment();

} // namespace quarrow
