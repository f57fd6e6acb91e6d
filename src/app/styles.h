#pragma once

#include "quarrow_export.h"

#include <QColor>
#include <QFont>

class QLabel;
class QWidget;

namespace quarrow {

// A text style of the theme in force: the font of one step of the type scale and its colour.
struct QUARROW_EXPORT TextStyle {
    QFont font;
    QColor color;
    // True for the theme's own text colour; false once a fixed colour was given.
    bool followsTheme = true;

    TextStyle withColor(const QColor &other) const { return {font, other, false}; }
    // Sets the label's font and text colour. A style that follows the theme keeps the label's
    // colour in step when the appearance changes later.
    void applyTo(QLabel *label) const;
};

// The three text styles the screens share. Each follows the light or dark appearance of the
// context's theme (Utils::isDark).
class QUARROW_EXPORT Styles {
public:
    static constexpr int titlePixelSize = 24;   // small headline
    static constexpr int bodyPixelSize = 14;    // medium body
    static constexpr int captionPixelSize = 11; // small label

    static TextStyle title(const QWidget *context);
    static TextStyle body(const QWidget *context);
    static TextStyle caption(const QWidget *context);

    // Shorthands: style the label with its own context.
    static void applyTitle(QLabel *label);
    static void applyBody(QLabel *label);
    static void applyCaption(QLabel *label);

    // Colour of ordinary text in the appearance.
    static QColor textColor(bool dark);

    Styles() = delete;
};

} // namespace quarrow
