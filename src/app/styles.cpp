#include "styles.h"

#include "utils/functions.h"

#include <QApplication>
#include <QLabel>

namespace quarrow {

namespace {

TextStyle make(const QWidget *context, int pixelSize, QFont::Weight weight, qreal letterSpacing)
{
    QFont font = context ? context->font() : QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return {font, Styles::textColor(Utils::isDark(context))};
}

} // namespace

void TextStyle::applyTo(QLabel *label) const
{
    if (!label)
        return;
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

QColor Styles::textColor(bool dark)
{
    // The on-surface colours of the two themes.
    return dark ? QColor(0xFFE6E1E5) : QColor(0xFF1C1B1F);
}

TextStyle Styles::title(const QWidget *context) { return make(context, titlePixelSize, QFont::Normal, 0); }

TextStyle Styles::body(const QWidget *context) { return make(context, bodyPixelSize, QFont::Normal, 0.25); }

TextStyle Styles::caption(const QWidget *context) { return make(context, captionPixelSize, QFont::Medium, 0.5); }

void Styles::applyTitle(QLabel *label) { title(label).applyTo(label); }
void Styles::applyBody(QLabel *label) { body(label).applyTo(label); }
void Styles::applyCaption(QLabel *label) { caption(label).applyTo(label); }

} // namespace quarrow
