#include "test_support.h"

#include "utils/report/crash_reporter.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

namespace testsupport {

QString env(const char *name) { return qEnvironmentVariable(name); }

namespace detail {
QCoro::Task<void> driveVoid(QCoro::Task<void> task, Finish *finish)
{
    try {
        co_await std::move(task);
    } catch (...) {
        finish->error = std::current_exception();
    }
    finish->finished();
}

void await(Finish &finish, std::chrono::milliseconds limit)
{
    if (!finish.done) {
        QTimer::singleShot(limit, finish.loop, &QEventLoop::quit);
        finish.loop->exec();
    }
    if (finish.error) {
        qCritical().noquote() << "The awaited task threw:" << quarrow::CrashReporter::describe(finish.error);
        std::rethrow_exception(finish.error);
    }
}
} // namespace detail

bool runVoidTask(QCoro::Task<void> task, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    detail::Finish finish{false, {}, &loop};
    auto driver = detail::driveVoid(std::move(task), &finish);
    detail::await(finish, limit);
    return finish.done;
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
