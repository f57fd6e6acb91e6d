/*
 * Paints a decoration behind a widget's children and keeps the contents margins in step with it. A
 * decoration given by a source is asked for again when the palette, the style or the parent
 * changes, and margins and painting follow only if it differs.
 */
#include "decorated_box.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace quarrow {

DecoratedBox::DecoratedBox(const BoxDecoration &decoration, QWidget *parent)
    : QWidget(parent), m_decoration(decoration)
{
    updateMargins();
}

void DecoratedBox::setDecorationSource(std::function<BoxDecoration()> source)
{
    m_source = std::move(source);
    refreshFromSource();
}

void DecoratedBox::setPadding(const QMargins &padding)
{
    m_padding = padding;
    updateMargins();
}

QRectF DecoratedBox::boxRect() const
{
    const QMarginsF out = m_decoration.outsets();
    // Rounded up just as in updateMargins(), so that children sit exactly the padding inside the
    // box. With a left outset of 6.5 and a padding of 4, the box starts at 7 and the children at
    // 11.
    return QRectF(rect()).marginsRemoved(
        QMarginsF(std::ceil(out.left()), std::ceil(out.top()), std::ceil(out.right()), std::ceil(out.bottom())));
}

void DecoratedBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    m_decoration.paint(painter, boxRect());
}

void DecoratedBox::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshFromSource();
    QWidget::changeEvent(event);
}

bool DecoratedBox::event(QEvent *event)
{
    // The theme in force is found through the parents, so a move into another tree counts too.
    if (event->type() == QEvent::ParentChange)
        refreshFromSource();
    return QWidget::event(event);
}

void DecoratedBox::updateMargins()
{
    const QMarginsF out = m_decoration.outsets();
    setContentsMargins(int(std::ceil(out.left())) + m_padding.left(), int(std::ceil(out.top())) + m_padding.top(),
                       int(std::ceil(out.right())) + m_padding.right(),
                       int(std::ceil(out.bottom())) + m_padding.bottom());
}

void DecoratedBox::refreshFromSource()
{
    // Without a source, the decoration given to the constructor stays.
    if (!m_source)
        return;
    const BoxDecoration next = m_source();
    if (next == m_decoration)
        return;
    m_decoration = next;
    updateMargins();
    update();
}

} // namespace quarrow
