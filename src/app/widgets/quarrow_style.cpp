#include "quarrow_style.h"

#include <QStyleFactory>
#include <QStyleOptionToolButton>

namespace quarrow {

QuarrowStyle::QuarrowStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
    setObjectName(QStringLiteral("QuarrowStyle"));
}

void QuarrowStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                      const QWidget *widget) const
{
    if (control == CC_ToolButton) {
        if (const auto *button = qstyleoption_cast<const QStyleOptionToolButton *>(option);
            button && (button->state & State_AutoRaise)) {
            QStyleOptionToolButton flat(*button);
            const QColor text = flat.palette.color(QPalette::WindowText);
            QColor face = text;
            face.setAlphaF(0.10);
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                flat.palette.setColor(group, QPalette::ButtonText, flat.palette.color(group, QPalette::WindowText));
                flat.palette.setColor(group, QPalette::Button, face);
            }
            QProxyStyle::drawComplexControl(control, &flat, painter, widget);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

int QuarrowStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    // Slimmer scroll bars, closer to the thin ones of touch-era designs.
    if (metric == PM_ScrollBarExtent)
        return 10;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

} // namespace quarrow
