#pragma once

#include "quarrow_export.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <concepts>
#include <exception>
#include <functional>
#include <type_traits>

namespace quarrow {

// Where errors that escape detached work go. The crash reporter puts itself here when it is
// installed; until then they are only logged. The library sits below the reporter, so it
// reaches it through this sink.
using EscapedErrorSink = std::function<void(std::exception_ptr error, const QString &where)>;
QUARROW_EXPORT void setEscapedErrorSink(EscapedErrorSink sink);
QUARROW_EXPORT void reportEscapedError(std::exception_ptr error, const QString &where);

namespace detail {
template<typename T>
struct IsTask : std::false_type {};
template<typename T>
struct IsTask<QCoro::Task<T>> : std::true_type {};

// A task that nobody awaits keeps its exception in its promise, and QCoro drops it with the
// frame: awaiting it here is what lets the error be seen.
template<typename T>
QCoro::Task<void> watchDetached(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportEscapedError(std::current_exception(), QStringLiteral("asynchronous task"));
    }
}
} // namespace detail

// Starts work that nobody waits for, under the crash guard: an error that escapes it is
// reported, and the application goes on. Given a task, it watches the task to its end. Given
// a callable (a slot's body), it runs it now: Qt lets no exception pass through its event loop,
// so one that left a slot would end the process; and when the callable gives a task, that task
// is watched in turn.
template<typename T>
void startDetached(QCoro::Task<T> task)
{
    detail::watchDetached(std::move(task));
}

template<typename F>
    requires std::invocable<F &>
void startDetached(F &&work)
{
    try {
        if constexpr (detail::IsTask<std::invoke_result_t<F &>>::value)
            startDetached(std::invoke(work));
        else
            std::invoke(work);
    } catch (...) {
        reportEscapedError(std::current_exception(), QStringLiteral("slot"));
    }
}

} // namespace quarrow
