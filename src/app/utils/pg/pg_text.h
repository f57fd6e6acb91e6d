#pragma once

#include "quarrow_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <string>

namespace quarrow {

// The server's UTF-8 text, read in place. Every function here decodes the bytes as toString()
// does: a whole valid sequence is one character; any other byte (a stray continuation byte,
// an overlong form, a surrogate, a value past U+10FFFF, a sequence cut short) stands for one
// U+FFFD of its own. So the parts agree with the whole text, byte for byte.
class QUARROW_EXPORT PgText {
public:
    // The text of `bytes`, exactly: a leading U+FEFF is kept, as every other character is.
    static QString toString(QByteArrayView bytes);

    // The number of leading bytes that hold whole characters, at most `units` UTF-16 code
    // units of them (a character outside the BMP counts two and is never cut in half).
    static qsizetype prefixLength(QByteArrayView bytes, qsizetype units);

    // `bytes` lower-cased as QString::toLower() lower-cases their text, encoded as UTF-8,
    // written over `out` (whose capacity is reused).
    static void toLower(QByteArrayView bytes, QByteArray &out);

    // A search text that values are compared with without being converted: a value matches
    // when its lower-cased text contains the lower-cased search text.
    class QUARROW_EXPORT LowerCaseSearch {
    public:
        explicit LowerCaseSearch(const QString &text);
        bool matches(QByteArrayView value) const;

    private:
        std::string m_needle; // UTF-8
        // A search text with a lone surrogate, which UTF-8 cannot hold, is compared as UTF-16
        // text, where it may match half of a character's surrogate pair.
        QString m_halves;
        mutable std::string m_lowered;
    };
};

} // namespace quarrow
