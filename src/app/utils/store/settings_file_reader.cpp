#include "settings_file_reader.h"

#include <QString>

#include <algorithm>
#include <QStringDecoder>

namespace quarrow {

namespace {

constexpr qsizetype kProblemsKept = 20;

bool isBlank(char ch) { return ch == ' ' || ch == '\t'; }

int hexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

int octValue(char ch) { return ch >= '0' && ch <= '7' ? ch - '0' : -1; }

QByteArrayView trimmedBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// Only what QSettings itself could have written: UTF-8 text without raw control characters
// (it escapes them).
bool isPlainText(QByteArrayView line)
{
    for (const char ch : line) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 && ch != '\t')
            return false;
    }
    return line.isValidUtf8();
}

// How QSettings splits one line: where the first '=' outside quotes is, and where a ';'
// outside quotes starts a comment. A backslash protects the character after it.
struct LineShape {
    qsizetype length = 0;  // up to the comment
    qsizetype equals = -1;
    bool openQuote = false; // a quote that this line never closes
    bool continued = false; // ends in a backslash: QSettings would join the next line
};

LineShape shapeOf(QByteArrayView line)
{
    LineShape shape;
    shape.length = line.size();
    bool inQuotes = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char ch = line.at(i);
        if (ch == '=' && !inQuotes && shape.equals < 0) {
            shape.equals = i;
        } else if (ch == '\\') {
            if (i + 1 == line.size())
                shape.continued = true;
            ++i;
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (ch == ';' && !inQuotes) {
            shape.length = i;
            break;
        }
    }
    shape.openQuote = inQuotes;
    return shape;
}

// Keys: "\" stands for "/", "%XX" and "%UXXXX" for a character.
QString unescapedKey(QByteArrayView key)
{
    const QString decoded = QString::fromUtf8(key);
    QString result;
    result.reserve(decoded.size());
    const qsizetype size = decoded.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar ch = decoded.at(i);
        if (ch == u'\\') {
            result += u'/';
            ++i;
            continue;
        }
        if (ch != u'%' || i == size - 1) {
            result += ch;
            ++i;
            continue;
        }
        qsizetype first = i + 1;
        int digits = 2;
        if (decoded.at(first) == u'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        const ushort code = first + digits <= size ? QStringView(decoded).sliced(first, digits).toUShort(&ok, 16) : 0;
        if (!ok) {
            result += u'%';
            ++i;
            continue;
        }
        result += QChar(code);
        i = first + digits;
    }
    return result;
}

void chopTrailingBlanks(QString &text, qsizetype limit)
{
    qsizetype n = text.size();
    while (n > limit && (text.at(n - 1) == u' ' || text.at(n - 1) == u'\t'))
        --n;
    text.truncate(n);
}

// A value as QSettings unescapes it: quoted parts, backslash escapes, and commas outside
// quotes that make it a list. Gives whether it is a list.
class ValueDecoder {
public:
    explicit ValueDecoder(QByteArrayView raw) : m_raw(raw) {}

