#pragma once

#include "quarrow_export.h"

#include <QString>

#include <stdexcept>

namespace quarrow {

// Raised by PgConnection::open/execute; connectors catch it and log what().
class QUARROW_EXPORT PgError : public std::runtime_error {
public:
    // Answering: the server answered (or the connection ended some other way);
    // StoppedAnswering: the link went silent and the system gave the connection up.
    enum class Link { Answering, StoppedAnswering };

    explicit PgError(const QString &message, const QString &sqlState = {}, Link link = Link::Answering);
    QString message() const;
    QString sqlState() const { return m_sqlState; }
    bool serverStoppedAnswering() const { return m_link == Link::StoppedAnswering; }

private:
    QString m_sqlState;
    Link m_link = Link::Answering;
};

// Characters of a server's or library's text that a log line keeps.
inline constexpr qsizetype logExcerptLength = 4096;

// The text as a log line keeps it: a server may send megabytes of error text, and one log line
// holds at most the first few kilobytes, then how much was left out.
QUARROW_EXPORT QString logExcerpt(const QString &text);

// A byte count as a cause names it: "1 GiB", "512 MiB", "64 KiB", "1000 bytes".
QUARROW_EXPORT QString byteSizeText(qint64 bytes);

} // namespace quarrow
