#include "value_viewer.h"

#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>

namespace quarrow {

namespace {
// The characters at which the text engine starts a new block, and how many make one break.
int breakLength(const QString &text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c == u'\r')
        return i + 1 < text.size() && text.at(i + 1) == u'\n' ? 2 : 1;
    if (c == u'\n' || c == QChar::ParagraphSeparator || c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1)
        return 1;
    return 0;
}
} // namespace

ValueViewer::ValueViewer(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false);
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
        first.append(QStringView(m_value).mid(m_pieces.back().first, m_pieces.back().second));
        ++m_shownPieces;
    }
    setPlainText(first);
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
    const qsizetype limit = std::min(m_value.size(), start + pieceLength);
    const QChar *data = m_value.constData();
    for (qsizetype i = start; i < limit; ++i) {
        const char16_t c = data[i].unicode();
        // Only these characters can start a block; test the cheap common case first.
        if (c > u'\r' && c != 0x2029 && c != 0xFDD0 && c != 0xFDD1)
            continue;
        if (const int length = breakLength(m_value, i)) {
            m_pieces.emplace_back(start, i - start);
            m_scan = i + length;
            return true;
        }
    }
    m_pieces.emplace_back(start, limit - start);
    m_scan = limit;
    // A value that ends in a break has an empty last line, like the text engine shows it.
    if (limit == m_value.size())
        m_scanned = true;
    return true;
}

void ValueViewer::appendPieces()
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (int n = 0; n < piecesPerTurn && scanPiece(); ++n) {
        cursor.insertBlock();
        cursor.insertText(m_value.mid(m_pieces.back().first, m_pieces.back().second));
        ++m_shownPieces;
    }
    cursor.endEditBlock();
    if (isComplete()) {
        m_filler.stop();
        Q_EMIT completed();
    }
}

qsizetype ValueViewer::valueOffset(int documentPosition) const
{
    const QTextBlock block = document()->findBlock(documentPosition);
    const qsizetype number = block.isValid() ? block.blockNumber() : qsizetype(m_shownPieces) - 1;
    if (number < 0 || size_t(number) >= m_shownPieces)
        return m_value.size();
    return std::min(m_value.size(), m_pieces[number].first + (documentPosition - block.position()));
}

QString ValueViewer::selectedValue() const
{
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return {};
    const qsizetype from = valueOffset(cursor.selectionStart());
    const qsizetype to = valueOffset(cursor.selectionEnd());
    return m_value.mid(from, to - from);
}

QMimeData *ValueViewer::createMimeDataFromSelection() const
{
    auto *data = new QMimeData;
    data->setText(selectedValue());
    return data;
}

} // namespace quarrow
