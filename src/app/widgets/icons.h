#pragma once

#include "quarrow_export.h"
#include "widgets/icon.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

namespace quarrow {

// The embedded Material Icons font and its glyphs.
class QUARROW_EXPORT Icons {
public:
    static QString family();         // "Material Icons", loaded from resources on first use
    static QFont font(int pixelSize);
    static QString glyph(Icon icon) { return icon.glyph(); }
    static QPixmap pixmap(Icon icon, const QColor &color, int pixelSize, qreal devicePixelRatio = 1.0);
    static QIcon icon(Icon which, const QColor &color, int pixelSize = 24);
    // The empty-state picture, decoded once per process: decoding the PNG each time a view was
    // built stalled the tab that shows it. At least 300 px wide, more on screens of a higher
    // pixel ratio.
    static QPixmap emptyStatePicture();

    Icons() = delete;
};

} // namespace quarrow
