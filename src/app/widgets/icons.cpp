#include "icons.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace quarrow {

namespace {

consteval bool sortedByName()
{
    for (std::size_t i = 1; i < std::size(material::kIcons); ++i) {
        if (std::string_view(material::kIcons[i - 1].name) >= material::kIcons[i].name)
            return false;
    }
    return true;
}
static_assert(sortedByName(), "Icon's lookup needs the generated table sorted by name");

// The icon holds a 1x and a 2x rendering of the glyph; each is drawn the first time it is
// asked for. Screens set many icons (again on each theme change) that are never shown at
// both ratios, or not shown at all before the first frame.
class GlyphIconEngine : public QIconEngine {
public:
    GlyphIconEngine(Icon glyph, const QColor &color, int pixelSize) : m_glyph(glyph), m_color(color), m_pixelSize(pixelSize)
    {
    }

    QIconEngine *clone() const override { return new GlyphIconEngine(*this); }
    QString key() const override { return QStringLiteral("GlyphIconEngine"); }
    bool isNull() override { return false; }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        rendered(dpr).paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return rendered(ratioFor(size, 1.0)).pixmap(size, 1.0, mode, state);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // `size` is in device pixels here.
        return rendered(ratioFor(size, scale)).pixmap(size / scale, scale, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return rendered(ratioFor(size, 1.0)).actualSize(size, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return rendered(2.0).availableSizes(mode, state);
    }

    void addPixmap(const QPixmap &pixmap, QIcon::Mode mode, QIcon::State state) override
    {
        rendered(2.0).addPixmap(pixmap, mode, state);
    }

    void addFile(const QString &fileName, const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        rendered(2.0).addFile(fileName, size, mode, state);
    }

private:
    // A size beyond the 1x rendering may be served by the 2x one, as when both always existed.
    qreal ratioFor(const QSize &size, qreal scale) const
    {
        return size.width() > m_pixelSize || size.height() > m_pixelSize ? std::max(scale, 2.0) : scale;
    }

    QIcon &rendered(qreal devicePixelRatio)
    {
        if (!m_has1x) {
            m_rendered.addPixmap(Icons::pixmap(m_glyph, m_color, m_pixelSize, 1.0));
            m_has1x = true;
        }
        if (devicePixelRatio > 1.0 && !m_has2x) {
            m_rendered.addPixmap(Icons::pixmap(m_glyph, m_color, m_pixelSize, 2.0));
            m_has2x = true;
        }
        return m_rendered;
    }

    Icon m_glyph;
    QColor m_color;
    int m_pixelSize;
    QIcon m_rendered;
    bool m_has1x = false;
    bool m_has2x = false;
};

} // namespace

QString Icons::family()
{
    static const QString loaded = [] {
        // The system may have a copy of this family of its own (a WOFF2 of the same font, slower
        // to open). Of two fonts of one family and style the one registered last is drawn, and
        // the system's are registered when the toolkit first lists its fonts: list them first.
        (void)QFontDatabase::families();
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QStringLiteral("Material Icons") : families.first();
    }();
    return loaded;
}

QFont Icons::font(int pixelSize)
{
    QFont f(family());
    f.setPixelSize(pixelSize);
    // A missing glyph must show as missing, not as a letter borrowed from another font.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

QPixmap Icons::pixmap(Icon icon, const QColor &color, int pixelSize, qreal devicePixelRatio)
{
    QPixmap pm(QSize(pixelSize, pixelSize) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setFont(font(pixelSize));
    p.setPen(color);
    p.drawText(QRect(0, 0, pixelSize, pixelSize), Qt::AlignCenter, icon.glyph());
    return pm;
}

QIcon Icons::icon(Icon which, const QColor &color, int pixelSize)
{
    return QIcon(new GlyphIconEngine(which, color, pixelSize));
}

QPixmap Icons::emptyStatePicture()
{
    // A QImage, not a QPixmap: it may outlive the application object at exit.
    static const QImage decoded = [] {
        // The screens show it at most 300 px wide: on screens of ratio 1 the copy made at that
        // size (as QLabel scales, smoothly) decodes in a quarter of the time of the full one.
        const bool highRatio = qApp && qApp->devicePixelRatio() > 1;
        QImageReader reader(highRatio ? QStringLiteral(":/assets/images/nodata.png")
                                      : QStringLiteral(":/assets/images/nodata_300.png"),
                            QByteArrayLiteral("png"));
        // Left to find the format itself, the reader loads every image-format plugin first.
        reader.setAutoDetectImageFormat(false);
        // In the pixmap's own format, so that making one is a plain copy.
        return reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }();
    return QPixmap::fromImage(decoded);
}

} // namespace quarrow
