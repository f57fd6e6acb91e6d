// How names and values are drawn: hidden and bidirectional characters as visible escapes,
// a cell's one-line cut, the value dialog's kept layout.

#include "utils/display_text.h"

#include <QTest>

using namespace quarrow;

namespace {

// Builds a string from code points, so the rows can spell characters that are invisible or awkward
// in a literal. One above U+FFFF adds two UTF-16 units.
QString chars(std::initializer_list<char32_t> codes)
{
    QString out;
    for (char32_t c : codes)
        out += QChar::fromUcs4(c).operator QStringView(); // fromUcs4 on a string would drop a leading U+FEFF
    return out;
}

} // namespace

class TestDisplayText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void namesShowHiddenCharactersAsEscapes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("right-to-left-override") << QStringLiteral("rtl\u202Egnp.exe") << QStringLiteral("rtl<U+202E>gnp.exe");
        const char32_t bidi[] = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069, 0x200E, 0x200F, 0x061C};
        for (char32_t c : bidi) {
            const QByteArray row = QStringLiteral("bidi-%1").arg(uint(c), 4, 16, QLatin1Char('0')).toLatin1();
            // Escapes use upper case and at least four digits: 0x61C becomes "61C", then "061C",
            // and the row expects a<U+061C>b.
            const QString hex = QString::number(uint(c), 16).toUpper().rightJustified(4, u'0');
            QTest::newRow(row.constData()) << u'a' + chars({c}) + u'b' << QStringLiteral("a<U+%1>b").arg(hex);
        }
        QTest::newRow("nul") << chars({'a', 0, 'b'}) << QStringLiteral("a<U+0000>b");
        // Only the escape character is replaced; the printable rest of the terminal sequence stays
        // as typed.
        QTest::newRow("escape-control") << chars({0x1B, '[', '2', 'J'}) << QStringLiteral("<U+001B>[2J");
        QTest::newRow("tab-and-newline-in-a-name") << QStringLiteral("a\tb\nc") << QStringLiteral("a<U+0009>b<U+000A>c");
        QTest::newRow("delete-and-c1") << chars({0x7F, 0x85, 0x9B}) << QStringLiteral("<U+007F><U+0085><U+009B>");
        QTest::newRow("zero-width-space") << chars({'a', 0x200B, 'b'}) << QStringLiteral("a<U+200B>b");
        QTest::newRow("byte-order-mark") << chars({0xFEFF, 'x'}) << QStringLiteral("<U+FEFF>x");
        QTest::newRow("soft-hyphen") << chars({'a', 0xAD, 'b'}) << QStringLiteral("a<U+00AD>b");
        QTest::newRow("line-and-paragraph-separator") << chars({'a', 0x2028, 'b', 0x2029}) << QStringLiteral("a<U+2028>b<U+2029>");
        // Stored as the surrogate pair DB40 DC41, yet expected as one escape with five digits: the
        // text has to be walked by code point, not by UTF-16 unit.
        QTest::newRow("tag-character-outside-the-bmp") << chars({'a', 0xE0041, 'b'}) << QStringLiteral("a<U+E0041>b");
        QTest::newRow("noncharacter") << chars({0xFDD0, 0xFFFF}) << QStringLiteral("<U+FDD0><U+FFFF>");
        QTest::newRow("lone-surrogate") << QString(QChar(0xD800)) + u'x' << QStringLiteral("<U+D800>x");
        // What scripts need stays as it is.
        QTest::newRow("emoji-with-joiners") << chars({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}) << chars({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467});
        // U+200C is as invisible as the escaped U+200B but is kept, like U+200D in the emoji
        // above. A rule that escaped every zero-width character would damage Persian spelling and
        // joined emoji.
        QTest::newRow("persian-non-joiner") << chars({0x645, 0x6CC, 0x200C, 0x62E}) << chars({0x645, 0x6CC, 0x200C, 0x62E});
        QTest::newRow("hebrew") << QStringLiteral("public.\u05E9\u05DC\u05D5\u05DD") << QStringLiteral("public.\u05E9\u05DC\u05D5\u05DD");
        QTest::newRow("cjk-and-accents") << QStringLiteral("public.\u00DCn\u00EFc\u00F6d\u00E9 \u8868") << QStringLiteral("public.\u00DCn\u00EFc\u00F6d\u00E9 \u8868");
        QTest::newRow("combining-mark") << QStringLiteral("e\u0301") << QStringLiteral("e\u0301");
        QTest::newRow("replacement-character") << QStringLiteral("caf\uFFFD") << QStringLiteral("caf\uFFFD");
    }

    void namesShowHiddenCharactersAsEscapes()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(DisplayText::name(name), shown);
    }

    void everyBidirectionalControlIsEscaped()
    {
        // By the characters' own bidirectional class, not by a list of ours.
        const QList<QChar::Direction> controls{QChar::DirLRE, QChar::DirRLE, QChar::DirLRO, QChar::DirRLO, QChar::DirPDF,
                                               QChar::DirLRI, QChar::DirRLI, QChar::DirFSI, QChar::DirPDI};
        int seen = 0;
        // Walks the entire code space, so a control that the rows above had forgotten would still
        // be found.
        for (char32_t c = 0; c <= QChar::LastValidCodePoint; ++c) {
            if (!controls.contains(QChar::direction(c)))
                continue;
            ++seen;
            QCOMPARE(DisplayText::name(chars({c})), DisplayText::escape(c));
        }
        // Without the count, a loop that matched nothing would pass. Nine classes are listed, and
        // one character carries each.
        QCOMPARE(seen, 9);
        for (char32_t mark : {0x200E, 0x200F, 0x061C}) // the marks are strong or Arabic letters by class
            QCOMPARE(DisplayText::name(chars({mark})), DisplayText::escape(mark));
    }

    void cellShowsTheStartOnOneLine_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<QString>("shown");
        QTest::newRow("null-or-empty") << QByteArray() << QString();
        // Each break character becomes its own space: \r\n gives two, the tab one, and U+2028 and
        // U+2029, three bytes each in UTF-8, one each. The last leaves a trailing space.
        QTest::newRow("breaks-and-tabs-as-spaces") << QByteArray("line one\r\nline\ttwo\xE2\x80\xA8three\xE2\x80\xA9")
                                                   << QStringLiteral("line one  line two three ");
        QTest::newRow("override-escaped") << QByteArray("val\xE2\x80\xAEue") << QStringLiteral("val<U+202E>ue");
        // The literal is split because a hex escape takes in as many hex digits as follow, and "b"
        // is one.
        QTest::newRow("other-controls-escaped") << QByteArray("a\x01\x7F" "b", 4) << QStringLiteral("a<U+0001><U+007F>b");
        QTest::newRow("invalid-bytes-as-replacements") << QByteArray("caf\xE9!") << QStringLiteral("caf\uFFFD!");
        // Decoders commonly drop a leading byte order mark; here it has to survive decoding to be
        // shown.
        QTest::newRow("leading-byte-order-mark") << QByteArray("\xEF\xBB\xBFx") << QStringLiteral("<U+FEFF>x");
        const QByteArray longAscii(1000, 'x');
        // The cut text is exactly the limit long, with no ellipsis or other mark added.
        QTest::newRow("cut-at-the-limit") << longAscii << QString(DisplayText::cellLimit, u'x');
        // The limit counts UTF-16 units, of which this emoji needs two. After limit - 1 letters
        // one unit is left, so the emoji is dropped whole rather than split into half a surrogate
        // pair.
        const QByteArray emojiAtCut = QByteArray(DisplayText::cellLimit - 1, 'a') + "\xF0\x9F\x90\x98" + "zzz";
        QTest::newRow("character-across-the-cut-left-out") << emojiAtCut << QString(DisplayText::cellLimit - 1, u'a');
        // One letter fewer leaves two units: the emoji just fits, the result is exactly the limit
        // long, and the "zzz" falls away.
        const QByteArray emojiBeforeCut = QByteArray(DisplayText::cellLimit - 2, 'a') + "\xF0\x9F\x90\x98" + "zzz";
        QTest::newRow("character-before-the-cut-kept") << emojiBeforeCut
                                                       << QString(DisplayText::cellLimit - 2, u'a') + QStringLiteral("\U0001F418");
    }

    void cellShowsTheStartOnOneLine()
    {
        QFETCH(QByteArray, utf8);
        QFETCH(QString, shown);
        QCOMPARE(DisplayText::cell(utf8), shown);
    }

    // The same U+2028 is treated in three ways: name() escapes it, cell() turns it into a space,
    // and value() keeps it as a line break.
    void valueKeepsItsLayout()
    {
        // Breaks and tabs lay the dialog out; everything else hidden is escaped there too.
        QCOMPARE(DisplayText::value(QStringLiteral("a\tb\nc\r\nd\u2028e\u2029f\u202Eg\x0Bh")),
                 QStringLiteral("a\tb\nc\r\nd\u2028e\u2029f<U+202E>g<U+000B>h"));
    }
};

// These functions work on strings alone, so the test runs without a GUI application or a display.
QTEST_GUILESS_MAIN(TestDisplayText)
#include "test_display_text.moc"
