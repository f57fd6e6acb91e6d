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
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                const QColor text = flat.palette.color(group, QPalette::WindowText);
                const QColor canvas = flat.palette.color(group, QPalette::Window);
                // Fusion builds gradients from the face colour and drops its alpha: blend it here.
                const auto mix = [](int a, int b) { return (a * 88 + b * 12) / 100; };
                const QColor face(mix(canvas.red(), text.red()), mix(canvas.green(), text.green()),
                                  mix(canvas.blue(), text.blue()));
                flat.palette.setColor(group, QPalette::ButtonText, text);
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
