#pragma once

#include <QAbstractButton>
#include <QKeyEvent>

namespace quarrow {

// Enter clicks a button as Space does (Qt buttons take Space only). True when the key was taken.
inline bool clickOnEnter(QAbstractButton &button, QKeyEvent *event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    event->accept();
    if (!event->isAutoRepeat())
        button.click();
    return true;
}

} // namespace quarrow
