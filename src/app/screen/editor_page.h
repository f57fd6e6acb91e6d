#pragma once

#include "quarrow_export.h"
#include "widgets/form_field.h"
#include "widgets/icon.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quarrow {

class InputDecoration;
class TitleBar;

// What the record editors (connection, SSH tunnel) share: a title bar with a back control,
// under it the form in a centred scrolling column, fields found by label and validated
// together, and Return in any field submitting the form.
class QUARROW_EXPORT EditorPage : public QWidget {
    Q_OBJECT
public:
    TitleBar *titleBar() const { return m_titleBar; }
    // A field by the label it was made with.
    FormField *field(const QString &label) const;

    // Whole digits, 1 to 65535 (the caller trims).
    static bool isPortNumber(const QString &text);

protected:
    EditorPage(const QString &title, QWidget *parent);

    // Runs on Return in any field.
    virtual void submit() = 0;

    // The control that takes the keyboard when the page is shown. Not a focus proxy: Tab
    // arriving at a page with a proxy jumps to the proxy, past the title bar's controls.
    void setInitialFocus(QWidget *control) { m_initialFocus = control; }
    void focusInEvent(QFocusEvent *event) override;

    // An icon action at the end of the title bar. Added before buildForm(), so that Tab
    // reaches it before the form.
    QToolButton *addTitleAction(const QString &objectName, const QString &name, Icon icon);
    // The layout of the form's column; what goes in, in visual order, is also the Tab order.
    QVBoxLayout *buildForm();

    // A line edit named after its label that submits the form on Return.
    QLineEdit *newLineEdit(const QString &label);
    FormField *addField(InputDecoration *decoration, FormField::Validator validator);
    FormField *addTextField(const QString &label, Icon icon, FormField::Validator validator);
    // Which fields a validation covers: ShownFields leaves out the hidden ones (they belong to
    // another choice on the page).
    enum FieldScope { AllFields, ShownFields };
    // Shows each field's message; the first failing field takes the focus.
    bool validateFields(FieldScope scope = AllFields);

    QPushButton *buildSaveButton(const QString &text, const QString &objectName, QWidget *parent);

    static QLabel *iconLabel(Icon icon, const QColor &color, QWidget *parent, int size = 24);
    // A flat button that lays out its own children (labels), for clickable rows and cards.
    static QPushButton *makeRowButton(const QString &accessibleName, QWidget *parent);
    // Labels inside a button would take the button's text role; these rows are text, not buttons.
    static void useWindowText(QWidget *button);

private:
    TitleBar *m_titleBar = nullptr;
    QList<FormField *> m_fields;
    QPointer<QWidget> m_initialFocus;
};

} // namespace quarrow
