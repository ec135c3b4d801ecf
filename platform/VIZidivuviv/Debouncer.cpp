#include "platform/VIZidivuviv/Debouncer.h"

#include "platform/VIZidivuviv/MainThread.h"

#include <mutex>
#include <optional>

namespace VIZidivuviv {

struct Debouncer::State {
    // The clock given, or null: then each timer goes on the clock shared when it is armed, as a
    // debouncer that outlives a change of the shared clock must (one made for the whole process).
    std::shared_ptr<Clock> given;
    // The clock the timer (if any) is armed on.
    std::shared_ptr<Clock> clock;
    std::mutex mutex;
    std::optional<Clock::TimerID> timer;
    std::uint64_t generation = 0;
    std::function<void()> action;
    std::function<void(std::function<void()>)> dispatch;
    // Leading edge: an action handed to its queue and not run yet, and the last call or run.
    bool leadingQueued = false;
    std::optional<Clock::TimePoint> lastActivity;
};

Debouncer::Debouncer(double seconds, std::shared_ptr<Clock> clock, Edge edge)
    : interval_(seconds), edge_(edge), state_(std::make_shared<State>()) {
    state_->given = clock;
    state_->clock = clock ? std::move(clock) : Clock::shared();
}

Debouncer::~Debouncer() {
    std::lock_guard lock(state_->mutex);
    if (state_->timer) state_->clock->cancel(*state_->timer);
    state_->timer.reset();
    state_->action = nullptr;
}

void Debouncer::debounce(std::function<void()> action) {
    schedule([](std::function<void()> fn) { postToMain(std::move(fn)); }, std::move(action));
}

void Debouncer::debounce(SerialExecutor& queue, std::function<void()> action) {
    schedule([q = &queue](std::function<void()> fn) { q->post(std::move(fn)); }, std::move(action));
}

void Debouncer::schedule(std::function<void(std::function<void()>)> dispatch, std::function<void()> action) {
    std::lock_guard lock(state_->mutex);
    auto clock = state_->given ? state_->given : Clock::shared();
    if (clock != state_->clock) {
        // What was armed on the clock before never fires where time now passes.
        if (state_->timer) state_->clock->cancel(*state_->timer);
        state_->timer.reset();
        state_->lastActivity.reset();
        state_->clock = std::move(clock);
    }
    const auto now = state_->clock->now();
    if (edge_ == Edge::leading) {
        const bool quiet = !state_->timer && (!state_->lastActivity || now - *state_->lastActivity >= seconds(interval_));
        state_->lastActivity = now;
        if (state_->leadingQueued || quiet) {
            state_->action = std::move(action);
            if (!state_->leadingQueued) runLeading(std::move(dispatch));
            return;
        }
    }
    if (state_->timer) state_->clock->cancel(*state_->timer);
    state_->action = std::move(action);
    state_->dispatch = std::move(dispatch);
    const std::uint64_t generation = ++state_->generation;
    std::weak_ptr<State> weak = state_;
    state_->timer = state_->clock->scheduleAfter(seconds(interval_), [weak, generation] {
        auto state = weak.lock();
        if (!state) return;
        std::function<void()> action;
        std::function<void(std::function<void()>)> dispatch;
        {
            std::lock_guard lock(state->mutex);
            // A call that came while this timer was already firing has re-armed it.
            if (state->generation != generation || !state->action) return;
            action = std::move(state->action);
            dispatch = std::move(state->dispatch);
            state->action = nullptr;
            state->timer.reset();
            state->lastActivity = state->clock->now();
        }
        // The owner may be gone by the time the queue gets to it; then the action is dropped.
        dispatch([weak, action = std::move(action)] {
            if (weak.lock()) action();
        });
    });
}

void Debouncer::flush() {
    std::function<void()> action;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->action) return;
        action = std::move(state_->action);
        state_->action = nullptr;
        if (state_->timer) state_->clock->cancel(*state_->timer);
        state_->timer.reset();
        state_->lastActivity = state_->clock->now();
    }
    action();
}

// Called with the mutex held.
void Debouncer::runLeading(std::function<void(std::function<void()>)> dispatch) {
    state_->leadingQueued = true;
    std::weak_ptr<State> weak = state_;
    dispatch([weak] {
        auto state = weak.lock();
        if (!state) return;
        std::function<void()> action;
        {
            std::lock_guard lock(state->mutex);
            state->leadingQueued = false;
            state->lastActivity = state->clock->now();
            action = std::move(state->action);
            state->action = nullptr;
        }
        if (action) action();
    });
}

} // namespace VIZidivuviv
