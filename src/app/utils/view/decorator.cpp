#include "decorator.h"

#include "styles.h"
#include "widgets/input_decoration.h"

#include <QAbstractButton>
#include <QLineEdit>

namespace quarrow {

BoxDecoration Decorator::growBorder(const QColor &shadowColor, const QColor &fillColor)
{
    BoxDecoration d;
    d.radius = 5;
    d.fill = fillColor;
    d.shadows = {BoxShadow{shadowColor, QPointF(0, 0), 3, 1}};
    return d;
}

BoxDecoration Decorator::pill(bool dark)
{
    BoxDecoration d;
    d.radius = 5;
    d.border = QColor(Styles::grey400);
    d.shadows = {BoxShadow{Styles::surface(dark), QPointF(0, 0), 0, 1}};
    return d;
}

BoxDecoration Decorator::switchBox()
{
    BoxDecoration d;
    d.radius = 12;
    d.border = QColor(Styles::grey300);
    return d;
}

InputDecoration *Decorator::inputField(QLineEdit *field, const QString &label, Icon leadingIcon,
                                       QWidget *suffixIcon)
{
    return new InputDecoration(field, label, leadingIcon, InputDecoration::Border::Underline,
                               suffixIcon ? InputDecoration::Clear::Always : InputDecoration::Clear::None,
                               suffixIcon);
}

InputDecoration *Decorator::passwordField(QLineEdit *field, QAbstractButton *showHide)
{
    return new InputDecoration(field, QObject::tr("Password"), "lock", InputDecoration::Border::Underline,
                               InputDecoration::Clear::Always, showHide);
}

InputDecoration *Decorator::searchField(QLineEdit *field, std::function<void()> cleared)
{
    auto *decoration = new InputDecoration(field, QObject::tr("Search..."), "search", InputDecoration::Border::Outline,
                                           InputDecoration::Clear::WhileNotEmpty);
    if (field)
        field->setPlaceholderText(QObject::tr("Type to search..."));
    if (cleared)
        QObject::connect(decoration, &InputDecoration::cleared, decoration, std::move(cleared));
    return decoration;
}

} // namespace quarrow
