#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace quarrow {

// A one-shot value that one coroutine can co_await: an answer from a dialog, a socket that
// became ready, a deadline that passed. Only the first fire() counts. The waiter is resumed
// from the event loop, never from inside fire(): whoever fires (a button handler, a socket
// notifier, a destructor) must be allowed to return before the awaiting code runs on and
// perhaps deletes the object that fired. Copies share one state, so the value outlives the
// object that gave it (QCoro may also copy an awaitable into the frame).
template<typename T>
class OneShot {
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };

public:
    bool isFired() const { return m_state->value.has_value(); }

    void fire(T value) const
    {
        if (m_state->value)
            return;
        m_state->value = std::move(value);
        if (auto waiter = std::exchange(m_state->waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    auto operator co_await() const noexcept
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
            T await_resume() { return *state->value; }
        };
        return Awaiter{m_state};
    }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace quarrow
