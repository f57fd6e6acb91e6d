#include "background_wallpaper.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

namespace quarrow {

PatternPainter::~PatternPainter() = default;

bool PatternPainter::paintSlice(QPainter &canvas, std::chrono::nanoseconds budget)
{
    Q_UNUSED(budget);
    paint(canvas, m_size);
    return true;
}

BackgroundWallpaper::BackgroundWallpaper(std::unique_ptr<PatternPainter> painter, QWidget *parent)
    : QWidget(parent), m_painter(std::move(painter)), m_slicer(new QTimer(this))
{
    // Fixed key: a rebuilt screen finds and reuses the painted area.
    setObjectName(QStringLiteral("custom-paint"));
    // The canvas colour and the layer cover every pixel, so Qt need not paint what lies below first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Zero interval: one slice per turn of the loop, with the window's own events in between.
    m_slicer->setInterval(0);
    connect(m_slicer, &QTimer::timeout, this, &BackgroundWallpaper::paintNextSlice);
}

BackgroundWallpaper::~BackgroundWallpaper() = default;

void BackgroundWallpaper::setPainter(std::unique_ptr<PatternPainter> painter)
{
    if (!painter)
        return;
    // The slices so far came from the old painter's pattern.
    dropJob();
    m_painter = std::move(painter);
    m_layer = QPixmap();
    update();
}

void BackgroundWallpaper::resizeEvent(QResizeEvent *event)
{
    // Drawn again, with a new pattern, for the new size only: the slices so far are for the old
    // one. The next paint starts it, so the steps of a drag-resize between two frames cost nothing.
    dropJob();
    m_layer = QPixmap();
    QWidget::resizeEvent(event);
}

bool BackgroundWallpaper::layerFits() const
{
    return !m_layer.isNull() && m_layer.size() == size() * devicePixelRatioF();
}

void BackgroundWallpaper::dropJob()
{
    m_slicer->stop();
    m_job.reset();
}

void BackgroundWallpaper::requestLayer()
{
    if (!m_painter || width() <= 0 || height() <= 0)
        return;
    const qreal ratio = devicePixelRatioF();
    if (m_job && m_job->size == size() && m_job->ratio == ratio)
        return;
    // Moved to a screen of another pixel ratio: the slices so far have the wrong density.
    dropJob();
    m_job = Job{size(), ratio, QImage()};
    m_painter->begin(QSizeF(size()));
    m_slicer->start();
}

void BackgroundWallpaper::paintNextSlice()
{
    if (!m_job) {
        m_slicer->stop();
        return;
    }
    Job &job = *m_job;
    if (job.image.isNull()) {
        // Made in the first slice rather than in the paint that asked: filling a large layer
        // takes a few milliseconds of its own.
        job.image = QImage(job.size * job.ratio, QImage::Format_ARGB32_Premultiplied);
        if (job.image.isNull()) {
            // Too large to hold: the plain canvas stays, which is still a correct background.
            dropJob();
            return;
        }
        job.image.setDevicePixelRatio(job.ratio);
        job.image.fill(Qt::transparent);
    }
    bool done = false;
    {
        // A painter per slice: nothing of its state has to survive between turns.
        QPainter painter(&job.image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setClipRect(QRect(QPoint(0, 0), job.size));
        done = m_painter->paintSlice(painter, sliceBudget);
    }
    if (!done)
        return;
    // As drawn: no scan for opaqueness, no conversion, so taking it costs the loop nothing.
    m_layer = QPixmap::fromImage(std::move(job.image), Qt::NoFormatConversion);
    dropJob();
    ++m_patternPaints;
    update();
}

void BackgroundWallpaper::paintEvent(QPaintEvent *event)
{
    if (width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    // The canvas colour follows the theme; the icons are the same layer in both appearances.
    const QColor canvas = palette().color(QPalette::Window);
    for (const QRect &r : event->region())
        painter.fillRect(r, canvas);
    if (!layerFits()) {
        requestLayer();
        return;
    }
    const qreal dpr = devicePixelRatioF();
    for (const QRect &r : event->region())
        painter.drawPixmap(r, m_layer, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr).toRect());
}

} // namespace quarrow
