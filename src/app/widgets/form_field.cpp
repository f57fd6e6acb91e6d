/*
 * Puts a validator's message under a decorated line edit, and adds a button that shows or hides a
 * password. FormField reads and writes its text straight through the decoration's line edit and
 * keeps no copy; validate() is what refreshes the message. PasswordToggle keeps its own flag and
 * derives the echo mode, icon and spoken name from it.
 */
#include "form_field.h"

#include "styles.h"
#include "widgets/icons.h"
#include "widgets/input_decoration.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace quarrow {

// The decoration must not be null: it is re-parented here and asked for its line edit.
FormField::FormField(InputDecoration *decoration, Validator validator, QWidget *parent)
    : QWidget(parent), m_decoration(decoration), m_validator(std::move(validator))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    decoration->setParent(this);
    layout->addWidget(decoration);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("errorText"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    QFont font = m_error->font();
    font.setPixelSize(12);
    m_error->setFont(font);
    QPalette p = m_error->palette();
    p.setColor(QPalette::WindowText, errorColor());
    m_error->setPalette(p);
    m_error->hide();
    layout->addWidget(m_error);
    // Focus given to the form field lands in the line edit, so a form can focus a failed field
    // directly.
    setFocusProxy(lineEdit());
}

QLineEdit *FormField::lineEdit() const { return m_decoration->field(); }
QString FormField::text() const { return lineEdit()->text(); }
void FormField::setText(const QString &text) { lineEdit()->setText(text); }

bool FormField::validate()
{
    // A field without a validator counts as valid and gets an empty message, which also clears and
    // hides an earlier one.
    const QString message = m_validator ? m_validator(text()) : QString();
    m_error->setText(message);
    m_error->setAccessibleName(message);
    m_error->setVisible(!message.isEmpty());
    // Ties the message to the input itself, so a screen reader can tell it when the line edit has
    // focus.
    lineEdit()->setAccessibleDescription(message);
    return message.isEmpty();
}

QString FormField::errorText() const { return m_error->text(); }

QColor FormField::errorColor() { return Styles::error; }

PasswordToggle::PasswordToggle(QLineEdit *field, QWidget *parent) : QToolButton(parent), m_field(field)
{
    setObjectName(QStringLiteral("passwordToggle"));
    setAutoRaise(true);
    setIconSize(QSize(20, 20));
    setFocusPolicy(Qt::StrongFocus);
    QObject::connect(this, &QToolButton::clicked, this, [this] { setShown(!m_shown); });
    m_field->setEchoMode(QLineEdit::Password);
    restyle();
}

void PasswordToggle::setShown(bool shown)
{
    m_shown = shown;
    // The flag is set before this, as restyle() reads it to choose name and icon.
    m_field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    restyle();
}

void PasswordToggle::changeEvent(QEvent *event)
{
    // The icon is drawn in a fixed colour taken from the palette, so a new palette needs a new
    // icon.
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QToolButton::changeEvent(event);
}

void PasswordToggle::restyle()
{
    const QString name = m_shown ? tr("Hide password") : tr("Show password");
    setAccessibleName(name);
    setToolTip(name);
    setIcon(Icons::icon(m_shown ? Icon("visibility") : Icon("visibility_off"), palette().color(QPalette::WindowText), 20));
}

} // namespace quarrow
