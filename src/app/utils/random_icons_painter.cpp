#include "random_icons_painter.h"

#include "widgets/icons.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace quarrow {

namespace {
std::mt19937_64 systemSeeded()
{
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
}
} // namespace

RandomIconsPainter::RandomIconsPainter(QStringList icons)
    : m_icons(std::move(icons)), m_random(systemSeeded()), m_offsets(systemSeeded())
{
}

RandomIconsPainter::~RandomIconsPainter() = default;

QStringList RandomIconsPainter::wallpaperIcons()
{
    // Heart, star, snowflake, plane ticket, anchor, paw print, cake, flower, sun, water drop.
    static const char *const names[] = {"favorite_border", "star_border", "ac_unit", "airplane_ticket", "anchor",
                                        "pets",            "cake",        "local_florist", "wb_sunny", "water_drop"};
    QStringList glyphs;
    for (const char *name : names)
        glyphs << Icons::glyph(name);
    return glyphs;
}

int RandomIconsPainter::paint(QPainter &canvas, const QSizeF &size)
{
    if (m_icons.isEmpty())
        return 0;
    // A fresh pattern every time: the engines are reseeded from the system.
    m_random = systemSeeded();
    m_offsets = systemSeeded();
    std::uniform_int_distribution<int> offset(0, cellSize - 1);
    std::uniform_int_distribution<qsizetype> pick(0, m_icons.size() - 1);

    const int cols = int(std::floor(size.width() / cellSize));
    const int rows = int(std::floor(size.height() / cellSize));
    int drawn = 0;
    for (int i = -1; i < rows; ++i) {
        for (int j = -1; j < cols; ++j) {
            const int d = 20 + offset(m_offsets);
            const qreal x = cellSize * j + 20 + d;
            const qreal y = cellSize * i + 20 + d;
            // 53 random bits make the uniform real in [0, 1).
            const qreal unit = qreal(m_random() >> 11) * 0x1.0p-53;
            const qreal angle = unit * 2 * std::numbers::pi;
            const QString &icon = m_icons.at(pick(m_random));
            drawIcon(canvas, icon, x, y, angle);
            ++drawn;
        }
    }
    return drawn;
}

void RandomIconsPainter::drawIcon(QPainter &canvas, const QString &icon, qreal x, qreal y, qreal angle)
{
    auto it = m_layouts.find(icon);
    if (it == m_layouts.end()) {
        QStaticText text(icon);
        text.setTextFormat(Qt::PlainText);
        text.prepare(QTransform(), Icons::font(iconPixelSize));
        it = m_layouts.insert(icon, text);
    }
    const QSizeF extent = it->size();
    canvas.save();
    canvas.translate(x, y);
    canvas.rotate(angle * 180.0 / std::numbers::pi);
    canvas.setFont(Icons::font(iconPixelSize));
    canvas.setPen(QColor::fromRgba(iconColor));
    canvas.setOpacity(1.0);
    canvas.drawStaticText(QPointF(-extent.width() / 2, -extent.height() / 2), *it);
    canvas.restore();
}

} // namespace quarrow
