#include "icons.h"

#include "material_icons_map.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cstring>

namespace quarrow {

QString Icons::family()
{
    static const QString loaded = [] {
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

QString Icons::glyph(const char *name)
{
    for (const MaterialIconEntry &e : kMaterialIcons) {
        if (std::strcmp(e.name, name) == 0) {
            const char32_t cp = e.codepoint;
            return QString::fromUcs4(&cp, 1);
        }
    }
    return {};
}

QPixmap Icons::pixmap(const char *name, const QColor &color, int pixelSize, qreal devicePixelRatio)
{
    QPixmap pm(QSize(pixelSize, pixelSize) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setFont(font(pixelSize));
    p.setPen(color);
    p.drawText(QRect(0, 0, pixelSize, pixelSize), Qt::AlignCenter, glyph(name));
    return pm;
}

QIcon Icons::icon(const char *name, const QColor &color, int pixelSize)
{
    QIcon icon;
    icon.addPixmap(pixmap(name, color, pixelSize, 1.0));
    icon.addPixmap(pixmap(name, color, pixelSize, 2.0));
    return icon;
}

} // namespace quarrow
