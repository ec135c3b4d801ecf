#pragma once

// How long the main thread keeps a posted event waiting: a watcher thread posts a beat, notes
// when it runs, and posts the next a few milliseconds later.
//
// A beat's wait has three parts. The main thread computed (its time on a processor); it was
// blocked (on the disk, a lock, a timer, another thread); or it stood ready to run while other
// programs had the processors. Only the last part grows with whatever else the machine runs,
// and is taken off: the kernel counts, for each thread, its time on a processor and the time
// it stood ready without one (/proc/.../schedstat), and a beat's own wait is its wait less
// what the second count grew by. A main thread blocked counts whatever blocked it: a read of
// the disk freezes the window as long as a lock does. Where the kernel says nothing, the whole
// wait counts as the thread's own.

#include "platform/VIZidivuviv/MainThread.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace walk_test {

// The text of a small file of /proc; empty when it cannot be read.
inline std::string procText(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

// What the kernel has counted for the thread of the task folder `task` ("/proc/self/task/<id>/",
// "/proc/thread-self/"): its time on a processor, and the time it stood ready without one.
struct ProcessorTimes {
    std::chrono::nanoseconds on{}, ready{};
};
inline std::optional<ProcessorTimes> processorTimes(const std::string& task) {
    unsigned long long on = 0, ready = 0;
    if (std::sscanf(procText(task + "schedstat").c_str(), "%llu %llu", &on, &ready) != 2) return std::nullopt;
    return ProcessorTimes{std::chrono::nanoseconds(on), std::chrono::nanoseconds(ready)};
}

// How long the main thread may keep a posted event waiting of its own, computing and blocked.
// A loaded machine stretches a block the main thread did not cause: a lock held by a thread
// kept from a processor, a write the kernel holds back while others fill the disk's queue
// (a second of that seen beside twenty busy compilers). A freeze of a second and a half fails.
inline constexpr auto kOwnWaitBound = std::chrono::milliseconds(1500);

class MainLatencyProbe {
public:
    struct Wait {
        std::chrono::milliseconds own{};        // the main thread's own part
        std::chrono::milliseconds computing{};  // of that, on a processor
        std::chrono::milliseconds clock{};      // by the clock, the machine's part included
    };

    MainLatencyProbe() {
        const long mainThread = VIZidivuviv::runOnMainQueueWithoutDeadlocking([] { return ::syscall(SYS_gettid); });
        state_->mainTask = "/proc/self/task/" + std::to_string(mainThread) + "/";
        thread_ = std::thread([this] { loop(); });
    }
    ~MainLatencyProbe() {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
        }
        state_->cv.notify_all();
        thread_.join();
    }
    // The longest own wait of a beat since the last reset (with that beat's wait by the clock)
    // and the longest computing, a beat still waiting included.
    Wait worst() {
        std::lock_guard lock(state_->mutex);
        foldAnswer(*state_);
        auto worst = state_->worst;
        if (state_->waiting) fold(worst, measure(*state_, Clock::now(), processorTimes(state_->mainTask)));
        return worst;
    }
    void reset() {
        std::lock_guard lock(state_->mutex);
        state_->worst = {};
    }

private:
    using Clock = std::chrono::steady_clock;
    // The beat takes no lock: a watcher that lost its processor while holding one would hold
    // the beat, and the wait would be counted as the main thread's.
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool stopping = false;
        std::atomic<bool> waiting{false};
        std::string mainTask;
        // The beat under way: when it was sent, and the main thread's times then.
        Clock::time_point sent;
        std::optional<ProcessorTimes> atSend;
        // What the beat measured when it ran.
        std::atomic<std::int64_t> answeredOwn{0}, answeredComputing{0}, answeredClock{0};
        std::atomic<bool> unfolded{false};  // the answer is not in `worst` yet
        Wait worst;  // under `mutex`
    };
    static void fold(Wait& worst, const Wait& waited) {
        if (waited.own > worst.own) worst.own = waited.own, worst.clock = waited.clock;
        worst.computing = std::max(worst.computing, waited.computing);
    }
    // Under `mutex`: the last beat's answer, once.
    static void foldAnswer(State& s) {
        if (!s.unfolded.exchange(false)) return;
        fold(s.worst, {std::chrono::milliseconds(s.answeredOwn.load()), std::chrono::milliseconds(s.answeredComputing.load()),
                       std::chrono::milliseconds(s.answeredClock.load())});
    }
    static std::chrono::milliseconds ms(Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(d, Clock::duration::zero()));
    }
    // The wait of the beat under way, were it to run at `at` with the main thread's times at
    // `times`. A beat sent while the main thread stood ready counts that whole stand as the
    // machine's, also its part before the beat: the own part is never too large.
    static Wait measure(const State& s, Clock::time_point at, std::optional<ProcessorTimes> times) {
        const auto clock = at - s.sent;
        Clock::duration standing{}, computing = clock;
        if (s.atSend && times) {
            standing = std::chrono::duration_cast<Clock::duration>(times->ready - s.atSend->ready);
            computing = std::chrono::duration_cast<Clock::duration>(times->on - s.atSend->on);
        }
        const auto own = clock - standing;
        return {ms(own), ms(std::min(computing, own)), ms(clock)};
    }
    void loop() {
        auto state = state_;
        std::unique_lock lock(state->mutex);
        auto answered = [&] { return !state->waiting.load() || state->stopping; };
        while (!state->stopping) {
            state->sent = Clock::now();
            state->atSend = processorTimes(state->mainTask);
            state->waiting = true;
            lock.unlock();
            VIZidivuviv::postToMain([state] {
                const auto waited = measure(*state, Clock::now(), processorTimes("/proc/thread-self/"));
                state->answeredOwn = waited.own.count();
                state->answeredComputing = waited.computing.count();
                state->answeredClock = waited.clock.count();
                state->unfolded = true;
                state->waiting = false;
                state->cv.notify_all();
            });
            lock.lock();
            // The beat notifies without the lock: looked at again every few milliseconds.
            while (!state->cv.wait_for(lock, std::chrono::milliseconds(5), answered)) {
            }
            foldAnswer(*state);
            // The beat's period, not a wait for the application.
            state->cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return state->stopping; });
        }
    }
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

} // namespace walk_test
