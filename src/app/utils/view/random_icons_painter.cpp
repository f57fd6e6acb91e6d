#include "random_icons_painter.h"

#include "widgets/icons.h"

#include <QElapsedTimer>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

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
    static constexpr Icon outlines[] = {"favorite_border", "star_border", "ac_unit", "airplane_ticket", "anchor",
                                        "pets",            "cake",        "local_florist", "wb_sunny", "water_drop"};
    QStringList glyphs;
    for (const Icon icon : outlines)
        glyphs << icon.glyph();
    return glyphs;
}

QList<RandomIconsPainter::Placement> RandomIconsPainter::placements(const QSizeF &size)
{
    QList<Placement> plan;
    if (m_icons.isEmpty())
        return plan;
    // A fresh pattern every time: the engines are reseeded from the system.
    m_random = systemSeeded();
    m_offsets = systemSeeded();
    std::uniform_int_distribution<int> offset(0, cellSize - 1);
    std::uniform_int_distribution<qsizetype> pick(0, m_icons.size() - 1);

    const int cols = int(std::floor(size.width() / cellSize));
    const int rows = int(std::floor(size.height() / cellSize));
    plan.reserve(qsizetype(rows + 1) * (cols + 1));
    for (int i = -1; i < rows; ++i) {
        for (int j = -1; j < cols; ++j) {
            const int d = 20 + offset(m_offsets);
            const qreal x = cellSize * j + 20 + d;
            const qreal y = cellSize * i + 20 + d;
            // 53 random bits make the uniform real in [0, 1).
            const qreal unit = qreal(m_random() >> 11) * 0x1.0p-53;
            const qreal angle = unit * 2 * std::numbers::pi;
            plan.append({pick(m_random), x, y, angle});
        }
    }
    return plan;
}

int RandomIconsPainter::paint(QPainter &canvas, const QSizeF &size)
{
    const QList<Placement> plan = placements(size);
    for (const Placement &p : plan)
        drawIcon(canvas, m_icons.at(p.icon), p.x, p.y, p.angle);
    return int(plan.size());
}

void RandomIconsPainter::begin(const QSizeF &size)
{
    m_plan = placements(size);
    m_next = 0;
}

bool RandomIconsPainter::paintSlice(QPainter &canvas, std::chrono::nanoseconds budget)
{
    QElapsedTimer clock;
    clock.start();
    // Checked after each icon, so every slice gets on by at least one.
    while (m_next < m_plan.size()) {
        const Placement &p = m_plan.at(m_next++);
        drawIcon(canvas, m_icons.at(p.icon), p.x, p.y, p.angle);
        if (clock.nsecsElapsed() >= budget.count())
            break;
    }
    if (m_next < m_plan.size())
        return false;
    m_plan = {};
    return true;
}

const QPainterPath &RandomIconsPainter::outline(const QString &icon)
{
    auto it = m_outlines.find(icon);
    if (it != m_outlines.end())
        return *it;
    // Laid out once as text would be, so the outline sits where the drawn text did: its box
    // centred on the origin. Filling the outline under a turn costs far less than text, which
    // the raster engine would rasterise anew for every angle.
    const QFont font = Icons::font(iconPixelSize);
    QTextLayout layout(icon, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    QPainterPath path;
    if (line.isValid()) {
        const QSizeF extent = layout.boundingRect().size();
        const QPointF topLeft(-extent.width() / 2, -extent.height() / 2);
        for (const QGlyphRun &run : line.glyphRuns()) {
            const QRawFont raw = run.rawFont();
            const QList<quint32> glyphs = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            for (qsizetype n = 0; n < glyphs.size(); ++n)
                path.addPath(raw.pathForGlyph(glyphs[n]).translated(topLeft + positions[n]));
        }
    }
    return *m_outlines.insert(icon, path);
}

void RandomIconsPainter::drawIcon(QPainter &canvas, const QString &icon, qreal x, qreal y, qreal angle)
{
    const QPainterPath &path = outline(icon);
    const QTransform base = canvas.transform();
    QTransform turned = base;
    turned.translate(x, y);
    turned.rotate(angle * 180.0 / std::numbers::pi);
    // Opaque whatever the canvas was left at, as the pattern always was.
    const qreal opacity = canvas.opacity();
    if (opacity != 1.0)
        canvas.setOpacity(1.0);
    canvas.setTransform(turned);
    canvas.fillPath(path, m_brush);
    canvas.setTransform(base);
    if (opacity != 1.0)
        canvas.setOpacity(opacity);
}

} // namespace quarrow
