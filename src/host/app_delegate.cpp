/*
 * Sets Qt's quit-on-last-window-closed behaviour once, from the delegate's own answer, at
 * construction.
 */
#include "app_delegate.h"

#include <QGuiApplication>

AppDelegate::AppDelegate(QObject *parent) : QObject(parent)
{
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
}
