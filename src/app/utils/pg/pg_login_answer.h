#pragma once

#include "utils/pg/pg_error.h"
#include "utils/pg/pg_handles.h"

#include <QtGlobal>

#include <chrono>

typedef struct ssl_st SSL;

namespace quarrow {

// The server's first answer to the start-up message, looked at before libpq reads it. libpq 15
// takes an error at login that is longer than 30 000 bytes for the text of a server older than
// protocol 3.0: it reads the message from the wrong place and keeps nothing of what the server
// said. Such an error is read here instead, from the socket or, over TLS, through libpq's own
// TLS session. Only for a connection that has sent its start-up message and read nothing since,
// on the thread that drives it, so that nothing else reads meanwhile.
class PgLoginAnswer {
public:
    enum class Head {
        Other,      // anything libpq reads as it should: it goes on as usual
        LongError,  // an error message that libpq would lose
        Incomplete, // too little has come to tell yet
    };

    explicit PgLoginAnswer(PGconn *pg);

    Head head();
    // The length that the server announced for its error, once head() gave LongError.
    quint32 announcedLength() const { return m_length; }
    // Reads the error that head() found, in small pieces, keeping its SQLSTATE and its message
    // (cut, with the count of the characters left out); what came by the deadline is what the
    // server said.
    PgFailure readError(std::chrono::steady_clock::time_point deadline);

private:
    // Bytes given; 0 at the end of the stream; wouldBlock; failed.
    static constexpr qsizetype wouldBlock = -1;
    static constexpr qsizetype failed = -2;
    qsizetype peek(unsigned char *buffer, int size);
    qsizetype read(unsigned char *buffer, int size);
    bool waitReadable(std::chrono::steady_clock::time_point deadline) const;

    int m_socket = -1;
    SSL *m_tls = nullptr; // libpq's session, when the connection runs over TLS
    quint32 m_length = 0;
};

} // namespace quarrow
