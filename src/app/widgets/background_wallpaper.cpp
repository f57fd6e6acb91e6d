#include "background_wallpaper.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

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

void BackgroundWallpaper::scheduleLayer()
{
    if (m_layerPending)
        return;
    m_layerPending = true;
    // After the frame that asked for it has reached the screen: drawing the pattern takes
    // longer than the rest of a window's first frame, which would wait for it.
    QTimer::singleShot(0, this, [this] {
        m_layerPending = false;
        if (!layerFits() && width() > 0 && height() > 0) {
            rebuildLayer();
            update();
        }
    });
}

bool BackgroundWallpaper::layerFits() const
{
    return !m_layer.isNull() && m_layer.size() == size() * devicePixelRatioF();
}

void BackgroundWallpaper::paintEvent(QPaintEvent *event)
{
    if (width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    // The canvas colour follows the theme; the icons are the same layer in both appearances.
    for (const QRect &r : event->region())
        painter.fillRect(r, palette().color(QPalette::Window));
    if (!layerFits()) {
        scheduleLayer();
        return;
    }
    const qreal dpr = devicePixelRatioF();
    for (const QRect &r : event->region())
        painter.drawPixmap(r, m_layer, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr).toRect());
}

} // namespace quarrow
