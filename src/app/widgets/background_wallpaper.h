#pragma once

#include "quarrow_export.h"

#include <QPixmap>
#include <QSize>
#include <QSizeF>
#include <QWidget>

#include <memory>

class QPainter;
template<typename T>
class QFutureWatcher;

namespace quarrow {

// Draws a background pattern into an area of the given size; returns how many shapes it drew.
// paint() runs on a worker thread, one call at a time; prepare() runs on the UI thread just
// before, for whatever only that thread may do (fonts).
class QUARROW_EXPORT PatternPainter {
public:
    virtual ~PatternPainter();
    virtual void prepare() {}
    virtual int paint(QPainter &canvas, const QSizeF &size) = 0;
};

// The patterned background behind the tab screens (Utils::backgroundWallpaper). The pattern is
// painted into a transparent layer on a thread of Qt's pool and only blitted over the canvas
// colour afterwards, so the theme's colour is always today's. Until the layer for the current
// size and pixel ratio is ready, the plain canvas colour shows; then the widget repaints once.
// A resize or a new painter makes a job in progress useless: its result is dropped and one
// job for the latest state follows (one job at a time, so a drag-resize does not pile them up).
// Put the screen's content inside it (give it a layout): children are clipped to its bounds and
// their repaints only blit the layer.
class QUARROW_EXPORT BackgroundWallpaper : public QWidget {
    Q_OBJECT
public:
    BackgroundWallpaper(std::unique_ptr<PatternPainter> painter, QWidget *parent = nullptr);
    ~BackgroundWallpaper() override;

    // Replaces the painter (tests count its drawing); takes ownership.
    void setPainter(std::unique_ptr<PatternPainter> painter);
    PatternPainter &painter() const { return *m_painter; }

    // How many patterns have been drawn and taken into the layer (dropped ones do not count).
    int patternPaintCount() const { return m_patternPaints; }
    const QPixmap &layer() const { return m_layer; }
    // True while a pattern is being drawn off the UI thread.
    bool isPainting() const { return m_running; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool layerFits() const;
    // Starts drawing the layer for the current size unless a job is already running.
    void requestLayer();
    void takeLayer();

    // Shared with the job in progress, which may outlive this widget.
    std::shared_ptr<PatternPainter> m_painter;
    QPixmap m_layer;
    int m_patternPaints = 0;
    // Bumped by every change that makes a pattern in progress useless; a job remembers the
    // value it started under and its result counts only if nothing changed since.
    quint64 m_generation = 0;
    quint64 m_jobGeneration = 0;
    QSize m_jobSize;
    qreal m_jobRatio = 1;
    bool m_running = false;
    QFutureWatcher<QImage> *m_job = nullptr;
};

} // namespace quarrow
