#include "cell_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include <utility>

namespace quarrow {

CellDelegate::CellDelegate(Content content, QObject *parent) : QStyledItemDelegate(parent), m_content(content) {}

void CellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    // The style option of a plain cell of texts would be the view's with the text added.
    if (m_content == Content::TextsOnly && isPlain(option) && !(option.features & QStyleOptionViewItem::WrapText)) {
        const QString text = index.data(Qt::DisplayRole).toString();
        if (!text.contains(QChar::LineSeparator)) {
            if (!text.isEmpty())
                drawText(painter, option, style, text);
            return;
        }
    }
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    if (cell.text.contains(QChar::LineSeparator) || (cell.features & QStyleOptionViewItem::WrapText)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QString text = std::exchange(cell.text, QString());
    cell.features &= ~QStyleOptionViewItem::HasDisplay;
    if (!isPlain(cell))
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    if (!text.isEmpty())
        drawText(painter, cell, style, text);
}

// Without a selection, focus, hover, background or check mark the style's item panel paints
// nothing, yet asking it cost as much as the text: most cells of a frame are such.
bool CellDelegate::isPlain(const QStyleOptionViewItem &cell)
{
    constexpr QStyle::State marked = QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver;
    constexpr QStyleOptionViewItem::ViewItemFeatures drawn = QStyleOptionViewItem::Alternate
                                                             | QStyleOptionViewItem::HasCheckIndicator
                                                             | QStyleOptionViewItem::HasDecoration;
    return !(cell.state & marked) && !(cell.features & drawn) && cell.backgroundBrush.style() == Qt::NoBrush;
}

QMargins CellDelegate::textMargins(const QStyleOptionViewItem &cell, const QStyle *style) const
{
    if (m_marginsStyle != style || m_marginsDirection != cell.direction || m_marginsFeatures != cell.features) {
        m_textMargins.clear();
        m_marginsStyle = style;
        m_marginsDirection = cell.direction;
        m_marginsFeatures = cell.features;
    }
    const quint64 size = quint64(quint32(cell.rect.width())) << 32 | quint32(cell.rect.height());
    auto found = m_textMargins.constFind(size);
    if (found == m_textMargins.constEnd()) {
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, cell.widget);
        const QRect &rect = cell.rect;
        found = m_textMargins.insert(size, QMargins(text.left() - rect.left(), text.top() - rect.top(),
                                                    rect.right() - text.right(), rect.bottom() - text.bottom()));
    }
    return *found;
}

void CellDelegate::drawText(QPainter *painter, const QStyleOptionViewItem &cell, const QStyle *style, const QString &text) const
{
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, cell.widget) + 1;
    const QRect box = cell.rect.marginsRemoved(textMargins(cell, style)).adjusted(margin, 0, -margin, 0);
    QTextOption layoutOption;
    layoutOption.setWrapMode(QTextOption::ManualWrap);
    layoutOption.setTextDirection(cell.direction);
    layoutOption.setAlignment(QStyle::visualAlignment(cell.direction, cell.displayAlignment));
    QTextLayout layout(text, cell.font);
    int height = layOut(layout, layoutOption, box.width());
    if (layout.lineAt(0).naturalTextWidth() > box.width()) {
        layout.setText(QFontMetrics(cell.font).elidedText(text, cell.textElideMode, box.width()));
        height = layOut(layout, layoutOption, box.width());
    }
    QPalette::ColorGroup group = (cell.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(cell.state & QStyle::State_Active))
        group = QPalette::Inactive;
    const bool selected = cell.state & QStyle::State_Selected;
    qreal top = box.top(); // where the style places a line of this height
    if (cell.displayAlignment & Qt::AlignBottom)
        top = box.bottom() + 1 - height;
    else if (!(cell.displayAlignment & Qt::AlignTop))
        top = box.top() + (box.height() - height) / 2;
    // The view's painter has no clip of its own between cells: setting one and taking it away
    // again costs less than saving and restoring the whole painter for each cell.
    const bool clipped = painter->hasClipping();
    if (clipped)
        painter->save();
    const QPen pen = painter->pen();
    painter->setClipRect(cell.rect);
    painter->setPen(cell.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    layout.draw(painter, QPointF(box.left(), top));
    if (clipped) {
        painter->restore();
    } else {
        painter->setClipping(false);
        painter->setPen(pen);
    }
}

// One line as wide as the box; gives its height.
int CellDelegate::layOut(QTextLayout &layout, const QTextOption &layoutOption, int width)
{
    layout.setTextOption(layoutOption);
    layout.setCacheEnabled(true); // else drawing shapes the text again
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(width);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    return int(line.height());
}

} // namespace quarrow
