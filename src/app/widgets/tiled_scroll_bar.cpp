/*
 * Paints the idle bar in horizontal strips, each drawn by the style into an image and then copied
 * to the widget. The style draws the whole bar for each strip, and a shift and a clip keep only
 * the rows that belong there. m_pressed, kept by the mouse handlers, helps decide when QScrollBar
 * paints instead.
 */
#include "tiled_scroll_bar.h"

#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace quarrow {

TiledScrollBar::TiledScrollBar(Qt::Orientation orientation, QWidget *parent) : QScrollBar(orientation, parent) {}

void TiledScrollBar::paintEvent(QPaintEvent *event)
{
    const qreal ratio = devicePixelRatioF();
    if (m_pressed || underMouse() || ratio != std::floor(ratio)) {
        QScrollBar::paintEvent(event);
        return;
    }
    // The option QScrollBar draws with when nothing of it is hovered or pressed.
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    QPainter painter(this);
    // Tile rows are device pixels, step is in widget units: a ratio of 2 gives 45, which is 90
    // pixels again.
    const int step = std::max(1, int(tileRows / ratio));
    if (height() <= step) {
        painter.setClipRect(rect());
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        return;
    }
    QImage tile;
    for (int top = 0; top < height(); top += step) {
        const QRect piece(0, top, width(), std::min(step, height() - top));
        if (!event->region().intersects(piece))
            continue;
        // The image is reused from strip to strip; at ratio 1 a bar 200 high has strips of 90, 90
        // and 20, and only the first and last allocate one.
        if (tile.size() != piece.size() * ratio) {
            tile = QImage(piece.size() * ratio, QImage::Format_ARGB32_Premultiplied);
            tile.setDevicePixelRatio(ratio);
        }
        // Clears what the strip before left in the image.
        tile.fill(Qt::transparent);
        QPainter onTile(&tile);
        // As a painter on the widget starts.
        onTile.setPen(QPen(palette().brush(foregroundRole()), 1));
        onTile.setBackground(palette().brush(backgroundRole()));
        onTile.setFont(font());
        onTile.setLayoutDirection(layoutDirection());
        // Must come before the clip, which is given in the bar's coordinates: row `top` of the bar
        // lands on row 0 of the image.
        onTile.translate(0, -top);
        onTile.setClipRect(piece);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &onTile, this);
        onTile.end();
        painter.drawImage(piece.topLeft(), tile);
    }
}

void TiledScrollBar::mousePressEvent(QMouseEvent *event)
{
    // Set first, so a repaint during the base class's handling already takes its path.
    m_pressed = true;
    QScrollBar::mousePressEvent(event);
}

void TiledScrollBar::mouseReleaseEvent(QMouseEvent *event)
{
    QScrollBar::mouseReleaseEvent(event);
    // buttons() no longer holds the one just released, so the bar counts as pressed until the last
    // button is up.
    m_pressed = event->buttons() != Qt::NoButton;
}

} // namespace quarrow
