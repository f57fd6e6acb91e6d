/*
 * Builds text styles from a widget's font and the theme's text colour, and applies them to labels.
 * A style is a snapshot of font and colour; applying one that follows the theme also attaches an
 * event filter to the label, which recomputes the colour on later palette, parent or polish
 * events.
 */
#include "styles.h"

#include "app_theme.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>

namespace quarrow {

namespace {

TextStyle make(const QWidget *context, int pixelSize, QFont::Weight weight, qreal letterSpacing)
{
    QFont font = context ? context->font() : QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    // Zero keeps the spacing inherited from the context's font: a title passes 0, while body text
    // sets 0.25 pixels.
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return {font, Styles::textColor(AppTheme::isDark(context))};
}

void setTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    // Setting a palette sends another PaletteChange, which the tracker below answers by calling
    // this again; stopping at equal colours ends that recursion.
    if (palette.color(QPalette::WindowText) == color && palette.color(QPalette::Text) == color)
        return;
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

// Screens are not rebuilt when the appearance changes, so a label styled with the theme's
// text colour follows the change itself: the root's palette switch reaches every widget.
class ThemeColorTracker : public QObject {
public:
    // The label owns its tracker, so both go together and applyTo can find it among the children.
    explicit ThemeColorTracker(QLabel *label) : QObject(label) { label->installEventFilter(this); }
    bool active = true;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::ApplicationPaletteChange:
        case QEvent::PaletteChange:
        case QEvent::ParentChange:
        case QEvent::Polish:
            if (active) {
                auto *label = static_cast<QLabel *>(watched);
                setTextColor(label, Styles::textColor(AppTheme::isDark(label)));
            }
            break;
        default:
            break;
        }
        // The base returns false, so the label still handles the event itself.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void TextStyle::applyTo(QLabel *label) const
{
    if (!label)
        return;
    label->setFont(font);
    setTextColor(label, color);
    ThemeColorTracker *tracker = nullptr;
    for (QObject *child : label->children()) {
        if ((tracker = dynamic_cast<ThemeColorTracker *>(child)))
            break;
    }
    if (followsTheme && !tracker)
        tracker = new ThemeColorTracker(label);
    // An inactive tracker stays installed, so a later style can switch it on again without adding
    // a second filter.
    if (tracker)
        tracker->active = followsTheme;
}

QColor Styles::textColor(bool dark)
{
    // The on-surface colours of the two themes.
    return dark ? QColor(0xFFE6E1E5) : QColor(0xFF1C1B1F);
}

TextStyle Styles::title(const QWidget *context) { return make(context, titlePixelSize, QFont::Normal, 0); }

TextStyle Styles::body(const QWidget *context) { return make(context, bodyPixelSize, QFont::Normal, 0.25); }

TextStyle Styles::caption(const QWidget *context) { return make(context, captionPixelSize, QFont::Medium, 0.5); }

// The label is its own context, so its font family carries over.
void Styles::applyTitle(QLabel *label) { title(label).applyTo(label); }
void Styles::applyBody(QLabel *label) { body(label).applyTo(label); }

} // namespace quarrow
