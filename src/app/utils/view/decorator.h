#pragma once

#include "quarrow_export.h"
#include "widgets/box_decoration.h"
#include "widgets/icon.h"

#include <QColor>

#include <functional>

class QAbstractButton;
class QLineEdit;
class QString;
class QWidget;

namespace quarrow {

class InputDecoration;

// The decoration builders the screens share (static holder).
class QUARROW_EXPORT Decorator {
public:
    // Radius 5, the fill colour, a glow in the shadow colour (offset 0, blur 3, spread 1).
    static BoxDecoration growBorder(const QColor &shadowColor, const QColor &fillColor);
    // Radius 5, a grey400 line, no fill; a sharp 1 px shadow (black when dark, else white)
    // that shows through and gives the box its solid background.
    static BoxDecoration pill(bool dark);
    // Radius 12, a grey300 line, nothing else.
    static BoxDecoration switchBox();

    // Input decorations: each returns a new wrapper widget that takes the given line edit in
    // (re-parents it) and shows label, icons, clear control and border around it. The caller
    // places the returned widget where the field should appear; the field stays enabled.

    // Label above the field in the accent blue, the leading icon, and
    // only when `suffixIcon` is given: a 12 px clear cross, then that control at the end.
    static InputDecoration *inputField(QLineEdit *field, const QString &label, Icon leadingIcon,
                                       QWidget *suffixIcon = nullptr);
    // Label "Password", a padlock, always a clear cross, then the caller's show/hide control.
    static InputDecoration *passwordField(QLineEdit *field, QAbstractButton *showHide);
    // Label "Search...", hint "Type to search...", a magnifier, an outline (radius 12, black);
    // a clear button only while the field holds text: it empties the field, then calls
    // `cleared` once. The button follows the text as it changes.
    static InputDecoration *searchField(QLineEdit *field, std::function<void()> cleared);

    Decorator() = delete;
};

} // namespace quarrow
