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

// The three text styles the screens share, each following the light or dark appearance of the
// context's theme (Utils::isDark), and the fixed colours and measures the screens draw with.
class QUARROW_EXPORT Styles {
public:
    // Content columns are at most this wide, centred (narrower windows: the full width).
    static constexpr int contentMaxWidth = 700;

    // Colours (0xAARRGGBB), the same in both appearances. The toolkit's own roles (window,
    // text, buttons) come from the theme palettes of MyApp.
    static constexpr QRgb accent = 0xFF2196F3;     // the primary blue: what is chosen, field labels, focus
    static constexpr QRgb accentDark = 0xFF1976D2; // the deeper blue of the empty-state glow
    static constexpr QRgb success = 0xFF4CAF50;    // green: the selected connection, success, background icons
    static constexpr QRgb attention = 0xFFFF9800;  // orange: a favourite, the hint frame, the SSH server
    static constexpr QRgb warning = 0xFFF44336;    // red: destructive actions and failures
    static constexpr QRgb error = 0xFFD32F2F;      // a field's validation message
    static constexpr QRgb caution = 0xFFE65100;    // the background of a warning message bar
    static constexpr QRgb notice = 0xFF323232;     // the background of an informing message bar

    // The greys of the standard scale, lightest first.
    static constexpr QRgb grey300 = 0xFFE0E0E0; // thin frames and dividers; a pressed white button
    static constexpr QRgb grey400 = 0xFFBDBDBD; // the pill's line, a divider; secondary text and icons on dark
    static constexpr QRgb grey500 = 0xFF9E9E9E; // what is not chosen or not enabled
    static constexpr QRgb grey600 = 0xFF757575; // section headings; secondary text and icons on light
    static constexpr QRgb grey700 = 0xFF616161; // subtitles on light; a switch's track when off, on dark
    static constexpr QRgb grey800 = 0xFF424242; // a connection tile that is not selected

    // Content boxes are black in the dark appearance and white in the light one.
    static constexpr QRgb lightSurface = 0xFFFFFFFF;
    static constexpr QRgb darkSurface = 0xFF000000;
    static QColor surface(bool dark) { return QColor::fromRgba(dark ? darkSurface : lightSurface); }
    // A card of the dark appearance and its line (light cards are white with a grey300 line).
    static constexpr QRgb darkCard = 0xFF1E1E1E;
    static constexpr QRgb darkCardLine = 0xFF2C2C2C;
    // Text and glyphs on a coloured fill (tiles, message bars, a switch's thumb), and on a
    // white fill whatever the appearance (the empty-state box, a tile's action buttons).
    static constexpr QRgb onColour = 0xFFFFFFFF;
    static constexpr QRgb onLight = 0xFF000000;
    // Dims the page under a sheet.
    static constexpr QRgb scrim = 0x8A000000;

    static QColor withAlpha(QRgb colour, int alpha)
    {
        QColor c = QColor::fromRgba(colour);
        c.setAlpha(alpha);
        return c;
    }

    static constexpr int titlePixelSize = 24;   // small headline
    static constexpr int bodyPixelSize = 14;    // medium body
    static constexpr int captionPixelSize = 11; // small label

    static TextStyle title(const QWidget *context);
    static TextStyle body(const QWidget *context);
    static TextStyle caption(const QWidget *context);

    // Shorthands: style the label with its own context.
    static void applyTitle(QLabel *label);
    static void applyBody(QLabel *label);

    // Colour of ordinary text in the appearance.
    static QColor textColor(bool dark);

    Styles() = delete;
};

} // namespace quarrow
