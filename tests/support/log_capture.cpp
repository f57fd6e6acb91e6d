/*
 * Records log lines from the whole process into one mutex-guarded list, then passes them to the
 * handler that was there before. Overlapping captures share that list: the first clears it and
 * installs the handler, the last restores the old one, and clear() empties it for all of them.
 */
#include "log_capture.h"

#include <QMutex>
#include <QtGlobal>

namespace {
QMutex mutex;
QList<LogCapture::Line> captured;
QtMessageHandler previous = nullptr;
int active = 0;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&mutex);
        captured.append({QString::fromUtf8(context.category ? context.category : "default"), message});
    }
    // Called after the mutex is released, so other threads can log meanwhile.
    if (previous)
        previous(type, context, message);
}
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&mutex);
    if (active++ == 0) {
        captured.clear();
        previous = qInstallMessageHandler(handler);
    }
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&mutex);
    if (--active == 0)
        qInstallMessageHandler(previous);
}

QList<LogCapture::Line> LogCapture::lines() const
{
    QMutexLocker lock(&mutex);
    return captured;
}

QStringList LogCapture::messages(const QString &category) const
{
    QMutexLocker lock(&mutex);
    QStringList out;
    for (const Line &l : captured) {
        if (l.category == category)
            out.append(l.message);
    }
    return out;
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
}
