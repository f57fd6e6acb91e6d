#pragma once

#include "quarrow_export.h"
#include "utils/async/one_shot.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quarrow {

// One thread of its own that runs jobs one at a time, in the order they were given: what is
// only ever touched through it needs no lock. A job's result, or what it threw, comes back to
// the UI thread. Once finished, jobs run at once on the caller's thread, so nothing given late
// (at exit) is dropped.
class QUARROW_EXPORT SerialWorker {
public:
    // Starts the thread and returns without waiting for it: jobs given meanwhile wait in its
    // queue, and the caller (often the window's start) does not wait for the system to
    // schedule a new thread.
    explicit SerialWorker(const QString &name);
    ~SerialWorker(); // waits for every job given so far
    SerialWorker(const SerialWorker &) = delete;
    SerialWorker &operator=(const SerialWorker &) = delete;

    // Called on the UI thread; the job is queued before this returns.
    template<typename T>
    QCoro::Task<T> run(std::function<T()> job)
    {
        if (!isRunning())
            co_return job();
        OneShot<Outcome<T>> done;
        QObject *home = m_home.get();
        post([job = std::move(job), done, home] {
            Outcome<T> outcome;
            try {
                outcome.value.emplace(job());
            } catch (...) {
                outcome.error = std::current_exception();
            }
            QMetaObject::invokeMethod(
                home, [done, outcome] { done.fire(outcome); }, Qt::QueuedConnection);
        });
        Outcome<T> outcome = co_await done;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        co_return std::move(*outcome.value);
    }

    // Lets the jobs given so far finish, then ends the thread; false when they did not finish
    // within the time (the thread then goes on with them).
    bool finish(int timeoutMs);
    // False once finished: jobs then run on the caller's thread.
    bool isRunning() const;
    // The parent for objects that a job makes and that belong to the thread (a file watch):
    // they are deleted on the thread, as its last job, when it finishes.
    QObject *threadObjects() const { return m_context.get(); }
    // Once finished, hands the results still on their way to whoever waits for them, now:
    // a waiting coroutine that is never resumed would never be freed.
    void deliverFinished();

private:
    template<typename T>
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };

    void post(std::function<void()> job);

    QThread m_thread;
    std::unique_ptr<QObject> m_context; // lives in m_thread: where the jobs are delivered
    std::unique_ptr<QObject> m_home;    // lives in the caller's thread: where the results are delivered
    bool m_finished = false;
};

} // namespace quarrow
