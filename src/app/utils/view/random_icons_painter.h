#pragma once

#include "quarrow_export.h"
#include "styles.h"
#include "widgets/background_wallpaper.h"

#include <QBrush>
#include <QColor>
#include <QHash>
#include <QList>
#include <QPainterPath>
#include <QSizeF>
#include <QStringList>

#include <random>

class QPainter;

namespace quarrow {

// Paints the background pattern: one randomly turned icon per 40 px cell (plus one row and
// column before the first), each pushed 20..59 px down the diagonal, a new pattern each time.
class QUARROW_EXPORT RandomIconsPainter : public PatternPainter {
public:
    static constexpr int cellSize = 40;
    static constexpr int iconPixelSize = 24;

    // Icons are glyphs of the icon font (Icons::glyph).
    explicit RandomIconsPainter(QStringList icons);
    ~RandomIconsPainter() override;

    // The ten outline icons of the background, in their fixed order.
    static QStringList wallpaperIcons();

    // Draws the pattern into an area of `size`; returns the number of icons drawn,
    // (rows + 1) * (cols + 1).
    int paint(QPainter &canvas, const QSizeF &size) override;

    // The same pattern in slices: every random choice is made up front, so the slices draw the
    // icons, in order, exactly as one paint() would.
    void begin(const QSizeF &size) override;
    bool paintSlice(QPainter &canvas, std::chrono::nanoseconds budget) override;

protected:
    // One icon centred on (x, y), turned by `angle` radians about its centre.
    virtual void drawIcon(QPainter &canvas, const QString &icon, qreal x, qreal y, qreal angle);

private:
    struct Placement {
        qsizetype icon;
        qreal x, y, angle;
    };
    // A new pattern for `size`: where each icon goes, in drawing order.
    QList<Placement> placements(const QSizeF &size);
    // The icon's outline, already centred on the origin.
    const QPainterPath &outline(const QString &icon);

    QStringList m_icons;
    QList<Placement> m_plan;
    qsizetype m_next = 0;
    QHash<QString, QPainterPath> m_outlines;
    QBrush m_brush{QColor(Styles::success)};
    std::mt19937_64 m_random;
    std::mt19937_64 m_offsets;
};

} // namespace quarrow
