#include "value_viewer.h"

#include <QMimeData>
#include <QTextBlock>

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
}

void ValueViewer::setValue(const QString &value)
{
    m_value = value;
    m_blockStarts.clear();
    QString shown;
    shown.reserve(value.size() + value.size() / pieceLength + 1);
    qsizetype start = 0;
    qsizetype i = 0;
    m_blockStarts.push_back(0);
    while (i < value.size()) {
        if (const int length = breakLength(value, i)) {
            shown.append(QStringView(value).mid(start, i - start));
            shown.append(u'\n');
            i += length;
            start = i;
            m_blockStarts.push_back(start);
        } else if (i - start == pieceLength) {
            shown.append(QStringView(value).mid(start, i - start));
            shown.append(u'\n');
            start = i;
            m_blockStarts.push_back(start);
        } else {
            ++i;
        }
    }
    shown.append(QStringView(value).mid(start));
    setPlainText(shown);
}

qsizetype ValueViewer::valueOffset(int documentPosition) const
{
    const QTextBlock block = document()->findBlock(documentPosition);
    const int number = block.isValid() ? block.blockNumber() : int(m_blockStarts.size()) - 1;
    if (number < 0 || size_t(number) >= m_blockStarts.size())
        return m_value.size();
    return std::min(m_value.size(), m_blockStarts[number] + (documentPosition - block.position()));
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
