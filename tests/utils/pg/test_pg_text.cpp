// The server's UTF-8 text read in place: decoding, the cut of a cell, the lower-cased search,
// each against what Qt's own conversion of the whole text gives.

#include "utils/pg/pg_text.h"

#include <QTest>

using namespace quarrow;

namespace {

// The conversion from a plain char pointer stops at the first zero byte, so a row whose text holds
// U+0000 has to build its QByteArray with an explicit length instead.
QByteArray bytes(const char *text) { return QByteArray(text); }

// The rule that the search keeps, on converted text: the value's text lower-cased contains the
// query lower-cased (NULL is the empty text).
bool textRule(const std::optional<QByteArray> &value, const QString &query)
{
    // Both sides are lower-cased as whole UTF-16 strings, and invalid bytes have become U+FFFD by
    // then. An empty query is contained in any text, so it matches NULL as well.
    return QString::fromUtf8(value.value_or(QByteArray())).toLower().contains(query.toLower());
}

} // namespace

class TestPgText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decodesAsQtAndCutsAtCharacters_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::newRow("ascii") << bytes("plain text");
        QTest::newRow("two-three-four-byte") << bytes("\xC3\x9F \xE2\x82\xAC \xF0\x9D\x84\x9E");
        // The literal is split because a hex escape takes in every hex digit that follows: \x80b
        // would be read as one escape that is too large for a char.
        QTest::newRow("stray-continuation") << bytes("a\x80" "b");
        QTest::newRow("overlong-two") << bytes("\xC0\xAF" "x");
        QTest::newRow("overlong-three") << bytes("\xE0\x80\xAF");
        QTest::newRow("surrogate") << bytes("\xED\xA0\x80z");
        // These four bytes would decode to 0x110000, one past the last code point.
        QTest::newRow("beyond-10ffff") << bytes("\xF4\x90\x80\x80");
        QTest::newRow("lead-f5") << bytes("\xF5\x80" "a");
        QTest::newRow("cut-short-at-end") << bytes("ab\xE2\x82");
        QTest::newRow("cut-short-before-ascii") << bytes("\xE2\x82" "A\xF0\x9F\x98");
        QTest::newRow("noncharacter") << bytes("\xEF\xBF\xBE\xEF\xB7\x90");
        QTest::newRow("nul") << QByteArray("a\0b", 3);
        // The mark stands after another character here because QString::fromUtf8 drops a leading
        // one, which would make the comparison with Qt fail; keepsALeadingByteOrderMark covers
        // that case.
        QTest::newRow("bom-inside") << bytes("x\xEF\xBB\xBFy");
        QTest::newRow("emoji-pairs") << bytes("\xF0\x9F\x90\x98\xF0\x9F\x90\x98\xF0\x9F\x90\x98");
    }

    void decodesAsQtAndCutsAtCharacters()
    {
        QFETCH(QByteArray, utf8);
        const QString whole = PgText::toString(utf8);
        QCOMPARE(whole, QString::fromUtf8(utf8));
        // Every cut decodes to the start of the whole text, as long as it may be and no longer.
        for (qsizetype units = 0; units <= whole.size() + 1; ++units) {
            // The loop runs one unit past the whole size, so a limit larger than the text is tried
            // too, as is a limit of zero.
            const qsizetype length = PgText::prefixLength(utf8, units);
            QVERIFY(length >= 0 && length <= utf8.size());
            const QString start = PgText::toString(utf8.first(length));
            // A cut inside a multi-byte sequence would decode to replacement characters at the
            // end, and the whole text would then not start with it.
            QVERIFY2(whole.startsWith(start), qPrintable(QString::number(units)));
            QVERIFY(start.size() <= units);
            // If bytes were left out, the next character must not have fitted. With three emoji
            // and a limit of 3, the cut keeps one emoji (2 units, 4 bytes); the next needs 2 more,
            // and 2 + 2 > 3.
            if (length < utf8.size()) {
                const qsizetype next = whole.at(start.size()).isHighSurrogate() ? 2 : 1;
                QVERIFY2(start.size() + next > units, qPrintable(QString::number(units)));
            }
        }
    }

    void keepsALeadingByteOrderMark()
    {
        // QString::fromUtf8 drops it; the value's text keeps every character it has.
        QCOMPARE(PgText::toString(bytes("\xEF\xBB\xBFx")), QString(QChar(0xFEFF)) + u'x');
        QCOMPARE(PgText::toString(bytes("\xEF\xBB\xBFx")).toUtf8(), bytes("\xEF\xBB\xBFx"));
    }

    void prefixLength_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        // The limit counts UTF-16 units while the expected length counts UTF-8 bytes, so the two
        // differ as soon as the text is not ASCII.
        QTest::addColumn<int>("units");
        QTest::addColumn<int>("length");
        QTest::newRow("shorter-than-the-cut") << bytes("abc") << 300 << 3;
        QTest::newRow("ascii-cut") << bytes("abcdef") << 4 << 4;
        // The emoji is 4 bytes and 2 units. After "ab" a limit of 3 leaves room for half a pair,
        // so the cut falls back to 2 bytes; a limit of 4 takes all 6.
        QTest::newRow("emoji-not-halved") << bytes("ab\xF0\x9F\x98\x80") << 3 << 2;
        QTest::newRow("emoji-fits") << bytes("ab\xF0\x9F\x98\x80") << 4 << 6;
        QTest::newRow("cjk-three-bytes-each") << bytes("\xE8\xA1\xA8\xE8\xA1\xA8\xE8\xA1\xA8") << 2 << 6;
        QTest::newRow("invalid-byte-is-one") << bytes("\xFF\xFEz") << 2 << 2;
        // An unfinished sequence counts one unit for each of its bytes, as each decodes to its own
        // replacement character.
        QTest::newRow("cut-short-sequence-is-one-each") << bytes("\xE2\x82") << 1 << 1;
        QTest::newRow("nothing") << bytes("abc") << 0 << 0;
    }

    void prefixLength()
    {
        QFETCH(QByteArray, utf8);
        QFETCH(int, units);
        QFETCH(int, length);
        QCOMPARE(PgText::prefixLength(utf8, units), qsizetype(length));
    }

    void lowerCasesEveryCharacterAsQt()
    {
        // One buffer serves all the calls, so text left over from an earlier character would show
        // up as a mismatch.
        QByteArray lowered;
        for (char32_t c = 0; c <= QChar::LastValidCodePoint; ++c) {
            // Surrogates have no UTF-8 form of their own, so toUtf8 could not hand them to the
            // function under test.
            if (QChar::isSurrogate(c))
                continue;
            const QString text = QChar::fromUcs4(c).operator QStringView().toString();
            PgText::toLower(text.toUtf8(), lowered);
            if (lowered != text.toLower().toUtf8())
                QFAIL(qPrintable(QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0'))));
        }
    }

    void searchKeepsTheTextRule_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("value");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        // The typed parameters turn a plain QByteArray or std::nullopt into the optional that the
        // column was declared with; QTest requires the streamed type to match the column's
        // exactly.
        auto add = [](const char *name, std::optional<QByteArray> value, const QString &query, bool matches) {
            QTest::newRow(name) << value << query << matches;
        };
        add("upper-query-lower-value", bytes("database"), QStringLiteral("TAB"), true);
        // The capital letter takes three bytes and its lower case two, so offsets in the lowered
        // text do not line up with those in the value.
        add("capital-sharp-s-lowers-to-sharp-s", bytes("GRO\xE1\xBA\x9E"), QStringLiteral("gro\u00DF"), true);
        add("sharp-s-query-finds-capital", bytes("STRA\xE1\xBA\x9E" "E"), QStringLiteral("\u00DF"), true);
        add("no-full-case-folding", bytes("Stra\xC3\x9F" "e"), QStringLiteral("STRASSE"), false);
        // U+0130 lowers to "i" followed by the combining dot U+0307. The dot stands between "i"
        // and "s", so "istanbul" is not found, while a query that starts with U+0130 lowers the
        // same way and matches.
        add("dotted-capital-i-keeps-its-dot", bytes("\xC4\xB0stanbul"), QStringLiteral("istanbul"), false);
        add("dotted-capital-i-query", bytes("\xC4\xB0stanbul"), QStringLiteral("\u0130S"), true);
        add("after-the-dotted-i", bytes("\xC4\xB0stanbul"), QStringLiteral("STANBUL"), true);
        add("dotless-i-is-not-i", bytes("\xC4\xB1l\xC4\xB1k"), QStringLiteral("ILIK"), false);
        // A capital sigma lowers to U+03C3 even at the end of a word, so the final form U+03C2 is
        // not found in the next row.
        add("capital-sigma-is-sigma", bytes("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), QStringLiteral("\u03BF\u03C3"), true);
        add("no-final-sigma", bytes("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), QStringLiteral("\u03BF\u03C2"), false);
        add("final-sigma-is-not-sigma", bytes("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"), QStringLiteral("\u03A3"), false);
        add("cjk", bytes("\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC"), QStringLiteral("\u30BF\u30EF"), true);
        add("emoji", bytes("I \xE2\x9D\xA4\xEF\xB8\x8F \xF0\x9F\x90\x98s"), QStringLiteral("\U0001F418S"), true);
        add("kelvin-sign-lowers-to-k", bytes("100 \xE2\x84\xAA"), QStringLiteral("0 k"), true);
        add("invalid-byte-is-a-replacement", bytes("caf\xE9"), QStringLiteral("CAF\uFFFD"), true);
        add("invalid-byte-is-not-a-letter", bytes("caf\xE9"), QStringLiteral("caf\u00E9"), false);
        // Converting this query with toUtf8 would turn the lone surrogate into a question mark,
        // and it would then wrongly match "a?b".
        add("lone-surrogate-is-not-a-question-mark", bytes("a?b"), QStringLiteral("a") + QChar(0xD800) + u'b', false);
        // UTF-16 text holds half a pair where UTF-8 cannot: U+C0400 is D8C1 DC00.
        add("lone-surrogate-matches-half-a-pair", bytes("\xF3\x80\x90\x80\xEF\xBF\xBD"), QString(QChar(0xDC00)) + QChar(0xFFFD), true);
        add("null-never-matches", std::nullopt, QStringLiteral("a"), false);
        add("empty-query-matches-null", std::nullopt, QString(), true);
        add("longer-than-the-value", bytes("ab"), QStringLiteral("abcdefg"), false);
    }

    void searchKeepsTheTextRule()
    {
        QFETCH(std::optional<QByteArray>, value);
        QFETCH(QString, query);
        QFETCH(bool, matches);
        QCOMPARE(textRule(value, query), matches); // the rule itself says so
        // The query is given once, to the constructor, and the object is then asked about a value.
        // NULL has to be mapped to empty bytes by the caller.
        const PgText::LowerCaseSearch search(query);
        QCOMPARE(search.matches(value.value_or(QByteArray())), matches);
    }
};

QTEST_GUILESS_MAIN(TestPgText)
#include "test_pg_text.moc"
