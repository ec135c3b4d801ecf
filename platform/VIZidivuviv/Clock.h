#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace VIZidivuviv {

// A point in wall-clock time (task wake-ups, event times).
using Date = std::chrono::system_clock::time_point;

// "Not scheduled" and "never": fixed dates inside the range of Date
// (2200-01-01 and 1700-01-01 UTC; nanosecond ticks reach only 1677..2262).
Date distantFuture();
Date distantPast();
bool isDistantFuture(Date date);

// "2026-12-14 05:48:35 +0000", as log lines show dates.
std::string dateDescription(Date date);

// Time for every timer in the library: a monotonic `now()` for scheduling plus the
// wall-clock `date()`. A wall-clock date is turned into a timer by its distance from
// `date()` at the moment it is scheduled; whoever schedules recomputes that distance
// when it reschedules, so a jump of the wall clock (sleep, clock change) only shifts
// wake-ups that are already armed.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;
    using TimerID = std::uint64_t;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;
    virtual Date date() const = 0;

    // Calls `fn` once at `at` (at once when `at` has passed). Callbacks run on the clock's
    // own thread (ManualClock: the thread that advances it) and must only hand work on.
    virtual TimerID schedule(TimePoint at, std::function<void()> fn) = 0;
    // After cancel returns, the callback will not start (it may be running already).
    virtual void cancel(TimerID id) = 0;

    TimerID scheduleAfter(Duration delay, std::function<void()> fn) { return schedule(now() + delay, std::move(fn)); }

    // The real clock: steady_clock and system_clock, callbacks on one timer thread.
    static std::shared_ptr<Clock> system();
    // The clock that timers use when none is given: system() unless a test replaced it.
    static std::shared_ptr<Clock> shared();
    static void setShared(std::shared_ptr<Clock> clock);
};

// Seconds (as the Parts give intervals) to a clock duration.
Clock::Duration seconds(double s);

// Test clock: time stands still until `advance` moves it; due callbacks then run in time
// order (equal times in the order scheduled) on the advancing thread.
class ManualClock : public Clock {
public:
    // Starts at 2026-01-01 00:00:00 UTC unless told otherwise.
    explicit ManualClock(Date start = Date(std::chrono::seconds(1767225600)));

    TimePoint now() const override;
    Date date() const override;
    TimerID schedule(TimePoint at, std::function<void()> fn) override;
    void cancel(TimerID id) override;

    void advance(Duration by);
    void advanceSeconds(double s) { advance(seconds(s)); }
    // Number of armed timers.
    std::size_t pendingTimers() const;

private:
    mutable std::mutex mutex_;
    TimePoint now_;
    Date startDate_;
    TimePoint startTime_;
    TimerID nextID_ = 1;
    // (time, id) orders by time, then by scheduling order.
    std::map<std::pair<TimePoint, TimerID>, std::function<void()>> timers_;
};

} // namespace VIZidivuviv
