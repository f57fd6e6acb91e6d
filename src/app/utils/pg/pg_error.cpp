#include "pg_error.h"

namespace quarrow {

PgError::PgError(PgFailure failure, const QString &message)
    : std::runtime_error(message.toStdString()), m_failure(std::move(failure))
{
}

QString PgError::message() const { return QString::fromStdString(what()); }

QString logExcerpt(const QString &text)
{
    if (text.size() <= logExcerptLength)
        return text;
    qsizetype kept = logExcerptLength;
    if (text.at(kept - 1).isHighSurrogate())
        --kept; // never half a character
    return text.left(kept) + QStringLiteral("… [%1 more characters]").arg(text.size() - kept);
}

QString byteSizeText(qint64 bytes)
{
    constexpr qint64 kib = 1024;
    if (bytes > 0 && bytes % (kib * kib * kib) == 0)
        return QStringLiteral("%1 GiB").arg(bytes / (kib * kib * kib));
    if (bytes > 0 && bytes % (kib * kib) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (kib * kib));
    if (bytes > 0 && bytes % kib == 0)
        return QStringLiteral("%1 KiB").arg(bytes / kib);
    return QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace quarrow
