#pragma once

#include "quarrow_export.h"

#include <QScrollBar>

namespace quarrow {

// A scroll bar that the style draws with a clip and, when it is tall, tile by tile. Qt 6.4's
// raster engine draws a one-pixel line a span for each pixel unless the painter clips to a
// rectangle of its own, and hands every fill of 96 spans or more (a span a row) to the global
// thread pool, waiting for it: a vertical bar 600 pixels long took 0.29 ms to draw and a
// horizontal one 985 pixels long 0.52 ms (0.06 and 0.01 ms drawn as here), longer on a busy
// machine or while the pool's threads are taken (a connect, a cancel). Clipped to itself, its lines are
// written pixel by pixel; each tile is drawn on an image of its own, too few rows for a fill to
// reach the pool, and copied. The pixels are the same. While the pointer is over the bar or
// presses it, Qt draws it itself, since only Qt knows which of its parts is hovered or pressed;
// so does a fractional pixel ratio, where tile edges would fall between pixels.
class QUARROW_EXPORT TiledScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit TiledScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

    // The most device pixel rows a tile has.
    static constexpr int tileRows = 90;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_pressed = false;
};

} // namespace quarrow
