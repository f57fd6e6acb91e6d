#pragma once

#include "quarrow_export.h"

#include <QPixmap>
#include <QSizeF>
#include <QWidget>

#include <memory>

class QPainter;

namespace quarrow {

// Draws a background pattern into an area of the given size; returns how many shapes it drew.
class QUARROW_EXPORT PatternPainter {
public:
    virtual ~PatternPainter();
    virtual int paint(QPainter &canvas, const QSizeF &size) = 0;
};

// The patterned background behind the tab screens (Utils::backgroundWallpaper). The pattern is
// painted once into a cached layer and only blitted afterwards; it is drawn anew only when the
// size or the device pixel ratio changes, in the loop's turn after the paint that found it
// missing (that paint shows the plain canvas colour). Put the screen's content inside it (give
// it a layout): children are clipped to its bounds and their repaints only blit the layer.
class QUARROW_EXPORT BackgroundWallpaper : public QWidget {
    Q_OBJECT
public:
    BackgroundWallpaper(std::unique_ptr<PatternPainter> painter, QWidget *parent = nullptr);
    ~BackgroundWallpaper() override;

    // Replaces the painter (tests count its drawing); takes ownership.
    void setPainter(std::unique_ptr<PatternPainter> painter);
    PatternPainter &painter() const { return *m_painter; }

    // How many times the pattern has been drawn into the layer.
    int patternPaintCount() const { return m_patternPaints; }
    const QPixmap &layer() const { return m_layer; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildLayer();
    bool layerFits() const;
    // Draws the layer in a later turn of the event loop, then repaints.
    void scheduleLayer();

    std::unique_ptr<PatternPainter> m_painter;
    QPixmap m_layer;
    int m_patternPaints = 0;
    bool m_layerPending = false;
};

} // namespace quarrow
