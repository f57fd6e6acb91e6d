/*
 * Keeps a stack of pages over a root and lets a coroutine wait for the page it pushed. push()
 * files an answer under the page and suspends on it; pop() takes the page off the stack, fires
 * that answer and schedules the page's deletion. popPage(), Escape and the destructor all go
 * through pop().
 */
#include "navigator.h"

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
    // A second root is ignored; index 0 stays with the first.
    if (count() > 0)
        return;
    addWidget(root);
    setCurrentWidget(root);
}

QCoro::Task<PageResult> Navigator::push(QWidget *page)
{
    OneShot<PageResult> answer;
    m_waiting.insert(page, answer);
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
    co_return co_await answer;
}

void Navigator::pop(PageResult result)
{
    if (count() <= 1)
        return;
    QWidget *page = widget(count() - 1);
    removeWidget(page);
    setCurrentIndex(count() - 1);
    if (auto waiting = m_waiting.find(page); waiting != m_waiting.end()) {
        OneShot<PageResult> answer = *waiting;
        // The entry goes before the answer fires, so m_waiting no longer names a page that is on
        // its way out.
        m_waiting.erase(waiting);
        answer.fire(result);
    }
    page->deleteLater();
}

void Navigator::popPage(QWidget *pageOrChild, PageResult result)
{
    QWidget *page = pageOrChild;
    // Climbs to the direct child of this navigator, since indexOf() knows just the pages
    // themselves.
    while (page && page->parentWidget() != this)
        page = page->parentWidget();
    const int index = page ? indexOf(page) : -1;
    if (index <= 0)
        return;
    // With root, A, B and C stacked, a widget inside A gives index 1: C and B close with nullopt,
    // then A closes with the result.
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
