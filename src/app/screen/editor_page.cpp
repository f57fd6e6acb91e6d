#include "editor_page.h"

#include "styles.h"
#include "utils/view/decorator.h"
#include "widgets/icons.h"
#include "widgets/input_decoration.h"
#include "widgets/title_bar.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quarrow {

EditorPage::EditorPage(const QString &title, QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_titleBar = new TitleBar(title, TitleBar::WithBack, this);
    layout->addWidget(m_titleBar);
}

void EditorPage::focusInEvent(QFocusEvent *event)
{
    if (m_initialFocus)
        m_initialFocus->setFocus(event->reason());
    else
        QWidget::focusInEvent(event);
}

FormField *EditorPage::field(const QString &label) const
{
    for (FormField *f : m_fields) {
        if (f->lineEdit()->accessibleName() == label)
            return f;
    }
    return nullptr;
}

bool EditorPage::isPortNumber(const QString &text)
{
    const bool digitsOnly = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    bool ok = false;
    const int port = text.toInt(&ok);
    return digitsOnly && ok && port >= 1 && port <= 65535;
}

QToolButton *EditorPage::addTitleAction(const QString &objectName, const QString &name, Icon icon)
{
    auto *button = new QToolButton;
    button->setObjectName(objectName);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setAutoRaise(true);
    button->setIconSize(QSize(24, 24));
    button->setIcon(Icons::icon(icon, palette().color(QPalette::WindowText)));
    button->setFocusPolicy(Qt::StrongFocus);
    m_titleBar->addAction(button);
    return button;
}

QVBoxLayout *EditorPage::buildForm()
{
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a Tab stop of its own: it scrolls to whichever field takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    static_cast<QVBoxLayout *>(layout())->addWidget(scroll, 1);
    auto *page = new QWidget;
    auto *pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(16, 16, 16, 16);
    auto *column = new QWidget(page);
    column->setMaximumWidth(Styles::contentMaxWidth);
    // Stretch, not alignment: an aligned widget would only get its size hint's width.
    pageLayout->addStretch(0);
    pageLayout->addWidget(column, 1);
    pageLayout->addStretch(0);
    auto *form = new QVBoxLayout(column);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(12);
    scroll->setWidget(page);
    return form;
}

QLineEdit *EditorPage::newLineEdit(const QString &label)
{
    auto *edit = new QLineEdit;
    edit->setAccessibleName(label);
    QObject::connect(edit, &QLineEdit::returnPressed, this, &EditorPage::submit);
    return edit;
}

FormField *EditorPage::addField(InputDecoration *decoration, FormField::Validator validator)
{
    auto *field = new FormField(decoration, std::move(validator), this);
    m_fields.append(field);
    return field;
}

FormField *EditorPage::addTextField(const QString &label, Icon icon, FormField::Validator validator)
{
    return addField(Decorator::inputField(newLineEdit(label), label, icon), std::move(validator));
}

bool EditorPage::validateFields(FieldScope scope)
{
    bool ok = true;
    FormField *firstFailing = nullptr;
    for (FormField *f : std::as_const(m_fields)) {
        if (scope == ShownFields && f->isHidden())
            continue;
        if (!f->validate()) {
            ok = false;
            if (!firstFailing)
                firstFailing = f;
        }
    }
    if (firstFailing)
        firstFailing->lineEdit()->setFocus(Qt::OtherFocusReason);
    return ok;
}

QPushButton *EditorPage::buildSaveButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    button->setMinimumHeight(44);
    button->setIconSize(QSize(18, 18));
    button->setIcon(Icons::icon("save", palette().color(QPalette::ButtonText), 18));
    button->setAutoDefault(false);
    return button;
}

QLabel *EditorPage::iconLabel(Icon icon, const QColor &color, QWidget *parent, int size)
{
    auto *label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(icon, color, size, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QPushButton *EditorPage::makeRowButton(const QString &accessibleName, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setFlat(true);
    button->setAccessibleName(accessibleName);
    button->setFocusPolicy(Qt::StrongFocus);
    // Enter opens the row, as Space does (outside a dialog only auto-default buttons take it).
    button->setAutoDefault(true);
    button->setMinimumHeight(48);
    return button;
}

void EditorPage::useWindowText(QWidget *button)
{
    for (QLabel *label : button->findChildren<QLabel *>())
        label->setForegroundRole(QPalette::WindowText);
}

} // namespace quarrow
