#include "cell_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include <utility>

namespace quarrow {

void CellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    if (cell.text.contains(QChar::LineSeparator) || (cell.features & QStyleOptionViewItem::WrapText)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QString text = std::exchange(cell.text, QString());
    cell.features &= ~QStyleOptionViewItem::HasDisplay;
    const QWidget *widget = cell.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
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

void CellDelegate::drawText(QPainter *painter, const QStyleOptionViewItem &cell, const QStyle *style, const QString &text)
{
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, cell.widget) + 1;
    const QRect box = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, cell.widget).adjusted(margin, 0, -margin, 0);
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
    painter->save();
    painter->setClipRect(cell.rect);
    painter->setPen(cell.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    qreal top = box.top(); // where the style places a line of this height
    if (cell.displayAlignment & Qt::AlignBottom)
        top = box.bottom() + 1 - height;
    else if (!(cell.displayAlignment & Qt::AlignTop))
        top = box.top() + (box.height() - height) / 2;
    layout.draw(painter, QPointF(box.left(), top));
    painter->restore();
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
