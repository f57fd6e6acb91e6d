#pragma once

#include "quarrow_export.h"

#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QSizeF>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QPainter;
class QTimer;

namespace quarrow {

// Draws a background pattern into an area of the given size; returns how many shapes it drew.
// The same pattern may be drawn in slices instead: begin() makes a new one for `size`, then each
// paintSlice() draws the next shapes until `budget` is spent and answers true once all are
// drawn. A painter that cannot stop part-way draws everything in its first slice.
class QUARROW_EXPORT PatternPainter {
public:
    virtual ~PatternPainter();
    virtual int paint(QPainter &canvas, const QSizeF &size) = 0;
    virtual void begin(const QSizeF &size) { m_size = size; }
    virtual bool paintSlice(QPainter &canvas, std::chrono::nanoseconds budget);

private:
    QSizeF m_size;
};

// The patterned background behind the tab screens (Utils::backgroundWallpaper). The pattern is
// painted into a transparent layer and only blitted over the canvas colour afterwards, so the
// theme's colour is always today's. The layer is drawn in slices of about a millisecond, one per
// turn of the event loop, so that a large window's pattern never holds the loop for a frame;
// until the layer for the current size and pixel ratio is complete, the plain canvas colour
// shows, then the widget repaints once. A resize or a new painter drops the slices drawn so far
// and the next paint starts again from the first icon, so a drag-resize builds only the size it
// ends at. Put the screen's content inside it (give it a layout): children are clipped to its
// bounds and their repaints only blit the layer.
class QUARROW_EXPORT BackgroundWallpaper : public QWidget {
    Q_OBJECT
public:
    // What one turn of the loop spends on the pattern, give or take one icon: small, because
    // the turn may also paint the rest of the window, and the pattern shows no later for it.
    static constexpr std::chrono::milliseconds sliceBudget{1};

    BackgroundWallpaper(std::unique_ptr<PatternPainter> painter, QWidget *parent = nullptr);
    ~BackgroundWallpaper() override;

    // Replaces the painter (tests count its drawing); takes ownership.
    void setPainter(std::unique_ptr<PatternPainter> painter);
    PatternPainter &painter() const { return *m_painter; }

    // How many patterns have been completed into the layer (dropped ones do not count).
    int patternPaintCount() const { return m_patternPaints; }
    const QPixmap &layer() const { return m_layer; }
    // True while a pattern is being drawn, slice by slice.
    bool isPainting() const { return m_job.has_value(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Job {
        QSize size;
        qreal ratio = 1;
        QImage image;
    };

    bool layerFits() const;
    // Starts drawing the layer for the current size and ratio unless that is under way.
    void requestLayer();
    void paintNextSlice();
    void dropJob();

    std::unique_ptr<PatternPainter> m_painter;
    QPixmap m_layer;
    int m_patternPaints = 0;
    std::optional<Job> m_job;
    // Our child: once we are gone, no slice is left to run.
    QTimer *m_slicer = nullptr;
};

} // namespace quarrow
