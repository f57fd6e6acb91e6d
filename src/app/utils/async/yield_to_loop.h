#pragma once

#include <QTimer>

#include <coroutine>

namespace quarrow {

// `co_await YieldToLoop{}` lets the event loop run once before the coroutine goes on: long work
// on the UI thread done in slices of a few milliseconds never freezes the window.
struct YieldToLoop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept
    {
        QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace quarrow
