#include "box_decoration.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace quarrow {

namespace {

QPainterPath roundedPath(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    const qreal r = std::min({radius, rect.width() / 2, rect.height() / 2});
    path.addRoundedRect(rect, std::max<qreal>(r, 0), std::max<qreal>(r, 0));
    return path;
}

// One box-blur pass along each row of a `w` x `h` plane, from `in` to `out`: each value becomes
// the mean of the 2 * radius + 1 around it, a row's ends repeated beyond it. `reciprocal` divides
// by the window (see blurAlpha).
void horizontalPass(const uchar *in, uchar *out, int w, int h, int radius, quint32 reciprocal)
{
    // Each row with its ends repeated radius + 1 times on either side: no clamping per pixel.
    std::vector<int> padded(w + 2 * radius + 2);
    int *const line = padded.data() + radius + 1;
    for (int y = 0; y < h; ++y) {
        const uchar *source = in + qsizetype(y) * w;
        uchar *target = out + qsizetype(y) * w;
        std::fill(padded.begin(), padded.begin() + radius + 1, source[0]);
        std::copy(source, source + w, line);
        std::fill(padded.begin() + radius + 1 + w, padded.end(), source[w - 1]);
        int sum = 0;
        for (int x = -radius; x <= radius; ++x)
            sum += line[x];
        for (int x = 0; x < w; ++x) {
            target[x] = uchar((quint32(sum) * reciprocal) >> 24);
            sum += line[x + radius + 1] - line[x - radius];
        }
    }
}

// The same down each column, a row at a time: a running sum per column, so that the rows are
// read in order.
void verticalPass(const uchar *in, uchar *out, int w, int h, int radius, quint32 reciprocal, std::vector<int> &sums)
{
    const auto rowAt = [in, w, h](int y) { return in + qsizetype(std::clamp(y, 0, h - 1)) * w; };
    std::fill(sums.begin(), sums.end(), 0);
    for (int y = -radius; y <= radius; ++y) {
        const uchar *line = rowAt(y);
        for (int x = 0; x < w; ++x)
            sums[x] += line[x];
    }
    for (int y = 0; y < h; ++y) {
        uchar *target = out + qsizetype(y) * w;
        const uchar *entering = rowAt(y + radius + 1);
        const uchar *leaving = rowAt(y - radius);
        for (int x = 0; x < w; ++x) {
            target[x] = uchar((quint32(sums[x]) * reciprocal) >> 24);
            sums[x] += entering[x] - leaving[x];
        }
    }
}

// A cheap Gaussian-like blur: three box-blur passes over the alpha of a small image, in a
// plane of its own (the colour channels stay as they are).
void blurAlpha(QImage &image, int radius)
{
    if (radius <= 0)
        return;
    const int w = image.width();
    const int h = image.height();
    // Raw row pointers: scanLine() checks for a detach on every call.
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const auto rowAt = [bits, stride](int y) { return reinterpret_cast<QRgb *>(bits + y * stride); };
    const int window = 2 * radius + 1;
    // sum / window as a multiplication: exact for every sum of at most 255 * window while the
    // window is narrower than 256 (the error stays below 1 / window).
    const quint32 reciprocal = ((quint32(1) << 24) + window - 1) / window;
    std::vector<uchar> alpha(qsizetype(w) * h);
    std::vector<uchar> scratch(alpha.size());
    std::vector<int> sums(w);
    for (int y = 0; y < h; ++y) {
        const QRgb *row = rowAt(y);
        uchar *line = alpha.data() + qsizetype(y) * w;
        for (int x = 0; x < w; ++x)
            line[x] = uchar(qAlpha(row[x]));
    }
    for (int pass = 0; pass < 3; ++pass) {
        horizontalPass(alpha.data(), scratch.data(), w, h, radius, reciprocal);
        verticalPass(scratch.data(), alpha.data(), w, h, radius, reciprocal, sums);
    }
    for (int y = 0; y < h; ++y) {
        QRgb *row = rowAt(y);
        const uchar *line = alpha.data() + qsizetype(y) * w;
        for (int x = 0; x < w; ++x)
            row[x] = (row[x] & RGB_MASK) | (QRgb(line[x]) << 24);
    }
}

// The image of `pixels` that is `source` widened: the rows and columns outside the middle
// row and column as they are, that row and column repeated across the rest.
QImage widened(const QImage &source, const QSize &pixels)
{
    QImage image(pixels, source.format());
    if (image.isNull())
        return image;
    image.setDevicePixelRatio(source.devicePixelRatio());
    const int cx = source.width() / 2, cy = source.height() / 2;
    const int extraX = pixels.width() - source.width(), extraY = pixels.height() - source.height();
    const auto sourceColumn = [cx, extraX](int x) { return x <= cx ? x : std::max(cx, x - extraX); };
    for (int y = 0; y < pixels.height(); ++y) {
        const int sy = y <= cy ? y : std::max(cy, y - extraY);
        const auto *from = reinterpret_cast<const QRgb *>(source.constScanLine(sy));
        auto *to = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            to[x] = from[sourceColumn(x)];
    }
    return image;
}

// The shape filled in an image of `pixels` and blurred. Along the straight part of each side
// the blurred image does not change: when that part is long, a small image whose middle row
// and column stand for it is blurred instead, and widened (the window's first frame blurred
// a whole content box, a tenth of its painting).
QImage blurredShape(const QSize &pixels, const QRectF &shape, qreal radius, qreal dpr, int boxRadius,
                    const QColor &opaque)
{
    // From an image edge to where the straight part of the side begins to show, blurred.
    const auto reach = [&](qreal before, qreal after) {
        return int(std::ceil((std::max(before, after) + radius) * dpr)) + 3 * boxRadius + 2;
    };
    const int cx = reach(shape.left(), pixels.width() / dpr - shape.right());
    const int cy = reach(shape.top(), pixels.height() / dpr - shape.bottom());
    const QSize small(std::min(pixels.width(), 2 * cx + 1), std::min(pixels.height(), 2 * cy + 1));
    // Shrunk by whole pixels, so that its far edges keep their place in the last pixel.
    const QRectF smallShape(shape.topLeft(), shape.size() - QSizeF(pixels - small) / dpr);
    QImage blurred(small, QImage::Format_ARGB32);
    if (blurred.isNull())
        return blurred;
    blurred.setDevicePixelRatio(dpr);
    blurred.fill(Qt::transparent);
    {
        QPainter p(&blurred);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(opaque);
        p.drawPath(roundedPath(smallShape, radius));
    }
    blurAlpha(blurred, boxRadius);
    return small == pixels ? blurred : widened(blurred, pixels);
}

// What a blurred shadow's image depends on. A box painted again (hovered, under the pattern
// drawn in the next turn, back in a theme it had) takes the image it had instead of blurring anew.
struct ShadowKey {
    qreal x, y, width, height; // the shape within the image
    int pixelWidth, pixelHeight;
    qreal radius, dpr;
    int boxRadius;
    QRgb rgb;
    bool operator==(const ShadowKey &) const = default;
};

QImage cachedShadow(const ShadowKey &key, const std::function<QImage()> &make)
{
    // A few boxes' worth, newest last.
    constexpr std::size_t entries = 8;
    constexpr qsizetype bytes = 4 * 1024 * 1024;
    thread_local std::vector<std::pair<ShadowKey, QImage>> cache;
    const auto found = std::find_if(cache.begin(), cache.end(), [&key](const auto &entry) { return entry.first == key; });
    if (found != cache.end()) {
        std::rotate(found, found + 1, cache.end());
        return cache.back().second;
    }
    QImage image = make();
    if (image.isNull() || image.sizeInBytes() > bytes)
        return image;
    cache.emplace_back(key, image);
    qsizetype held = 0;
    for (const auto &entry : cache)
        held += entry.second.sizeInBytes();
    while (cache.size() > entries || held > bytes) {
        held -= cache.front().second.sizeInBytes();
        cache.erase(cache.begin());
    }
    return image;
}

void paintShadow(QPainter &painter, const QRectF &box, qreal radius, const BoxShadow &shadow)
{
    const QRectF grown = box.adjusted(-shadow.spreadRadius, -shadow.spreadRadius, shadow.spreadRadius,
                                      shadow.spreadRadius).translated(shadow.offset);
    const qreal grownRadius = radius > 0 ? radius + shadow.spreadRadius : 0;
    if (shadow.blurRadius <= 0) {
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(shadow.color);
        painter.drawPath(roundedPath(grown, grownRadius));
        painter.restore();
        return;
    }
    // The blur radius is twice the standard deviation. Three box passes of width w have the
    // variance of a Gaussian with sigma^2 = (w^2 - 1) / 4, and reach no further than the radius.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const qreal sigma = shadow.blurRadius / 2.0 * dpr;
    const int boxRadius = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    const qreal margin = shadow.blurRadius * 1.5 + 1;
    const QRectF area = grown.adjusted(-margin, -margin, margin, margin);
    const QColor opaque(shadow.color.red(), shadow.color.green(), shadow.color.blue());
    const QRectF shape = grown.translated(-area.topLeft());
    const QSize pixels = (area.size() * dpr).toSize();
    const ShadowKey key{shape.x(),      shape.y(),   shape.width(), shape.height(), pixels.width(),
                        pixels.height(), grownRadius, dpr,           boxRadius,      opaque.rgb()};
    const QImage image =
        cachedShadow(key, [&] { return blurredShape(pixels, shape, grownRadius, dpr, boxRadius, opaque); });
    if (image.isNull())
        return;
    painter.save();
    painter.setOpacity(painter.opacity() * shadow.color.alphaF());
    painter.drawImage(area.topLeft(), image);
    painter.restore();
}

} // namespace

QMarginsF BoxDecoration::outsets() const
{
    QMarginsF m;
    for (const BoxShadow &s : shadows) {
        const qreal reach = s.spreadRadius + s.blurRadius;
        m.setLeft(std::max(m.left(), reach - s.offset.x()));
        m.setRight(std::max(m.right(), reach + s.offset.x()));
        m.setTop(std::max(m.top(), reach - s.offset.y()));
        m.setBottom(std::max(m.bottom(), reach + s.offset.y()));
    }
    return m;
}

void BoxDecoration::paint(QPainter &painter, const QRectF &box) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const BoxShadow &shadow : shadows)
        paintShadow(painter, box, radius, shadow);
    if (fill) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*fill);
        painter.drawPath(roundedPath(box, radius));
    }
    if (border) {
        // A 1 px line drawn inside the box's edge.
        QPen pen(*border, 1);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(roundedPath(box.adjusted(0.5, 0.5, -0.5, -0.5), std::max<qreal>(radius - 0.5, 0)));
    }
    painter.restore();
}

} // namespace quarrow
