#pragma once

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace testsupport {

// A service address published by a fixture; empty when the variable is unset.
QString env(const char *name);

namespace detail {
template<typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::optional<T> *result, bool *done, QEventLoop *loop)
{
    *result = co_await std::move(task);
    *done = true;
    loop->quit();
}
QCoro::Task<void> driveVoid(QCoro::Task<void> task, bool *done, QEventLoop *loop);
} // namespace detail

// Runs a task to completion on the event loop (gives up after `limit`: then nullopt).
template<typename T>
std::optional<T> runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    std::optional<T> result;
    bool done = false;
    QEventLoop loop;
    auto driver = detail::drive(std::move(task), &result, &done, &loop);
    if (!done) {
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return result;
}

bool runVoidTask(QCoro::Task<void> task, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Measures the longest gap between event-loop ticks while it lives ("the window never froze").
class EventLoopChecker {
public:
    explicit EventLoopChecker(std::chrono::milliseconds tick = std::chrono::milliseconds(5));
    ~EventLoopChecker();
    qint64 longestStallMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// A private, empty preference file for one test.
QString temporaryIniPath();

} // namespace testsupport
