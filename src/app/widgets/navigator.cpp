#include "navigator.h"

#include <QCoro/QCoroSignal>
#include <QKeyEvent>
#include <QPointer>

namespace quarrow {

Navigator::Navigator(QWidget *parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("Navigator"));
}

Navigator::~Navigator()
{
    // Wake every pusher before its page goes, or its coroutine frame would never finish.
    while (count() > 1)
        pop();
}

void Navigator::setRoot(QWidget *root)
{
    if (count() > 0)
        return;
    addWidget(root);
    setCurrentWidget(root);
}

QCoro::Task<PageResult> Navigator::push(QWidget *page)
{
    QPointer<Navigator> self(this);
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
    while (true) {
        auto popped = co_await qCoro(this, &Navigator::pagePopped);
        const auto &[which, result] = popped;
        if (which == page)
            co_return result;
    }
}

void Navigator::pop(PageResult result)
{
    if (count() <= 1)
        return;
    QWidget *page = widget(count() - 1);
    removeWidget(page);
    setCurrentIndex(count() - 1);
    Q_EMIT pagePopped(page, result);
    page->deleteLater();
}

void Navigator::popPage(QWidget *pageOrChild, PageResult result)
{
    QWidget *page = pageOrChild;
    while (page && page->parentWidget() != this)
        page = page->parentWidget();
    const int index = page ? indexOf(page) : -1;
    if (index <= 0)
        return;
    while (count() - 1 > index)
        pop();
    pop(std::move(result));
}

Navigator *Navigator::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *nav = qobject_cast<Navigator *>(const_cast<QWidget *>(w)))
            return nav;
    }
    return nullptr;
}

void Navigator::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && count() > 1) {
        pop();
        event->accept();
        return;
    }
    QStackedWidget::keyPressEvent(event);
}

} // namespace quarrow
