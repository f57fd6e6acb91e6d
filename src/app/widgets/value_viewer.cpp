#include "value_viewer.h"

#include "utils/display_text.h"

#include <QFontMetrics>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace quarrow {

namespace {

// The character at `i` (a lone surrogate stands for itself) and its length in the text.
std::pair<char32_t, int> characterAt(const QString &text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return {QChar::surrogateToUcs4(c, text.at(i + 1)), 2};
    return {c.unicode(), 1};
}

// How many characters at `i` make one line break in the document (0: none).
int breakLength(const QString &text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c == u'\r')
        return i + 1 < text.size() && text.at(i + 1) == u'\n' ? 2 : 1;
    return c == u'\n' || c == QChar::ParagraphSeparator ? 1 : 0;
}

// How long the document shows a character of `length` units: as itself, or as its escape.
qsizetype shownLength(char32_t c, int length)
{
    if (!DisplayText::isHidden(c) || DisplayText::isLayout(c))
        return length;
    return DisplayText::escape(c).size();
}

} // namespace

ValueViewer::ValueViewer(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false);
    // Every line is read to its end inside the width shown: a long line wraps, anywhere if
    // it has no blank, and a long value scrolls down instead of sideways.
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_filler.setInterval(0);
    QObject::connect(&m_filler, &QTimer::timeout, this, &ValueViewer::appendPieces);
}

void ValueViewer::setValue(const QString &value)
{
    m_filler.stop();
    m_value = value;
    m_pieces.clear();
    m_shownPieces = 0;
    m_scan = 0;
    m_scanned = false;

    // The first screenfuls at once; the rest follows while the loop keeps running.
    QString first;
    while (m_pieces.size() < size_t(piecesPerTurn) && scanPiece()) {
        if (m_shownPieces > 0)
            first.append(u'\n');
        first.append(pieceText(m_pieces.size() - 1));
        ++m_shownPieces;
    }
    setPlainText(first);
    measureIdealSize();
    if (!m_scanned)
        m_filler.start();
    else
        Q_EMIT completed();
}

bool ValueViewer::scanPiece()
{
    if (m_scanned)
        return false;
    const qsizetype start = m_scan;
    qsizetype shown = 0;
    qsizetype i = start;
    while (i < m_value.size()) {
        // Only these characters can start a block; test the cheap common case first.
        const char16_t unit = m_value.at(i).unicode();
        if (unit <= u'\r' || unit == 0x2029) {
            if (const int length = breakLength(m_value, i)) {
                m_pieces.emplace_back(start, i - start);
                m_scan = i + length;
                return true;
            }
        }
        const auto [c, length] = characterAt(m_value, i);
        shown += shownLength(c, length);
        i += length;
        if (shown >= pieceLength)
            break;
    }
    m_pieces.emplace_back(start, i - start);
    m_scan = i;
    // A value that ends in a break has an empty last line, like the text engine shows it.
    if (i == m_value.size())
        m_scanned = true;
    return true;
}

void ValueViewer::measureIdealSize()
{
    // The first lines are enough to tell a short value from a wide one; a line's first few
    // hundred characters are wider than any window.
    constexpr qsizetype measured = 400;
    const QFontMetrics metrics(font());
    m_idealTextWidth = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        m_idealTextWidth = std::max(m_idealTextWidth, metrics.horizontalAdvance(block.text().left(measured)));
    m_idealLines = document()->blockCount();
    updateGeometry();
}

QSize ValueViewer::sizeHint() const
{
    constexpr int mostLines = 20;
    const QFontMetrics metrics(font());
    const int chrome = 2 * frameWidth() + 2 * int(document()->documentMargin());
    const int width = m_idealTextWidth + chrome + verticalScrollBar()->sizeHint().width() + metrics.averageCharWidth();
    const int lines = std::clamp(m_idealLines, 3, mostLines);
    return {std::max(width, minimumSizeHint().width()), lines * metrics.lineSpacing() + chrome};
}

QSize ValueViewer::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    const int chrome = 2 * frameWidth() + 2 * int(document()->documentMargin());
    return {8 * metrics.averageCharWidth() + chrome + verticalScrollBar()->sizeHint().width(),
            2 * metrics.lineSpacing() + chrome};
}

QString ValueViewer::pieceText(size_t piece) const
{
    return DisplayText::value(QStringView(m_value).mid(m_pieces[piece].first, m_pieces[piece].second));
}

void ValueViewer::appendPieces()
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (int n = 0; n < piecesPerTurn && scanPiece(); ++n) {
        cursor.insertBlock();
        cursor.insertText(pieceText(m_pieces.size() - 1));
        ++m_shownPieces;
    }
    cursor.endEditBlock();
    if (isComplete()) {
        m_filler.stop();
        Q_EMIT completed();
    }
}

qsizetype ValueViewer::valueOffset(int documentPosition, bool after) const
{
    const QTextBlock block = document()->findBlock(documentPosition);
    const qsizetype number = block.isValid() ? block.blockNumber() : qsizetype(m_shownPieces) - 1;
    if (number < 0 || size_t(number) >= m_shownPieces)
        return m_value.size();
    const auto [start, length] = m_pieces[number];
    const qsizetype target = documentPosition - block.position();
    qsizetype shown = 0;
    for (qsizetype i = start; i < start + length;) {
        const auto [c, units] = characterAt(m_value, i);
        const qsizetype width = shownLength(c, units);
        if (target < shown + width)
            return target == shown || !after ? i : i + units;
        shown += width;
        i += units;
    }
    return std::min(m_value.size(), start + length);
}

QString ValueViewer::selectedValue() const
{
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return {};
    const qsizetype from = valueOffset(cursor.selectionStart(), false);
    const qsizetype to = valueOffset(cursor.selectionEnd(), true);
    return m_value.mid(from, to - from);
}

QMimeData *ValueViewer::createMimeDataFromSelection() const
{
    auto *data = new QMimeData;
    data->setText(selectedValue());
    return data;
}

} // namespace quarrow
