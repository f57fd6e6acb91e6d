#include "background_wallpaper.h"

#include <QPaintEvent>
#include <QPainter>

namespace quarrow {

PatternPainter::~PatternPainter() = default;

BackgroundWallpaper::BackgroundWallpaper(std::unique_ptr<PatternPainter> painter, QWidget *parent)
    : QWidget(parent), m_painter(std::move(painter))
{
    // Fixed key: a rebuilt screen finds and reuses the painted area.
    setObjectName(QStringLiteral("custom-paint"));
    // The layer covers every pixel, so Qt need not paint what lies below first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

BackgroundWallpaper::~BackgroundWallpaper() = default;

void BackgroundWallpaper::setPainter(std::unique_ptr<PatternPainter> painter)
{
    if (!painter)
        return;
    m_painter = std::move(painter);
    m_layer = QPixmap();
    update();
}

void BackgroundWallpaper::resizeEvent(QResizeEvent *event)
{
    // Drawn again lazily, on the next paint, with a new pattern.
    m_layer = QPixmap();
    QWidget::resizeEvent(event);
}

void BackgroundWallpaper::rebuildLayer()
{
    const qreal dpr = devicePixelRatioF();
    QPixmap layer(size() * dpr);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter painter(&layer);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setClipRect(rect());
        if (m_painter)
            m_painter->paint(painter, QSizeF(size()));
    }
    m_layer = layer;
    ++m_patternPaints;
}

void BackgroundWallpaper::paintEvent(QPaintEvent *event)
{
    if (width() <= 0 || height() <= 0)
        return;
    const qreal dpr = devicePixelRatioF();
    if (m_layer.isNull() || m_layer.size() != size() * dpr)
        rebuildLayer();
    QPainter painter(this);
    // The canvas colour follows the theme; the icons are the same layer in both appearances.
    for (const QRect &r : event->region())
        painter.fillRect(r, palette().color(QPalette::Window));
    for (const QRect &r : event->region())
        painter.drawPixmap(r, m_layer, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr).toRect());
}

} // namespace quarrow
