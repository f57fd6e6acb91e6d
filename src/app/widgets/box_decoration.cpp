#include "box_decoration.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace quarrow {

namespace {

QPainterPath roundedPath(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    const qreal r = std::min({radius, rect.width() / 2, rect.height() / 2});
    path.addRoundedRect(rect, std::max<qreal>(r, 0), std::max<qreal>(r, 0));
    return path;
}

// A cheap Gaussian-like blur: three box-blur passes over the alpha of a small image.
void blurAlpha(QImage &image, int radius)
{
    if (radius <= 0)
        return;
    const int w = image.width();
    const int h = image.height();
    // Raw row pointers: scanLine() checks for a detach on every call, which dominated the
    // vertical pass (one call per pixel).
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const auto rowAt = [bits, stride](int y) { return reinterpret_cast<QRgb *>(bits + y * stride); };
    std::vector<int> line(std::max(w, h));
    const int window = 2 * radius + 1;
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            QRgb *row = rowAt(y);
            for (int x = 0; x < w; ++x)
                line[x] = qAlpha(row[x]);
            int sum = 0;
            for (int x = -radius; x <= radius; ++x)
                sum += line[std::clamp(x, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                const QRgb c = row[x];
                row[x] = qRgba(qRed(c), qGreen(c), qBlue(c), sum / window);
                sum += line[std::clamp(x + radius + 1, 0, w - 1)] - line[std::clamp(x - radius, 0, w - 1)];
            }
        }
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y)
                line[y] = qAlpha(rowAt(y)[x]);
            int sum = 0;
            for (int y = -radius; y <= radius; ++y)
                sum += line[std::clamp(y, 0, h - 1)];
            for (int y = 0; y < h; ++y) {
                QRgb *px = rowAt(y) + x;
                *px = qRgba(qRed(*px), qGreen(*px), qBlue(*px), sum / window);
                sum += line[std::clamp(y + radius + 1, 0, h - 1)] - line[std::clamp(y - radius, 0, h - 1)];
            }
        }
    }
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
    QImage image((area.size() * dpr).toSize(), QImage::Format_ARGB32);
    if (image.isNull())
        return;
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(shadow.color.red(), shadow.color.green(), shadow.color.blue()));
        p.drawPath(roundedPath(grown.translated(-area.topLeft()), grownRadius));
    }
    blurAlpha(image, boxRadius);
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
