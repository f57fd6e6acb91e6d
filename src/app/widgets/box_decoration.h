#pragma once

#include "quarrow_export.h"

#include <QColor>
#include <QList>
#include <QMarginsF>
#include <QPointF>
#include <QRectF>

#include <optional>

class QPainter;

namespace quarrow {

struct QUARROW_EXPORT BoxShadow {
    QColor color;
    QPointF offset;
    qreal blurRadius = 0;
    qreal spreadRadius = 0;

    bool operator==(const BoxShadow &) const = default;
};

// Background and frame of a box: one radius for every corner, an optional 1 px border line, an
// optional fill and shadows painted under the box (a filled copy of its shape grown by the
// spread and blurred by the blur radius).
struct QUARROW_EXPORT BoxDecoration {
    qreal radius = 0;
    std::optional<QColor> border;
    std::optional<QColor> fill;
    QList<BoxShadow> shadows;

    // How far the shadows reach beyond the box on each side; a widget that paints the
    // decoration keeps this much room around the box.
    QMarginsF outsets() const;
    // Paints shadows, fill and border for a box occupying `box`. Shadows are drawn outside it.
    void paint(QPainter &painter, const QRectF &box) const;

    bool operator==(const BoxDecoration &) const = default;
};

} // namespace quarrow