    bool decode(QString &text, QStringList &list)
    {
        skipBlanks();
        m_chopLimit = text.size();
        while (m_pos < m_raw.size()) {
            const char ch = m_raw.at(m_pos);
            if (ch == '\\') {
                if (!escape(text))
                    return finish(text, list);
            } else if (ch == '"') {
                ++m_pos;
                m_quoted = true;
                m_inQuotes = !m_inQuotes;
                if (!m_inQuotes)
                    restartAfterBlanks(text);
            } else if (ch == ',' && !m_inQuotes) {
                if (!m_quoted)
                    chopTrailingBlanks(text, m_chopLimit);
                m_isList = true;
                list.append(text);
                text.clear();
                m_quoted = false;
                ++m_pos;
                restartAfterBlanks(text);
            } else {
                qsizetype end = m_pos + 1;
                while (end < m_raw.size() && m_raw.at(end) != '\\' && m_raw.at(end) != '"' && m_raw.at(end) != ',')
                    ++end;
                append(text, m_raw.sliced(m_pos, end - m_pos));
                m_pos = end;
            }
        }
        if (!m_quoted)
            chopTrailingBlanks(text, m_chopLimit);
        return finish(text, list);
    }

private:
    // Most pieces are short ASCII runs between escapes: appended as they are, without a
    // temporary string each. The decoder still sees the first piece, so that it knows a later
    // byte order mark is not the initial one.
    void append(QString &text, QByteArrayView piece)
    {
        const bool ascii = std::all_of(piece.begin(), piece.end(), [](char ch) { return uchar(ch) < 0x80; });
        if (ascii && m_decoding)
            text.append(QLatin1StringView(piece));
        else
            text += m_fromUtf8(piece);
        m_decoding = true;
    }
    void skipBlanks()
    {
        while (m_pos < m_raw.size() && isBlank(m_raw.at(m_pos)))
            ++m_pos;
    }
    void restartAfterBlanks(const QString &text)
    {
        skipBlanks();
        m_chopLimit = text.size();
    }
    bool finish(QString &text, QStringList &list)
    {
        if (m_isList)
            list.append(text);
        return m_isList;
    }
    // After a backslash; false when the value ends inside the escape.
    bool escape(QString &text)
    {
        ++m_pos;
        if (m_pos >= m_raw.size())
            return false;
        const char ch = m_raw.at(m_pos++);
        static constexpr char plain[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                            {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'"', '"'},
                                            {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
        for (const auto &code : plain) {
            if (ch == code[0]) {
                text += QLatin1Char(code[1]);
                m_chopLimit = text.size();
                return true;
            }
        }
        if (ch == 'x') {
            if (m_pos >= m_raw.size())
                return false;
            if (hexValue(m_raw.at(m_pos)) >= 0)
                return number(text, 4, hexValue);
        } else if (octValue(ch) >= 0) {
            --m_pos;
            return number(text, 3, octValue);
        }
        // Any other escaped character is dropped.
        m_chopLimit = text.size();
        return true;
    }
    // A run of digits; the code wraps at 16 bits as QSettings' does.
    bool number(QString &text, int bitsPerDigit, int (*digit)(char))
    {
        char16_t code = 0;
        while (m_pos < m_raw.size() && digit(m_raw.at(m_pos)) >= 0) {
            code = static_cast<char16_t>((code << bitsPerDigit) + digit(m_raw.at(m_pos)));
            ++m_pos;
        }
        text += QChar(code);
        m_chopLimit = text.size();
        return m_pos < m_raw.size();
    }

    QByteArrayView m_raw;
    // One decoder for the whole value, as QSettings has: only a byte order mark at the very
    // start of the value is dropped, not one at the start of each piece.
    QStringDecoder m_fromUtf8{QStringDecoder::Utf8};
    bool m_decoding = false;
    qsizetype m_pos = 0;
    qsizetype m_chopLimit = 0;
    bool m_inQuotes = false;
    bool m_quoted = false;
    bool m_isList = false;
};

// The decoded text of a value in the form QSettings gives it back, or nothing when it is in
// a form the store never writes. "@@" escapes a text that begins with "@"; "@Invalid()" is
// how QSettings writes the empty list; every other "@" form is typed data.
std::optional<QString> plainText(const QString &text)
{
    if (!text.startsWith(u'@'))
        return text;
    if (text.startsWith(QLatin1String("@@")))
        return text.mid(1);
    return std::nullopt;
}

std::optional<QVariant> decodedValue(QByteArrayView raw)
{
    QString text;
    QStringList list;
    if (!ValueDecoder(raw).decode(text, list)) {
        if (text == QLatin1String("@Invalid()"))
            return QVariant();
        const auto plain = plainText(text);
        return plain ? std::optional<QVariant>(*plain) : std::nullopt;
    }
    for (QString &element : list) {
        const auto plain = plainText(element);
        if (!plain)
            return std::nullopt;
        element = *plain;
    }
    return QVariant(list);
}

class Reader {
public:
    SettingsFileContent run(QByteArrayView data)
    {
        // QSettings never writes a byte order mark, and how it reads one depends on its
        // version (Qt 6.4 refuses one before a section header or a blank line).
        if (data.startsWith("\xef\xbb\xbf")) {
            data = data.sliced(3);
            m_lineNumber = 1;
            problem("a byte order mark");
            m_lineNumber = 0;
        }
        qsizetype pos = 0;
        while (pos < data.size()) {
            qsizetype end = pos;
            while (end < data.size() && data.at(end) != '\n' && data.at(end) != '\r')
                ++end;
            ++m_lineNumber;
            line(data.sliced(pos, end - pos));
            pos = end;
            if (pos < data.size() && data.at(pos) == '\r')
                ++pos;
            if (pos < data.size() && data.at(pos) == '\n')
                ++pos;
        }
        return std::move(m_content);
    }

private:
    void problem(const char *what)
    {
        if (m_content.problemCount++ < kProblemsKept)
            m_content.problems.append(QStringLiteral("line %1: %2").arg(m_lineNumber).arg(QLatin1String(what)));
    }

    void line(QByteArrayView raw)
    {
        while (!raw.isEmpty() && isBlank(raw.front()))
            raw = raw.sliced(1);
        if (raw.isEmpty() || raw.front() == ';')
            return;
        if (!isPlainText(raw))
            return problem("not text");
        const LineShape shape = shapeOf(raw);
        if (shape.openQuote)
            problem("unterminated quote");
        if (shape.continued)
            problem("ends in a backslash");
        const QByteArrayView logical = raw.first(shape.length);
        if (logical.front() == '[')
            return section(logical);
        if (shape.equals < 0)
            return problem("neither a section nor a key");
        const QByteArrayView key = trimmedBlanks(logical.first(shape.equals));
        if (key.isEmpty())
            return problem("empty key");
        const std::optional<QVariant> value = decodedValue(logical.sliced(shape.equals + 1));
        if (!value)
            return problem("a kind of value this system never writes");
        const QString fullKey = m_section + unescapedKey(key);
        if (m_content.values.contains(fullKey))
            problem("a key given twice");
        m_content.values.insert(fullKey, *value);
    }

    // A broken header keeps the section it would have ended, so that the keys after it stay
    // where they were.
    void section(QByteArrayView logical)
    {
        const qsizetype close = logical.indexOf(']');
        if (close < 0)
            return problem("section header without ]");
        if (!trimmedBlanks(logical.sliced(close + 1)).isEmpty())
            problem("text after a section header");
        const QByteArrayView name = trimmedBlanks(logical.sliced(1, close - 1));
        if (name.compare("general", Qt::CaseInsensitive) == 0)
            m_section.clear();
        else if (name.compare("%general", Qt::CaseInsensitive) == 0)
            m_section = QString::fromLatin1(name.sliced(1)) + u'/';
        else
            m_section = unescapedKey(name) + u'/';
    }

    SettingsFileContent m_content;
    QString m_section;
    qsizetype m_lineNumber = 0;
};

} // namespace

SettingsFileContent SettingsFileReader::read(QByteArrayView data) { return Reader().run(data); }

} // namespace quarrow
