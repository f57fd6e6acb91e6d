#include "display_text.h"

#include "utils/pg/pg_text.h"


namespace quarrow {

bool DisplayText::isHidden(char32_t c)
{
    if (c >= 0x20 && c < 0x7F)
        return false;
    if (c < 0xA0) // C0, DEL and C1 controls
        return true;
    if (c == 0x200C || c == 0x200D)
        return false;
    if (QChar::isSurrogate(c) || QChar::isNonCharacter(c))
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

bool DisplayText::isLayout(char32_t c)
{
    return c == u'\t' || c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

QString DisplayText::escape(char32_t c)
{
    return QStringLiteral("<U+%1>").arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
}

void DisplayText::append(QString &out, QStringView text, Layout layout)
{
    qsizetype plain = 0; // start of the run of characters copied as they are
    for (qsizetype i = 0; i < text.size();) {
        // A lone surrogate stands for itself, so that it is escaped like any other hidden one.
        char32_t c = text[i].unicode();
        qsizetype length = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            length = 2;
        }
        if (!isHidden(c)) {
            i += length;
            continue;
        }
        out.append(text.mid(plain, i - plain));
        if (isLayout(c) && layout == Layout::Space)
            out.append(u' ');
        else if (isLayout(c) && layout == Layout::Keep)
            out.append(text[i]);
        else
            out.append(escape(c));
        i += length;
        plain = i;
    }
    out.append(text.mid(plain));
}

QString DisplayText::name(QStringView name)
{
    QString out;
    out.reserve(name.size());
    append(out, name, Layout::Escape);
    return out;
}

QString DisplayText::cell(QByteArrayView utf8)
{
    const QString text = PgText::toString(utf8.first(PgText::prefixLength(utf8, cellLimit)));
    QString out;
    out.reserve(text.size());
    append(out, text, Layout::Space);
    return out;
}

QString DisplayText::message(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype start = 0;;) {
        const qsizetype end = text.indexOf(u'\n', start);
        append(out, text.sliced(start, (end < 0 ? text.size() : end) - start), Layout::Escape);
        if (end < 0)
            break;
        out.append(u'\n');
        start = end + 1;
    }
    return out;
}

QString DisplayText::value(QStringView text)
{
    QString out;
    out.reserve(text.size());
    append(out, text, Layout::Keep);
    return out;
}

} // namespace quarrow
