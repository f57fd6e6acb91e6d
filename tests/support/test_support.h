#pragma once

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>

namespace testsupport {

// A service address published by a fixture; empty when the variable is unset.
QString env(const char *name);

namespace detail {
// Where the driver leaves what the task gave: done, and the exception if it threw one.
struct Finish {
    bool done = false;
    std::exception_ptr error;
    QEventLoop *loop = nullptr;

    void finished()
    {
        done = true;
        loop->quit();
    }
};

template<typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::optional<T> *result, Finish *finish)
{
    // An exception left in the driver's own task would be dropped with its frame, and the
    // loop would wait out the whole limit.
    try {
        *result = co_await std::move(task);
    } catch (...) {
        finish->error = std::current_exception();
    }
    finish->finished();
}
QCoro::Task<void> driveVoid(QCoro::Task<void> task, Finish *finish);

// Runs the loop until the driver is done or the limit has passed; rethrows what the task threw.
void await(Finish &finish, std::chrono::milliseconds limit);
} // namespace detail

// Runs a task to completion on the event loop (gives up after `limit`: then nullopt). An
// exception that leaves the task is printed and rethrown to the caller at once.
template<typename T>
std::optional<T> runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    std::optional<T> result;
    QEventLoop loop;
    detail::Finish finish{false, {}, &loop};
    auto driver = detail::drive(std::move(task), &result, &finish);
    detail::await(finish, limit);
    return result;
}

// The same for a task without a value: true when it finished.
bool runVoidTask(QCoro::Task<void> task, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Measures the longest gap between event-loop ticks while it lives ("the window never froze").
// A gap counts what the loop's thread held it for, running or blocked, and not the time it
// was ready but waited for a processor (its run delay in /proc/thread-self/schedstat): on a
// machine whose every core is busy, that wait is the machine's, not the program's.
class EventLoopChecker {
public:
    explicit EventLoopChecker(std::chrono::milliseconds tick = std::chrono::milliseconds(5));
    ~EventLoopChecker();
    EventLoopChecker(const EventLoopChecker &) = delete;
    EventLoopChecker &operator=(const EventLoopChecker &) = delete;
    qint64 longestStallMs() const { return m_longest; }
    // The same gap as the wall clock saw it, the machine's waits included.
    qint64 longestWallStallMs() const { return m_longestWall; }

private:
    qint64 runDelayMs() const;

    QTimer m_timer;
    QElapsedTimer m_clock;
    int m_schedstat = -1;
    qint64 m_last = 0;
    qint64 m_lastDelay = 0;
    qint64 m_longest = 0;
    qint64 m_longestWall = 0;
};

// A private, empty preference file for one test.
QString temporaryIniPath();

} // namespace testsupport

// The value a fixture published, as a QString named `var`. A fixture that did not run is a
// fault of the run, never a reason to skip: an unset variable fails the test.
#define REQUIRE_FIXTURE(var, name)                                                                                \
    const QString var = testsupport::env(name);                                                                   \
    QVERIFY2(!var.isEmpty(), name " is not set: its fixture did not run")

// The one skip there is: the sshd fixture needs root to create its test user, and says so in
// QUARROW_TEST_SSH_SKIP. Without that message, an sshd that did not publish its port fails.
#define SKIP_UNLESS_SSHD()                                                                                        \
    do {                                                                                                          \
        if (!testsupport::env("QUARROW_TEST_SSH_SKIP").isEmpty())                                                 \
            QSKIP(qPrintable(testsupport::env("QUARROW_TEST_SSH_SKIP")));                                         \
        QVERIFY2(!testsupport::env("QUARROW_TEST_SSH_PORT").isEmpty(),                                           \
                 "QUARROW_TEST_SSH_PORT is not set: the sshd fixture did not run");                               \
    } while (false)
