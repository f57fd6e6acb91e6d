#pragma once

#include "utils/async/one_shot.h"
#include "quarrow_export.h"
#include "widgets/icon.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quarrow {

// A modal alert in the platform's style: a title (optionally with an icon), a message or
// custom content, and a row of actions. Awaitable: ask() completes with the index of the
// action pressed, or -1 when the dialog was closed otherwise (Escape, the window's close
// control, its parent going away).
class QUARROW_EXPORT AlertDialog : public QDialog {
    Q_OBJECT
public:
    enum class Role {
        Normal,
        Default,     // pressed by Enter
        Destructive, // drawn in the warning colour
    };
    struct Action {
        QString text;
        Role role = Role::Normal;
    };

    // How wide custom content may be: the message's width, or as wide as the window allows.
    enum class ContentWidth { Message, Window };
    // What a click outside the dialog, on its window, does.
    enum class OutsideClick { Ignored, Dismisses };

    static constexpr int dismissed = -1;
    static constexpr int messageMaxWidth = 480;
    // What the dialog leaves free of its window on each side when it follows the window.
    static constexpr int windowMargin = 24;

    AlertDialog(const QString &title, const QString &message, const QList<Action> &actions, QWidget *parent);
    ~AlertDialog() override;

    // An icon shown in front of the title, in the given colour; its name is its accessible name.
    void setTitleIcon(Icon icon, const QColor &color);
    // Replaces the message by custom content (taken over by the dialog). Content as wide as
    // the window keeps the dialog inside the window, whose size it follows.
    void setContent(QWidget *content, ContentWidth width = ContentWidth::Message);
    void setOutsideClick(OutsideClick outsideClick);
    // A further text under the message (such as the cause of a failure); empty hides it.
    void setDetail(const QString &detail);

    QString title() const;
    QString message() const;
    QString detail() const;
    QPushButton *actionButton(int index) const;
    int actionCount() const { return m_buttons.size(); }

    // Opens the dialog window-modally and waits for the answer.
    QCoro::Task<int> ask();

    // Builds a dialog over the context's window, waits for the answer, deletes the dialog.
    static QCoro::Task<int> show(QWidget *context, QString title, QString message, QList<Action> actions);

    static QColor warningColor();

Q_SIGNALS:
    void answered(int index);

public Q_SLOTS:
    void done(int result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fitToWindow();
    QHBoxLayout *buildTitleRow(const QString &title);
    QHBoxLayout *buildActionRow(const QList<Action> &actions);
    void finish(int index);

    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_detail = nullptr;
    QVBoxLayout *m_body = nullptr;
    QList<QPushButton *> m_buttons;
    QWidget *m_content = nullptr;
    ContentWidth m_contentWidth = ContentWidth::Message;
    OutsideClick m_outsideClick = OutsideClick::Ignored;
    OneShot<int> m_answer;
};

} // namespace quarrow
