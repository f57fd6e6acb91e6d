#pragma once

#include "quarrow_export.h"

#include <QString>

#include <chrono>
#include <stdexcept>

namespace quarrow {

// How opening a connection or running a statement failed: the step, what went wrong there, and
// what the server said when it sent an error. Made where the failure starts, from our own state
// and what libpq exposes; the texts that people read are made from it by whoever shows them.
struct QUARROW_EXPORT PgFailure {
    enum class Phase {
        HostLookup,
        TcpConnect,
        Tls,
        Startup,   // the start-up message and authentication
        Statement,
        Lost,      // the connection went, during a statement or before it
    };
    enum class Kind {
        Other,                   // only libpq's words tell (detail)
        TimedOut,                // the phase's own time limit (timeLimit) ran out
        NoHost,                  // no host name was given
        HostNotFound,
        SystemError,             // the system ended the TCP connect (systemError, an errno value)
        ServerClosed,            // the server closed the connection without a word
        NoTlsOnServer,           // TLS is required and the server does not offer it
        UntrustedCertificate,    // the certificate does not chain to a trusted authority
        CertificateNameMismatch, // the certificate does not name the host
        TlsError,                // another TLS failure (detail)
        PasswordMissing,         // the server asked for a password and none was given
        LoginFailed,             // libpq could not complete the authentication exchange (detail)
        ServerError,             // the server's error: serverMessage, and sqlState when it gave one
        Cancelled,               // the connection is closing and stopped the statement
        ResultTooLarge,          // the result grew past byteLimit
        RowTooLarge,             // one message (a row) grew past byteLimit before it was whole
        CancelIgnored,           // a cancelled statement did not end within timeLimit
        CancelFlooded,           // a cancelled statement went on sending past byteLimit
        CancelUnanswered,        // a cancel request was not answered within timeLimit
        NulInStatement,          // the statement holds a NUL character, which libpq cannot send
        CopyUnsupported,         // the server began COPY
        UnexpectedResult,        // the result is not what the statement promises (detail)
        ConnectionLost,          // the connection is gone and nothing says why
        StoppedAnswering,        // the link went silent: the system gave the connection up
    };

    Phase phase = Phase::Statement;
    Kind kind = Kind::Other;
    QString sqlState{};      // the server's (PG_DIAG_SQLSTATE); ours for a time-out (57014) or the cap (54000)
    QString serverMessage{}; // the server's primary message, in the server's language
    int systemError = 0;
    std::chrono::milliseconds timeLimit{0};
    qint64 byteLimit = 0;
    // ServerError at login: the length the server gave its error when its message could not be
    // read (0 when it was).
    qint64 unreadMessageBytes = 0;
    QString detail{}; // the words that Other, TlsError, LoginFailed and UnexpectedResult stand for

    static PgFailure of(Phase phase, Kind kind) { return PgFailure{.phase = phase, .kind = kind}; }
    // A failure that only these words describe.
    static PgFailure other(Phase phase, QString detail)
    {
        return PgFailure{.phase = phase, .kind = Kind::Other, .detail = std::move(detail)};
    }
};

// Raised by PgConnection::open/execute: what failed, and the text that log lines keep (libpq's
// or the server's message, or our own account of it). Connectors catch it and log message().
class QUARROW_EXPORT PgError : public std::runtime_error {
public:
    PgError(PgFailure failure, const QString &message);
    QString message() const;
    QString sqlState() const { return m_failure.sqlState; }
    const PgFailure &failure() const { return m_failure; }

private:
    PgFailure m_failure;
};

// Characters (UTF-16 code units) of a server's or library's text that the client keeps: enough
// to read in a label, a dialog or a log line, never the megabytes that a server may send.
inline constexpr qsizetype serverTextLength = 1000;

// Characters of any text that a log line keeps.
inline constexpr qsizetype logExcerptLength = 4096;

// The first `length` characters of `text` (never half of a surrogate pair), then how many
// were left out: "… [N more characters]". A text no longer than `length` stays as it is.
QUARROW_EXPORT QString excerpt(QStringView text, qsizetype length);

// A server's or libpq's UTF-8 text as the client keeps it: trimmed, cut to serverTextLength,
// decoded only as far as it is kept. This is where every such text enters the client.
QUARROW_EXPORT QString serverText(const char *utf8);

// `kept`, then how many characters were left out after it: "… [N more characters]".
QUARROW_EXPORT QString withLeftOut(QString kept, qsizetype leftOut);

// The UTF-16 length of UTF-8 text, without decoding it (exact for valid UTF-8).
QUARROW_EXPORT qsizetype utf16Length(QByteArrayView utf8);

// The text as a log line keeps it: at most logExcerptLength characters.
QUARROW_EXPORT QString logExcerpt(const QString &text);

// A byte count as a cause names it: "1 GiB", "512 MiB", "64 KiB", "1000 bytes".
QUARROW_EXPORT QString byteSizeText(qint64 bytes);

} // namespace quarrow
