#pragma once

#include "quarrow_export.h"

#include <QtGlobal>

#include <cstddef>

#include <sys/types.h>

namespace quarrow {

// Bounds what libpq takes from its socket in one call. libpq reads until the socket runs dry or
// its buffer is full, and grows its buffer to a whole message as soon as it has seen the
// message's header: on a fast link one PQconsumeInput would take in a gigabyte row before the
// statement could look at what it read. While a budget lives, the calling thread's reads from
// `socket` take at most `bytes` in all and then answer EAGAIN, which libpq takes for "nothing
// more for now": it returns with its state kept, and the socket stays readable for the next call.
//
// libpq calls recv(), for TLS too (its OpenSSL reads through its own socket calls), and every
// program links this library before the C library, so a lookup, also one from a library opened
// with RTLD_LOCAL, finds the library's own recv() (pg_read_budget.cpp) first; under
// AddressSanitizer its interceptor comes first and calls this one as the next. It is the C
// library's recv() unless a budget of the calling thread covers the socket.
class QUARROW_EXPORT PgReadBudget {
public:
    // Enough for a step to make progress in large pieces, small beside any cap, and read (and
    // decrypted) in well under a millisecond.
    static constexpr qint64 perCall = qint64(1) << 20;

    // What the reads take is also added to `*tally`, when given: a running count of the bytes
    // taken from the socket that costs no system call.
    explicit PgReadBudget(int socket, qint64 bytes = perCall, qint64 *tally = nullptr);
    ~PgReadBudget();
    PgReadBudget(const PgReadBudget &) = delete;
    PgReadBudget &operator=(const PgReadBudget &) = delete;

    // Bytes the reads under it took.
    qint64 taken() const { return m_taken; }

    // recv() as the budgets of the calling thread allow (what the library's recv() does).
    static ssize_t receive(int socket, void *buffer, std::size_t length, int flags);

    // Whether the process's recv() comes here, so that budgets see (and their tallies count)
    // what libpq reads: tried once, on a socket pair of its own.
    static bool seesReads();

private:
    int m_socket;
    qint64 m_left;
    qint64 m_taken = 0;
    qint64 *m_tally;
    PgReadBudget *m_outer; // the thread's budget before this one
};

} // namespace quarrow
