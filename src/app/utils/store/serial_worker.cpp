#include "serial_worker.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>

namespace quarrow {

Q_LOGGING_CATEGORY(lcSerialWorker, "SerialWorker")

SerialWorker::SerialWorker(const QString &name)
    : m_context(std::make_unique<QObject>()), m_home(std::make_unique<QObject>())
{
    m_thread.setObjectName(name);
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

SerialWorker::~SerialWorker()
{
    finish(-1);
    // The thread has ended: nothing is delivered to the context any more.
    m_context.reset();
}

bool SerialWorker::isRunning() const { return !m_finished; }

void SerialWorker::deliverFinished()
{
    if (!m_finished)
        return;
    QCoreApplication::sendPostedEvents(m_home.get(), QEvent::MetaCall);
    // A waiter is resumed from the application's queue (OneShot).
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
}

void SerialWorker::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_context.get(), std::move(job), Qt::QueuedConnection);
}

bool SerialWorker::finish(int timeoutMs)
{
    if (m_finished)
        return true;
    // Queued behind every job given so far: the loop ends once they are done, and the thread's
    // own objects go with it, on it (a socket notifier refuses to be ended from elsewhere).
    post([context = m_context.get()] {
        qDeleteAll(context->findChildren<QObject *>(Qt::FindDirectChildrenOnly));
        QThread::currentThread()->quit();
    });
    const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    if (!m_thread.wait(deadline)) {
        qCWarning(lcSerialWorker).noquote() << m_thread.objectName() << "still had work after" << timeoutMs << "ms";
        return false;
    }
    m_finished = true;
    return true;
}

} // namespace quarrow
