#pragma once

#include "quarrow_export.h"

#include <QToolButton>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

namespace quarrow {

class InputDecoration;

// One field of a form: a decorated line edit and, under it, the message of its validator.
// Like a form that validates only on request, the message is set or cleared by validate()
// and otherwise stays as it is while the user types.
class QUARROW_EXPORT FormField : public QWidget {
    Q_OBJECT
public:
    // Gives the message for a text, or an empty text when the text is valid.
    using Validator = std::function<QString(const QString &)>;

    // Takes the decoration (which holds the line edit) in.
    FormField(InputDecoration *decoration, Validator validator, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const;
    InputDecoration *decoration() const { return m_decoration; }
    QString text() const;
    void setText(const QString &text);

    bool validate();
    QString errorText() const;
    QLabel *errorLabel() const { return m_error; }

    static QColor errorColor();

private:
    InputDecoration *m_decoration;
    Validator m_validator;
    QLabel *m_error = nullptr;
};

// The show/hide button at the end of a password field: crossed-out eye while the text is
// hidden, open eye while it is shown. It switches the field's echo mode itself.
class QUARROW_EXPORT PasswordToggle : public QToolButton {
    Q_OBJECT
public:
    explicit PasswordToggle(QLineEdit *field, QWidget *parent = nullptr);

    void setShown(bool shown);

protected:
    void changeEvent(QEvent *event) override;

private:
    void restyle();

    QLineEdit *m_field;
    bool m_shown = false;
};

} // namespace quarrow
