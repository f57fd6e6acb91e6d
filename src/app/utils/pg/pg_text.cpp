#include "pg_text.h"

#include <QStringDecoder>

#include <string_view>

namespace quarrow {

namespace {

constexpr char32_t replacement = 0xFFFD;

bool isContinuation(uchar b) { return (b & 0xC0) == 0x80; }

// One step of the decoder, at `p` before `end`: the bytes it takes (at least one) and the
// character they stand for. These are the rules of Qt's own UTF-8 decoder, which toString()
// uses, so that a step here never disagrees with it.
int decodeStep(const uchar *p, const uchar *end, char32_t &character)
{
    const uchar lead = *p;
    character = replacement;
    if (lead < 0x80) {
        character = lead;
        return 1;
    }
    int length = 0;
    char32_t minimum = 0;
    char32_t value = 0;
    if (lead <= 0xC1) // a continuation byte, or the start of an overlong two-byte form
        return 1;
    if (lead < 0xE0) {
        length = 2, minimum = 0x80, value = lead & 0x1F;
    } else if (lead < 0xF0) {
        length = 3, minimum = 0x800, value = lead & 0x0F;
    } else if (lead < 0xF5) {
        length = 4, minimum = 0x10000, value = lead & 0x07;
    } else {
        return 1;
    }
    if (end - p < length)
        return 1;
    for (int i = 1; i < length; ++i) {
        if (!isContinuation(p[i]))
            return 1;
        value = (value << 6) | (p[i] & 0x3F);
    }
    if (value < minimum || QChar::isSurrogate(value) || value > QChar::LastValidCodePoint)
        return 1;
    character = value;
    return length;
}

uchar *encode(uchar *out, char32_t c)
{
    if (c < 0x80) {
        *out++ = uchar(c);
    } else if (c < 0x800) {
        *out++ = uchar(0xC0 | (c >> 6));
        *out++ = uchar(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = uchar(0xE0 | (c >> 12));
        *out++ = uchar(0x80 | ((c >> 6) & 0x3F));
        *out++ = uchar(0x80 | (c & 0x3F));
    } else {
        *out++ = uchar(0xF0 | (c >> 18));
        *out++ = uchar(0x80 | ((c >> 12) & 0x3F));
        *out++ = uchar(0x80 | ((c >> 6) & 0x3F));
        *out++ = uchar(0x80 | (c & 0x3F));
    }
    return out;
}

// QString::toLower() maps each character on its own (no context, no locale). Its one mapping
// to more than one character is U+0130 (capital I with dot above); QChar::toLower() leaves
// that one as it is and gives every other.
uchar *encodeLower(uchar *out, char32_t c)
{
    if (c == 0x130) {
        out = encode(out, u'i');
        return encode(out, 0x307);
    }
    return encode(out, QChar::toLower(c));
}

// A byte that stands for U+FFFD becomes three; no character grows more than that.
constexpr qsizetype maxLowerGrowth = 3;

// Writes the lower-cased text of [p, end) at `o`, which has room for maxLowerGrowth bytes per
// byte; gives the end of what it wrote.
uchar *writeLower(const uchar *p, const uchar *end, uchar *o)
{
    while (p < end) {
        const uchar b = *p;
        if (b < 0x80) {
            *o++ = uchar(b - 'A') < 26 ? uchar(b + ('a' - 'A')) : b;
            ++p;
            continue;
        }
        char32_t c;
        p += decodeStep(p, end, c);
        o = encodeLower(o, c);
    }
    return o;
}

} // namespace

QString PgText::toString(QByteArrayView bytes)
{
    // QString::fromUtf8 drops a leading byte-order mark: the value would not be whole.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

qsizetype PgText::prefixLength(QByteArrayView bytes, qsizetype units)
{
    const auto *begin = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *end = begin + bytes.size();
    const uchar *p = begin;
    qsizetype used = 0;
    while (p < end && used < units) {
        if (*p < 0x80) {
            ++p;
            ++used;
            continue;
        }
        char32_t c;
        const int length = decodeStep(p, end, c);
        const int width = c >= 0x10000 ? 2 : 1;
        if (used + width > units)
            break;
        used += width;
        p += length;
    }
    return p - begin;
}

void PgText::toLower(QByteArrayView bytes, QByteArray &out)
{
    out.resize(bytes.size() * maxLowerGrowth);
    const auto *in = reinterpret_cast<const uchar *>(bytes.data());
    auto *o = reinterpret_cast<uchar *>(out.data());
    out.resize(writeLower(in, in + bytes.size(), o) - o);
}

PgText::LowerCaseSearch::LowerCaseSearch(const QString &text)
{
    const QString lowered = text.toLower();
    for (qsizetype i = 0; i < lowered.size(); ++i) {
        const QChar c = lowered.at(i);
        if (c.isHighSurrogate() && i + 1 < lowered.size() && lowered.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            m_halves = lowered;
    }
    if (m_halves.isEmpty())
        m_needle = lowered.toStdString();
}

bool PgText::LowerCaseSearch::matches(QByteArrayView value) const
{
    if (!m_halves.isEmpty())
        return toString(value).toLower().contains(m_halves);
    if (m_needle.empty())
        return true;
    if (value.size() * maxLowerGrowth < qsizetype(m_needle.size()))
        return false;
    // A buffer of our own: the search runs this for every value, and a QByteArray's resize
    // costs more than the lower-casing of a short value.
    if (m_lowered.size() < size_t(value.size() * maxLowerGrowth))
        m_lowered.resize(size_t(value.size() * maxLowerGrowth));
    const auto *in = reinterpret_cast<const uchar *>(value.data());
    auto *out = reinterpret_cast<uchar *>(m_lowered.data());
    const uchar *end = writeLower(in, in + value.size(), out);
    return std::string_view(m_lowered.data(), end - out).find(m_needle) != std::string_view::npos;
}

} // namespace quarrow
