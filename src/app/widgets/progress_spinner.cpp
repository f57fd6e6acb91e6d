/*
 * Draws a three-quarter arc that a timer turns while the widget is shown; showEvent() and
 * hideEvent() start and stop that timer.
 */
#include "progress_spinner.h"

#include <QPainter>

namespace quarrow {

ProgressSpinner::ProgressSpinner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ProgressSpinner"));
    setAccessibleName(tr("Loading"));
    setFixedSize(sizeHint());
    m_timer.setInterval(16);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        // 8 degrees a tick makes a full turn in 45 ticks, about 0.72 s at 16 ms each.
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

void ProgressSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), 4, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const QRectF r = QRectF(rect()).adjusted(4, 4, -4, -4);
    // drawArc() takes sixteenths of a degree, counted anticlockwise, so the negated angle turns
    // the arc clockwise.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

void ProgressSpinner::showEvent(QShowEvent *event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void ProgressSpinner::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

} // namespace quarrow
