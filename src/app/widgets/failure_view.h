#pragma once

#include "quarrow_export.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace quarrow {

// What a screen shows instead of its content when loading failed: optionally the empty-state
// picture, the screen's own failure text, the cause below it and optionally one action (such
// as "Retry"). The texts wrap and are given their full height, whatever the width.
class QUARROW_EXPORT FailureView : public QWidget {
    Q_OBJECT
public:
    enum Picture { WithoutPicture, WithPicture };

    // An empty `actionText` gives no action.
    FailureView(const QString &text, const QString &actionText, Picture picture, QWidget *parent = nullptr);

    void setCause(const QString &cause);
    QString cause() const;
    // One more line below the cause, such as a hint where the missing server comes from;
    // empty hides it.
    void setNote(const QString &note);

    QLabel *textLabel() const { return m_text; }
    QLabel *causeLabel() const { return m_cause; }
    QLabel *noteLabel() const { return m_note; }
    QPushButton *actionButton() const { return m_action; }

Q_SIGNALS:
    void actionTriggered();

private:
    QLabel *m_text = nullptr;
    QLabel *m_cause = nullptr;
    QLabel *m_note = nullptr;
    QPushButton *m_action = nullptr;
};

} // namespace quarrow
