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

    TextStyle withColor(const QColor &other) const { return {font, other}; }
    // Sets the label's font and its text colour (through the palette, so style sheets of
    // ancestors that name no colour leave it alone).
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
