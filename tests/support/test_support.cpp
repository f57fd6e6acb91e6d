/*
 * Runs coroutine tasks to their end inside a nested event loop and measures how long that loop is
 * held up. The driver leaves its outcome in a Finish on the caller's stack, and await() reads it
 * there and rethrows any stored exception. EventLoopChecker samples a clock and the thread's run
 * delay on each timer tick.
 */
#include "test_support.h"

#include "utils/report/crash_reporter.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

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
    // A task that ended without suspending has already called quit(), which does nothing before
    // exec(); entering the loop then would last until the limit.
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
    // The thread that runs the loop is the one that makes the checker.
    m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    m_lastDelay = runDelayMs();
    m_clock.start();
    m_timer.setInterval(tick);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        const qint64 now = m_clock.elapsed();
        const qint64 delay = runDelayMs();
        m_longestWall = std::max(m_longestWall, now - m_last);
        // A 40 ms gap during which the run delay grew by 30 ms counts as 10 ms here, but as 40 in
        // m_longestWall.
        m_longest = std::max(m_longest, now - m_last - (delay - m_lastDelay));
        m_last = now;
        m_lastDelay = delay;
    });
    m_timer.start();
}

EventLoopChecker::~EventLoopChecker()
{
    m_timer.stop();
    if (m_schedstat >= 0)
        ::close(m_schedstat);
}

// The second field of schedstat: nanoseconds spent ready to run, waiting for a processor.
// Without it (no schedstat in this kernel) every gap counts whole.
qint64 EventLoopChecker::runDelayMs() const
{
    if (m_schedstat < 0)
        return 0;
    char text[128];
    // Reading at offset 0 each time gives fresh figures from the one open descriptor.
    const ssize_t read = ::pread(m_schedstat, text, sizeof text - 1, 0);
    if (read <= 0)
        return 0;
    text[read] = '\0';
    unsigned long long running = 0, waiting = 0;
    if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2)
        return 0;
    return qint64(waiting / 1000000);
}

QString temporaryIniPath()
{
    // Shared by all calls and removed at program exit; the UUID keeps the paths apart.
    static QTemporaryDir dir;
    return dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".ini"));
}

} // namespace testsupport
