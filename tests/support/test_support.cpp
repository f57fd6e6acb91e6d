#include "test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

namespace testsupport {

QString env(const char *name) { return qEnvironmentVariable(name); }

namespace detail {
QCoro::Task<void> driveVoid(QCoro::Task<void> task, bool *done, QEventLoop *loop)
{
    co_await std::move(task);
    *done = true;
    loop->quit();
}
} // namespace detail

bool runVoidTask(QCoro::Task<void> task, std::chrono::milliseconds limit)
{
    bool done = false;
    QEventLoop loop;
    auto driver = detail::driveVoid(std::move(task), &done, &loop);
    if (!done) {
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done;
}

EventLoopChecker::EventLoopChecker(std::chrono::milliseconds tick)
{
    m_clock.start();
    m_timer.setInterval(tick);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    });
    m_timer.start();
}

EventLoopChecker::~EventLoopChecker() { m_timer.stop(); }

QString temporaryIniPath()
{
    static QTemporaryDir dir;
    return dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".ini"));
}

} // namespace testsupport
