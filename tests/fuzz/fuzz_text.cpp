// Fuzz target: the byte-level text of the result rows. Decoding, the cut of a cell,
// lower-casing and the search, and the escapes of what is shown, each checked against Qt's
// conversion of the whole text: invalid UTF-8 of every kind must give the same answers and
// never read outside the value.
//
// One input: byte 0 sets the cut (twice its value, in UTF-16 units), byte 1 the length of the
// search text that follows (low six bits) and whether a lone surrogate is put into it (bit 6);
// the rest is the value.

#include "utils/display_text.h"
#include "utils/pg/pg_text.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace quarrow;

namespace {

[[noreturn]] void fail(const char *what, QByteArrayView input)
{
    std::fprintf(stderr, "fuzz_text: %s for input %s\n", what, QByteArray(input.data(), input.size()).toHex().constData());
    std::abort();
}

void check(bool ok, const char *what, QByteArrayView input)
{
    if (!ok)
        fail(what, input);
}

bool hasHidden(const QString &text, bool layoutAllowed)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (DisplayText::isHidden(c) && !(layoutAllowed && DisplayText::isLayout(c)))
            return true;
    }
    return false;
}

// The text that `shown` escapes, when the text had no "<" of its own to confuse it with.
QString unescaped(const QString &shown)
{
    QString out;
    for (qsizetype i = 0; i < shown.size();) {
        const qsizetype close = shown.at(i) == u'<' ? shown.indexOf(u'>', i) : -1;
        if (close > 0 && QStringView(shown).sliced(i).startsWith(u"<U+")) {
            bool ok = false;
            const uint code = QStringView(shown).sliced(i + 3, close - i - 3).toUInt(&ok, 16);
            if (ok) {
                out += QChar::fromUcs4(code).operator QStringView();
                i = close + 1;
                continue;
            }
        }
        out += shown.at(i++);
    }
    return out;
}

void checkDecoding(QByteArrayView value, qsizetype units, QByteArrayView input)
{
    const QString text = PgText::toString(value);
    // A leading ASCII letter keeps QString::fromUtf8 from dropping a byte-order mark.
    check(text == QString::fromUtf8(QByteArray("a") + QByteArray(value.data(), value.size())).mid(1), "decoding", input);

    const qsizetype length = PgText::prefixLength(value, units);
    check(length >= 0 && length <= value.size(), "cut outside the value", input);
    const QString start = PgText::toString(value.first(length));
    check(text.startsWith(start) && start.size() <= units, "cut not at a character", input);
    if (length < value.size()) {
        const qsizetype next = text.at(start.size()).isHighSurrogate() ? 2 : 1;
        check(start.size() + next > units, "cut shorter than it may be", input);
    }

    QByteArray lowered;
    PgText::toLower(value, lowered);
    check(lowered == text.toLower().toUtf8(), "lower-casing", input);
}

void checkShown(QByteArrayView value, QByteArrayView input)
{
    const QString text = PgText::toString(value);
    const QString name = DisplayText::name(text);
    check(!hasHidden(name, false), "hidden character in a name", input);
    if (!text.contains(u'<'))
        check(unescaped(name) == text, "name escapes lose characters", input);
    if (!hasHidden(text, false))
        check(name == text, "name changed without a hidden character", input);
    const QString cell = DisplayText::cell(value);
    check(!hasHidden(cell, false), "hidden character in a cell", input);
    const QString dialog = DisplayText::value(text);
    check(!hasHidden(dialog, true), "hidden character in the dialog", input);
    if (!text.contains(u'<'))
        check(unescaped(dialog) == text, "dialog escapes lose characters", input);
}

void checkSearch(const QString &query, QByteArrayView value, QByteArrayView input)
{
    const PgText::LowerCaseSearch search(query);
    const bool byText = PgText::toString(value).toLower().contains(query.toLower());
    check(search.matches(value) == byText, "search disagrees with the text rule", input);
}

void fuzzOne(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    if (size < 2)
        return;
    const qsizetype units = qsizetype(data[0]) * 2;
    const qsizetype queryLength = std::min<qsizetype>(data[1] & 0x3F, input.size() - 2);
    const QByteArrayView rest = input.sliced(2);
    QString query = QString::fromUtf8(rest.first(queryLength));
    if (data[1] & 0x40)
        query.insert(query.size() / 2, QChar(0xDC00));
    const QByteArrayView value = rest.sliced(queryLength);
    checkDecoding(value, units, input);
    checkShown(value, input);
    checkSearch(query, value, input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzOne(data, size);
    return 0;
}
