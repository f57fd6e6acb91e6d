#pragma once

#include "utils/pg/pg_error.h"
#include "utils/pg/pg_handles.h"

#include <QString>

namespace quarrow {

// How the client tells what failed. libpq has no codes for the failures that it finds itself,
// only sentences, and they follow the user's LC_MESSAGES (it ships a dozen translations). So a
// failure is told first by our own state (the phase that was under way, our timers), then by
// what libpq exposes (PQsslInUse, PQconnectionNeedsPassword, a result's fields). Its sentences
// are read only for what nothing else tells (which TLS check failed, whether the server hung up
// without a word), and they are English by then: libpq's catalogue is kept out of the process
// (keepLibpqMessagesInEnglish) and the connect runs under EnglishMessagesScope, which also keeps
// the system's words (strerror) inside them English.

// Points libpq's message catalogue at a directory without catalogues, once per process, so that
// its sentences are English whatever the user's locale. libpq binds its catalogue itself when it
// first writes a message, over any binding made before: so it is made to write one first.
void keepLibpqMessagesInEnglish();

// Why the connect that `pg` made failed in `phase`; `tlsStarted` when the server had agreed to
// TLS (PQsslInUse was seen true) before it failed.
PgFailure connectFailure(PGconn *pg, PgFailure::Phase phase, bool tlsStarted);

// What an error result says: the server's error with its SQLSTATE, or libpq's own (a result
// that libpq made for a connection that went).
PgFailure resultFailure(const PGresult *result, PgFailure::Phase phase);

// What libpq's message (errorText) says of a connection that failed or went on its own.
PgFailure libpqFailure(const QString &message, PgFailure::Phase phase);

} // namespace quarrow
