/*
 * Grants turns first come, first served, through a state shared by the queue, its turns and its
 * waiters. That state has no lock, so it belongs to one thread.
 */
#include "turn_queue.h"

namespace quarrow {

TurnQueue::Turn &TurnQueue::Turn::operator=(Turn &&other) noexcept
{
    if (this != &other) {
        release();
        m_state = std::exchange(other.m_state, nullptr);
    }
    return *this;
}

void TurnQueue::Turn::release()
{
    // The member is emptied first, so a repeated release does nothing, while the local copy keeps
    // the state alive through the handler.
    const std::shared_ptr<State> state = std::exchange(m_state, nullptr);
    if (!state)
        return;
    if (!state->waiting.empty()) {
        // Handed over: busy stays set, so nobody can slip in before the next one resumes.
        const OneShot<bool> next = state->waiting.front();
        state->waiting.pop_front();
        next.fire(true);
        return;
    }
    state->busy = false;
    if (state->busyChanged)
        state->busyChanged(false);
}

QCoro::Task<TurnQueue::Turn> TurnQueue::take(std::shared_ptr<State> state)
{
    if (state->busy) {
        const OneShot<bool> mine;
        state->waiting.push_back(mine);
        co_await mine;
    } else {
        state->busy = true;
        if (state->busyChanged)
            state->busyChanged(true);
    }
    co_return Turn(state);
}

} // namespace quarrow
