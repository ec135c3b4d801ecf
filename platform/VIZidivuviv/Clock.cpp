/*
 * Supplies time and one-shot timers in two forms: a process-wide clock whose background thread
 * sleeps until the next timer is due, and a manual one whose time moves only when it is advanced.
 * Both keep timers in a map sorted by due time and then id, so the first entry is the next to run.
 * A callback is taken out of the map and the mutex released before it runs, which lets it schedule
 * or cancel timers itself.
 */
#include "platform/VIZidivuviv/Clock.h"

#include <condition_variable>
#include <ctime>
#include <thread>
#include <vector>

namespace VIZidivuviv {

Date distantFuture() { return Date(std::chrono::seconds(7258118400LL)); }   // 2200-01-01
Date distantPast() { return Date(std::chrono::seconds(-8520336000LL)); }    // 1700-01-01
// Dates after the marker count too, not just the marker itself.
bool isDistantFuture(Date date) { return date >= distantFuture(); }

std::string dateDescription(Date date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buf;
}

Clock::Duration seconds(double s) {
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(s));
}

namespace {

// One timer thread for the whole process; it is never torn down, so callbacks scheduled
// by static objects stay valid at exit.
class SystemClock : public Clock {
public:
    SystemClock() : thread_([this] { loop(); }) { thread_.detach(); }

    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    Date date() const override { return std::chrono::system_clock::now(); }

    TimerID schedule(TimePoint at, std::function<void()> fn) override {
        TimerID id;
        {
            std::lock_guard lock(mutex_);
            id = nextID_++;
            timers_.emplace(std::make_pair(at, id), std::move(fn));
        }
        // The new timer may be due before the one the loop is waiting for, so the loop must look
        // again.
        cv_.notify_all();
        return id;
    }

    // The map is sorted by time, so finding an id takes a linear search; an id that has fired or
    // is unknown changes nothing.
    void cancel(TimerID id) override {
        std::lock_guard lock(mutex_);
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->first.second == id) {
                timers_.erase(it);
                return;
            }
        }
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (timers_.empty()) {
                cv_.wait(lock);
                continue;
            }
            const auto first = timers_.begin();
            // A copy: the wait reads the time again after waking, when a cancel may have erased the timer.
            const TimePoint due = first->first.first;
            if (due > std::chrono::steady_clock::now()) {
                // Waking can mean a timeout, a new timer or nothing at all, so the first entry is
                // chosen afresh.
                cv_.wait_until(lock, due);
                continue;
            }
            auto fn = std::move(first->second);
            timers_.erase(first);
            lock.unlock();
            try {
                fn();
            } catch (...) {
                // A timer callback only hands work on; an error there must not stop the clock.
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    TimerID nextID_ = 1;
    std::map<std::pair<TimePoint, TimerID>, std::function<void()>> timers_;
    // Declared last so that the mutex, condition variable and map exist before the thread starts
    // to use them.
    std::thread thread_;
};

std::mutex gClockMutex;
std::shared_ptr<Clock> gClock;

} // namespace

std::shared_ptr<Clock> Clock::system() {
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

std::shared_ptr<Clock> Clock::shared() {
    std::lock_guard lock(gClockMutex);
    // Also the way back after setShared(nullptr): the next call installs the system clock again.
    if (!gClock) gClock = system();
    return gClock;
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(gClockMutex);
    gClock = std::move(clock);
}

ManualClock::ManualClock(Date start)
    : now_(std::chrono::steady_clock::time_point(std::chrono::hours(1000))), startDate_(start), startTime_(now_) {}

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Date ManualClock::date() const {
    std::lock_guard lock(mutex_);
    return startDate_ + std::chrono::duration_cast<Date::duration>(now_ - startTime_);
}

Clock::TimerID ManualClock::schedule(TimePoint at, std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    const TimerID id = nextID_++;
    timers_.emplace(std::make_pair(at, id), std::move(fn));
    return id;
}

void ManualClock::cancel(TimerID id) {
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->first.second == id) {
            timers_.erase(it);
            return;
        }
    }
}

// With timers at +1 s and +3 s, advancing by 2 s runs the first with now() at +1 s, then stops at
// +2 s with the other still armed. A timer that a callback adds at or before the target runs in
// the same call.
void ManualClock::advance(Duration by) {
    std::unique_lock lock(mutex_);
    const TimePoint target = now_ + by;
    for (;;) {
        const auto first = timers_.begin();
        if (first == timers_.end() || first->first.first > target) break;
        // A timer scheduled in the past runs without moving time backwards.
        if (first->first.first > now_) now_ = first->first.first;
        auto fn = std::move(first->second);
        timers_.erase(first);
        lock.unlock();
        fn();
        lock.lock();
    }
    now_ = target;
}

std::size_t ManualClock::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

} // namespace VIZidivuviv
