#include "background_wallpaper.h"

#include <QFutureWatcher>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPromise>
#include <QThreadPool>

namespace quarrow {

PatternPainter::~PatternPainter() = default;

namespace {

// Runs on a worker thread: QPainter on a QImage is safe there, a QPixmap is not.
QImage paintLayer(PatternPainter &pattern, QSize size, qreal ratio)
{
    QImage layer(size * ratio, QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull())
        return layer;
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    QPainter painter(&layer);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setClipRect(QRect(QPoint(0, 0), size));
    pattern.paint(painter, QSizeF(size));
    return layer;
}

} // namespace

BackgroundWallpaper::BackgroundWallpaper(std::unique_ptr<PatternPainter> painter, QWidget *parent)
    : QWidget(parent), m_painter(std::move(painter)), m_job(new QFutureWatcher<QImage>(this))
{
    // Fixed key: a rebuilt screen finds and reuses the painted area.
    setObjectName(QStringLiteral("custom-paint"));
    // The canvas colour and the layer cover every pixel, so Qt need not paint what lies below first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The watcher is our child: once we are gone, a job that finishes later reaches nobody.
    connect(m_job, &QFutureWatcher<QImage>::finished, this, &BackgroundWallpaper::takeLayer);
}

BackgroundWallpaper::~BackgroundWallpaper() = default;

void BackgroundWallpaper::setPainter(std::unique_ptr<PatternPainter> painter)
{
    if (!painter)
        return;
    m_painter = std::move(painter);
    ++m_generation;
    m_layer = QPixmap();
    update();
}

void BackgroundWallpaper::resizeEvent(QResizeEvent *event)
{
    // Drawn again, with a new pattern, for the new size only: what is on its way is for the old one.
    ++m_generation;
    m_layer = QPixmap();
    QWidget::resizeEvent(event);
}

bool BackgroundWallpaper::layerFits() const
{
    return !m_layer.isNull() && m_layer.size() == size() * devicePixelRatioF();
}

void BackgroundWallpaper::requestLayer()
{
    // One job at a time: the painter is not shared between threads, and a drag-resize asks for
    // a new size on every step; the finished job starts the next for the latest one.
    if (m_running || !m_painter || width() <= 0 || height() <= 0)
        return;
    m_running = true;
    m_jobGeneration = m_generation;
    m_jobSize = size();
    m_jobRatio = devicePixelRatioF();
    m_painter->prepare();
    auto promise = std::make_shared<QPromise<QImage>>();
    m_job->setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, pattern = m_painter, size = m_jobSize, ratio = m_jobRatio] {
        try {
            promise->addResult(paintLayer(*pattern, size, ratio));
        } catch (...) {
            // No layer: the plain canvas stays, which is still a correct background.
        }
        promise->finish();
    });
}

void BackgroundWallpaper::takeLayer()
{
    m_running = false;
    const QFuture<QImage> done = m_job->future();
    const bool current =
        m_jobGeneration == m_generation && m_jobSize == size() && m_jobRatio == devicePixelRatioF();
    // The watcher keeps its finished future until the next job: handing it an empty one instead
    // would report "finished" again, and again.
    if (current) {
        if (done.resultCount() > 0 && !done.result().isNull()) {
            // As drawn: no scan for opaqueness, no conversion, so taking it costs the UI thread nothing.
            m_layer = QPixmap::fromImage(done.result(), Qt::NoFormatConversion);
            ++m_patternPaints;
            update();
        }
        return;
    }
    // Superseded while it ran: draw for what is wanted now; a hidden widget waits for its paint.
    if (isVisible())
        requestLayer();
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
