#pragma once

#include "quarrow_export.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

namespace quarrow {

// Glyphs of the embedded Material Icons font, by their Material names ("storage", "star").
class QUARROW_EXPORT Icons {
public:
    static QString family();         // "Material Icons", loaded from resources on first use
    static QFont font(int pixelSize);
    static QString glyph(const char *name); // empty for an unknown name
    static QPixmap pixmap(const char *name, const QColor &color, int pixelSize, qreal devicePixelRatio = 1.0);
    static QIcon icon(const char *name, const QColor &color, int pixelSize = 24);
    // The empty-state picture, decoded once per process: decoding the PNG each time a view was
    // built stalled the tab that shows it. At least 300 px wide, more on screens of a higher
    // pixel ratio.
    static QPixmap emptyStatePicture();

    Icons() = delete;
};

} // namespace quarrow
