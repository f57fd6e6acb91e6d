#pragma once

#include "quarrow_export.h"
#include "utils/async/one_shot.h"

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <memory>

namespace quarrow {

// Lets operations take turns in the order they asked: statements on one connection, keychain
// jobs, the selection sequences of a screen. A Turn passes itself on when it is destroyed,
// however its holder ends. The queue's state is shared with every Turn and waiter, so a turn
// may outlive the object that owns the queue.
class QUARROW_EXPORT TurnQueue {
    struct State {
        bool busy = false;
        std::deque<OneShot<bool>> waiting;
        std::function<void(bool busy)> busyChanged;
    };

public:
    class QUARROW_EXPORT Turn {
    public:
        Turn() = default;
        Turn(Turn &&other) noexcept : m_state(std::exchange(other.m_state, nullptr)) {}
        Turn &operator=(Turn &&other) noexcept;
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        ~Turn() { release(); }

        // Hands the turn to the next waiter (or leaves the queue idle) before the end of scope.
        void release();

    private:
        friend class TurnQueue;
        explicit Turn(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    // Completes when it is the caller's turn. A waiter is resumed from the event loop, so a
    // long queue never nests resumptions on the stack.
    QCoro::Task<Turn> take() { return take(m_state); }

    bool isBusy() const { return m_state->busy; }
    // Told when the queue goes from idle to busy and back (not on a hand-over between turns).
    void onBusyChanged(std::function<void(bool busy)> handler) { m_state->busyChanged = std::move(handler); }

private:
    static QCoro::Task<Turn> take(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace quarrow
