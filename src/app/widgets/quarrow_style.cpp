/*
 * Adjusts Fusion by editing what it is given to draw, not by drawing the controls anew. Where a
 * colour has to change, the option is copied, its palette altered and the copy handed to the base
 * style, so the widget's own palette stays untouched. The focus ring of flat push buttons is the
 * one thing painted here directly. Whatever matches none of the cases goes to the base unchanged.
 */
#include "quarrow_style.h"

#include "styles.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <QStyleOptionSlider>
#include <QStyleOptionToolButton>

namespace quarrow {

QuarrowStyle::QuarrowStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
    setObjectName(QStringLiteral("QuarrowStyle"));
}

namespace {
// The theme is read from the palette of the option being drawn, so no separate flag has to be kept
// in step with it.
bool isDark(const QPalette &palette) { return palette.color(QPalette::Window).lightness() < 128; }
} // namespace

void QuarrowStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const
{
    // Grid headers are text buttons: the dark theme's white button face would make them a white
    // band over the black grid, so they take the card colours there instead.
    if ((element == CE_Header || element == CE_HeaderSection || element == CE_HeaderLabel) && isDark(option->palette)) {
        // The cast yields null when the option is of another type; the call then falls through to
        // the plain drawing below.
        if (const auto *header = qstyleoption_cast<const QStyleOptionHeader *>(option)) {
            QStyleOptionHeader card(*header);
            card.palette.setColor(QPalette::Button, QColor(Styles::darkCard));
            card.palette.setColor(QPalette::ButtonText, QColor(Styles::onColour));
            QProxyStyle::drawControl(element, &card, painter, widget);
            return;
        }
    }
    // The button is drawn first, so that the ring lands on top of it.
    QProxyStyle::drawControl(element, option, painter, widget);
    const auto *button = element == CE_PushButton ? qstyleoption_cast<const QStyleOptionButton *>(option) : nullptr;
    // The ring needs keyboard focus: a button focused by a mouse click lacks
    // State_KeyboardFocusChange and shows none.
    if (button && (button->features & QStyleOptionButton::Flat) && (button->state & State_HasFocus)
        && (button->state & State_KeyboardFocusChange)) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(QColor(Styles::accent), 2));
        painter->setBrush(Qt::NoBrush);
        // A pen 2 wide is centred on its path, so the inset of 1 keeps the whole stroke inside the
        // button's rectangle.
        painter->drawRoundedRect(QRectF(button->rect).adjusted(1, 1, -1, -1), 6, 6);
        painter->restore();
    }
}

void QuarrowStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                      const QWidget *widget) const
{
    if (control == CC_ScrollBar && isDark(option->palette)) {
        if (const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option)) {
            QStyleOptionSlider grey(*bar);
            grey.palette.setColor(QPalette::Button, QColor(Styles::grey700));
            grey.palette.setColor(QPalette::ButtonText, QColor(Styles::grey400));
            QProxyStyle::drawComplexControl(control, &grey, painter, widget);
            return;
        }
    }
    if (control == CC_ToolButton) {
        if (const auto *button = qstyleoption_cast<const QStyleOptionToolButton *>(option);
            button && (button->state & State_AutoRaise)) {
            QStyleOptionToolButton flat(*button);
            // The disabled group is left out, so a disabled button keeps its own colours.
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                const QColor text = flat.palette.color(group, QPalette::WindowText);
                const QColor canvas = flat.palette.color(group, QPalette::Window);
                // Fusion builds gradients from the face colour and drops its alpha: blend it here.
                const auto mix = [](int a, int b) { return (a * 88 + b * 12) / 100; };
                // 88 parts canvas to 12 parts text: black canvas with white text gives 255 * 12 /
                // 100 = 30 per channel, white canvas with black text gives 255 * 88 / 100 = 224.
                // The tint thus follows the theme without a test for it.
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
