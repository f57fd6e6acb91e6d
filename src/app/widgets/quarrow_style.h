#pragma once

#include "quarrow_export.h"

#include <QProxyStyle>

namespace quarrow {

// Fusion with the few changes the two themes need. The dark theme's buttons are white, so a
// flat (auto-raised) tool button, which has no button face, would draw black text on the
// black canvas: its text takes the window text colour and its hover face a faint tint of it.
// For the same reason a scroll bar of the dark theme would be a white band: it is drawn in
// greys. A flat push button (a clickable row or card) has no face to show the keyboard focus
// on: it gets a ring in the accent colour.
class QUARROW_EXPORT QuarrowStyle : public QProxyStyle {
    Q_OBJECT
public:
    QuarrowStyle();

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
};

} // namespace quarrow
