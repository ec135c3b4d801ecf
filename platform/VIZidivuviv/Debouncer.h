#pragma once

#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/Executors.h"

#include <functional>
#include <memory>

namespace VIZidivuviv {

// Runs an action once after calls stop coming: each call replaces the pending action and
// restarts the interval; when the interval passes without a call, the last action runs on
// the queue it was given. Calls may come from any thread.
//
// With `Edge::leading`, a call after a quiet interval is handed to its queue at once (calls
// made before the queue runs it replace its action), so a first state is not held back;
// the calls that follow within the interval are debounced as above.
class Debouncer {
public:
    enum class Edge { trailing, leading };

    // `clock` null: each timer goes on Clock::shared() as it is when the timer is armed.
    explicit Debouncer(double seconds, std::shared_ptr<Clock> clock = nullptr, Edge edge = Edge::trailing);
    ~Debouncer();  // a pending action is dropped, also one already handed to its queue

    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    // Runs `action` on the main thread.
    void debounce(std::function<void()> action);
    // Runs `action` on `queue`, which must outlive the pending call.
    void debounce(SerialExecutor& queue, std::function<void()> action);

    // Runs a waiting action now, on the calling thread; its queued or timed run then finds
    // nothing to do.
    void flush();

    double interval() const { return interval_; }

private:
    struct State;
    void schedule(std::function<void(std::function<void()>)> dispatch, std::function<void()> action);
    void runLeading(std::function<void(std::function<void()>)> dispatch);

    double interval_;
    Edge edge_;
    std::shared_ptr<State> state_;
};

} // namespace VIZidivuviv
