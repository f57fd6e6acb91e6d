#pragma once

#include "quarrow_export.h"
#include "widgets/icon.h"

#include <QWidget>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QToolButton;

namespace quarrow {

// The look of a single-line text field around a QLineEdit: a label above, a leading icon, the
// field, an optional clear control and trailing control, and an underline or an outline.
// Built by Decorator::inputField / passwordField / searchField.
class QUARROW_EXPORT InputDecoration : public QWidget {
    Q_OBJECT
public:
    enum class Border { Underline, Outline };
    enum class Clear {
        None,
        Always,        // a small cross that only empties the field
        WhileNotEmpty, // a clear button that shows while there is text; emits cleared()
    };

    static constexpr int clearIconSize = 12;
    static constexpr int outlineRadius = 12;

    // Takes `field` in as a child (re-parenting it).
    InputDecoration(QLineEdit *field, const QString &label, Icon leadingIcon, Border border, Clear clear,
                    QWidget *trailing = nullptr, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QLabel *label() const { return m_label; }
    // nullptr when the decoration has no clear control.
    QToolButton *clearButton() const { return m_clear; }
    QWidget *trailing() const { return m_trailing; }

Q_SIGNALS:
    // The clear button of a search decoration emptied the field.
    void cleared();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Takes the field into the row, see-through and framed by the decoration.
    QLineEdit *takeField(const QString &label);
    QToolButton *buildClearControl();
    void updateClearVisibility();
    void restyle();
    QRect frameRect() const;

    QLineEdit *m_field = nullptr;
    QLabel *m_label = nullptr;
    QLabel *m_leading = nullptr;
    QToolButton *m_clear = nullptr;
    QWidget *m_trailing = nullptr;
    QWidget *m_row = nullptr;
    Icon m_leadingIcon;
    Border m_border;
    Clear m_clearMode;
};

} // namespace quarrow
