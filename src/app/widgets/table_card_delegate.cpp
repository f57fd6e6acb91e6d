/*
 * Paints list items as cards and turns clicks and key presses on them into two signals. The
 * delegate computes the card and its leading area from the item's rectangle with the same static
 * functions for painting and for hit testing, so what is drawn and what is clicked stay aligned.
 * The view emits the delegate's own signals for the keyboard, so one connection to the delegate
 * serves both mouse and keys.
 */
#include "table_card_delegate.h"

#include "styles.h"
#include "widgets/icons.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

namespace quarrow {

namespace {
constexpr int kIconSize = 24;
constexpr int kHorizontalMargin = 8;

bool isDarkPalette(const QPalette &palette) { return palette.color(QPalette::Window).lightness() < 128; }
} // namespace

TableCardDelegate::TableCardDelegate(Icon leadingGlyph, Leading leading, int markRole, QColor markColor,
                                     QObject *parent)
    : QStyledItemDelegate(parent),
      m_leadingGlyph(leadingGlyph.glyph()),
      m_chevron(Icons::glyph("chevron_right")),
      m_leadingIsButton(leading == LeadingButton),
      m_markRole(markRole),
      m_markColor(markColor)
{
}

// Takes 8 pixels off each side and half the spacing off top and bottom, so neighbouring cards end
// up `spacing` apart. An item of 200 by 60 at the origin gives a card of 184 by 56 at (8, 2).
QRect TableCardDelegate::cardRect(const QRect &itemRect)
{
    return itemRect.adjusted(kHorizontalMargin, spacing / 2, -kHorizontalMargin, -spacing / 2);
}

// A 40 by 40 square, larger than the 24 pixel glyph centred in it, so that it is easier to hit.
// For the card at (8, 2) above it starts at (12, 9).
QRect TableCardDelegate::leadingRect(const QRect &itemRect)
{
    const QRect card = cardRect(itemRect);
    return {card.left() + 4, card.center().y() - 20, 40, 40};
}

// The same for every item, which the view's setUniformItemSizes(true) relies on: a height that
// varied by item would break its layout.
QSize TableCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {200, cardHeight + spacing};
}

void TableCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The view paints its items with one painter, so the font, pen and render hint set here must
    // not leak into the next item.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = option.palette;
    const bool dark = isDarkPalette(pal);
    const QRect card = cardRect(option.rect);

    QColor fill(dark ? Styles::darkCard : Styles::lightSurface);
    if (option.state & QStyle::State_MouseOver)
        fill = dark ? fill.lighter(140) : fill.darker(104);
    QPainterPath path;
    // The half pixel inset puts the 1 pixel outline's centre line in the middle of a pixel, which
    // keeps its straight edges sharp.
    path.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter->fillPath(path, fill);
    // The ring shows only while the window is active as well.
    const bool focused = (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active);
    if (focused) {
        // Blue in both appearances; a grey of the dark palette would vanish on the dark card.
        QPainterPath ring;
        // Inset by 1 because half of the 2 pixel pen falls outside the path: the ring then stays
        // within the card.
        ring.addRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), 7.5, 7.5);
        painter->setPen(QPen(QColor(Styles::accent), 2));
        painter->drawPath(ring);
    } else {
        painter->setPen(QPen(QColor(dark ? Styles::darkCardLine : Styles::grey300), 1));
        painter->drawPath(path);
    }

    const QColor iconColor = pal.color(QPalette::Text);
    const QRect leading = leadingRect(option.rect);
    // A negative role means that no item is ever marked, and the model is not asked.
    const bool marked = m_markRole >= 0 && index.data(m_markRole).toBool();
    painter->setFont(Icons::font(kIconSize));
    painter->setPen(marked ? m_markColor : iconColor);
    painter->drawText(leading, Qt::AlignCenter, m_leadingGlyph);

    const QRect chevron(card.right() - 8 - kIconSize, card.center().y() - kIconSize / 2, kIconSize, kIconSize);
    painter->setPen(iconColor);
    painter->drawText(chevron, Qt::AlignCenter, m_chevron);

    QFont titleFont = option.font;
    titleFont.setPixelSize(16);
    painter->setFont(titleFont);
    painter->setPen(pal.color(QPalette::Text));
    // The title gets what lies between the leading area and the chevron, less a gap of 12 and one
    // of 8. It is cut with the metrics of the font it is drawn in; those of option.font would give
    // a wrong length.
    const QRect titleRect(leading.right() + 12, card.top(), chevron.left() - 8 - (leading.right() + 12), card.height());
    const QString title = index.data(Qt::DisplayRole).toString();
    painter->drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft,
                      QFontMetrics(titleFont).elidedText(title, Qt::ElideRight, titleRect.width()));
    painter->restore();
}

// Acts on the release of the left button inside the card; the margins between cards do nothing.
// Returning true tells the view that the event was used.
bool TableCardDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                    const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton || !cardRect(option.rect).contains(mouse->position().toPoint()))
        return false;
    if (m_leadingIsButton && leadingRect(option.rect).contains(mouse->position().toPoint()))
        Q_EMIT leadingClicked(index);
    else
        Q_EMIT cardClicked(index);
    return true;
}

CardListView::CardListView(TableCardDelegate *delegate, QWidget *parent) : QListView(parent), m_delegate(delegate)
{
    // setItemDelegate() does not take ownership, so the view becomes the parent and deletes the
    // delegate with itself. The delegate must not be null and serves this view alone.
    delegate->setParent(this);
    setItemDelegate(delegate);
    setUniformItemSizes(true);
    // A hundred thousand cards are laid out a few thousand at a time, between which the
    // window answers.
    setLayoutMode(QListView::Batched);
    setBatchSize(5000);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    // This stops editors from opening only; mouse events still reach the delegate's editorEvent().
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    // Mouse tracking and the viewport's hover attribute let a card repaint as the pointer crosses
    // it, without a button held.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
}

// With no current card, or with Space when the leading icon is no button, the key goes on to
// QListView.
void CardListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    if (current.isValid() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        Q_EMIT m_delegate->cardClicked(current);
        event->accept();
        return;
    }
    if (current.isValid() && m_delegate->leadingIsButton() && event->key() == Qt::Key_Space) {
        Q_EMIT m_delegate->leadingClicked(current);
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void CardListView::focusInEvent(QFocusEvent *event)
{
    // Arriving by keyboard: start at the first card in view. A click sets its own card, and
    // moving the current card here would scroll the list away under the pointer.
    if (event->reason() != Qt::MouseFocusReason && !currentIndex().isValid()) {
        // The probe is half way across the viewport and 4 pixels down, just past the margin above
        // a card when the list is at its top. An empty list gives an invalid index and nothing is
        // set.
        const QModelIndex first = indexAt(QPoint(viewport()->width() / 2, TableCardDelegate::spacing));
        if (first.isValid())
            selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    }
    QListView::focusInEvent(event);
}

} // namespace quarrow
