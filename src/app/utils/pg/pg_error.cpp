/*
 * Carries a failure as an exception and shortens foreign text. serverText trims raw UTF-8, decodes
 * only the prefix that is kept and counts the rest through utf16Length; excerpt cuts text that is
 * already UTF-16. Both end in withLeftOut, so a shortened text looks the same wherever it came
 * from.
 */
#include "pg_error.h"

#include "utils/pg/pg_text.h"

#include <cstring>

namespace quarrow {

PgError::PgError(PgFailure failure, const QString &message)
    : std::runtime_error(message.toStdString()), m_failure(std::move(failure))
{
}

QString PgError::message() const { return QString::fromStdString(what()); }

namespace {

bool isSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

} // namespace

QString withLeftOut(QString kept, qsizetype leftOut)
{
    return kept + QStringLiteral("… [%1 more characters]").arg(leftOut);
}

// One unit per lead byte, two for a character past the BMP; a stray byte may count one less
// than its U+FFFD.
qsizetype utf16Length(QByteArrayView bytes)
{
    qsizetype units = 0;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // E2 82 AC (€) counts 1; F0 9F 98 80 counts 1 + 1 = 2, its surrogate pair.
        units += (b & 0xC0) != 0x80;
        units += b >= 0xF0;
    }
    return units;
}

QString excerpt(QStringView text, qsizetype length)
{
    if (text.size() <= length)
        return text.toString();
    // With length 5 and a pair at indexes 4 and 5, kept drops to 4, and the whole pair is counted
    // as left out.
    qsizetype kept = length;
    if (kept > 0 && text.at(kept - 1).isHighSurrogate())
        --kept; // never half a character
    return withLeftOut(text.first(kept).toString(), text.size() - kept);
}

QString serverText(const char *utf8)
{
    if (!utf8)
        return {};
    QByteArrayView bytes(utf8, qsizetype(std::strlen(utf8)));
    while (!bytes.isEmpty() && isSpaceByte(bytes.front()))
        bytes = bytes.sliced(1);
    while (!bytes.isEmpty() && isSpaceByte(bytes.back()))
        bytes.chop(1);
    const qsizetype keptBytes = PgText::prefixLength(bytes, serverTextLength);
    const QString kept = PgText::toString(bytes.first(keptBytes));
    if (keptBytes == bytes.size())
        return kept;
    return withLeftOut(kept, utf16Length(bytes.sliced(keptBytes)));
}

QString logExcerpt(const QString &text) { return excerpt(text, logExcerptLength); }

QString byteSizeText(qint64 bytes)
{
    // Only whole multiples move up a unit: 1536 MiB stays "1536 MiB". Zero divides by everything,
    // hence the checks for bytes > 0.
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
