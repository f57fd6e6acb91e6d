#include "random_icons_painter.h"

#include "widgets/icons.h"

#include <QGlyphRun>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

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
    m_placements.clear();
    m_collecting = coversWholeImage(canvas) ? &canvas : nullptr;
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
    if (m_collecting) {
        m_collecting = nullptr;
        drawPlacements(canvas);
    }
    m_placements.clear();
    return drawn;
}

bool RandomIconsPainter::coversWholeImage(QPainter &canvas)
{
    // Only a plain raster image can be split into bands of rows drawn side by side.
    QPaintDevice *device = canvas.device();
    if (!device || device->devType() != QInternal::Image || !canvas.paintEngine()
        || canvas.paintEngine()->type() != QPaintEngine::Raster
        || canvas.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    const auto *image = static_cast<QImage *>(device);
    if (image->format() != QImage::Format_ARGB32_Premultiplied || image->isNull())
        return false;
    if (canvas.hasClipping()) {
        const QRegion clip = canvas.clipRegion();
        const QRectF whole(QPointF(), image->deviceIndependentSize());
        if (clip.rectCount() != 1 || !canvas.transform().mapRect(QRectF(clip.boundingRect())).contains(whole))
            return false;
    }
    return true;
}

void RandomIconsPainter::drawPlacements(QPainter &canvas)
{
    auto *image = static_cast<QImage *>(canvas.device());
    const int width = image->width();
    const int height = image->height();
    const qsizetype bytesPerLine = image->bytesPerLine();
    uchar *bits = image->bits();
    const QPainter::RenderHints hints = canvas.renderHints();

    // Each band is its own image over the same rows and is drawn in the same order, so every
    // pixel ends up as if the icons had been filled one after another on the whole image.
    auto drawBand = [&](int top, int bottom) {
        QImage band(bits + top * bytesPerLine, width, bottom - top, bytesPerLine, image->format());
        QPainter painter(&band);
        painter.setRenderHints(hints);
        const QBrush brush(QColor::fromRgba(iconColor));
        const QTransform shift = QTransform::fromTranslate(0, -top);
        const QRectF rows(0, top, width, bottom - top);
        // Outlines cache their rasteriser form lazily: each band fills its own copies.
        QHash<const QPainterPath *, QPainterPath> outlines;
        for (const Placement &placed : m_placements) {
            if (!placed.bounds.intersects(rows))
                continue;
            auto it = outlines.find(placed.outline);
            if (it == outlines.end()) {
                QPainterPath copy;
                copy.setFillRule(placed.outline->fillRule());
                copy.addPath(*placed.outline);
                it = outlines.insert(placed.outline, copy);
            }
            painter.setTransform(placed.transform * shift);
            painter.fillPath(*it, brush);
        }
    };

    constexpr int minRowsPerBand = 128;
    const int bands = std::clamp(std::min(int(std::thread::hardware_concurrency()), 4), 1,
                                 std::max(1, height / minRowsPerBand));
    std::vector<std::thread> workers;
    for (int n = 1; n < bands; ++n)
        workers.emplace_back(drawBand, height * n / bands, height * (n + 1) / bands);
    drawBand(0, height / bands);
    for (std::thread &worker : workers)
        worker.join();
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
    // As the glyph rasteriser fills outlines: non-zero winding.
    path.setFillRule(Qt::WindingFill);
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
    if (m_collecting == &canvas) {
        QTransform turn;
        turn.translate(x, y);
        turn.rotate(angle * 180.0 / std::numbers::pi);
        const QTransform toDevice = turn * canvas.deviceTransform();
        // One pixel more all round for the antialiased edge.
        const QRectF bounds = toDevice.mapRect(path.controlPointRect()).adjusted(-1, -1, 1, 1);
        m_placements.append({&path, toDevice, bounds});
        return;
    }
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
