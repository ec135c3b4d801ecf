#pragma once

// How long the main thread keeps a posted event waiting: a watcher thread posts a beat, notes
// when it runs, and posts the next a few milliseconds later.
//
// A beat's wait has two parts. The main thread's own: it ran other work first, or it slept
// (on a lock, a timer, another thread). And the machine's: it stood ready to run while other
// programs had the processors, or it waited for the disk, which other programs share too. Only
// the first is the application's; the second grows with whatever else the machine runs, so
// it is taken off:
// - the kernel counts, for each thread, the time it stood ready without a processor (the
//   second field of /proc/.../schedstat): a beat's wait less what that count grew by;
// - a thread waiting for the disk is in uninterruptible sleep ("D" in /proc/.../stat): once a
//   beat has waited a while, the watcher looks at the main thread every few milliseconds, and
//   a stretch it saw in that state at both ends is the disk's.
// A main thread that computes or sleeps stays in the count whole, however loaded the machine.
// Where the kernel says nothing, the whole wait counts as the thread's own.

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

// The time the thread of the task folder `task` ("/proc/self/task/<id>/", "/proc/thread-self/")
// has stood ready to run without a processor; none where the kernel does not say.
inline std::optional<std::chrono::nanoseconds> readyWithoutProcessor(const std::string& task) {
    unsigned long long onProcessor = 0, ready = 0;
    if (std::sscanf(procText(task + "schedstat").c_str(), "%llu %llu", &onProcessor, &ready) != 2) return std::nullopt;
    return std::chrono::nanoseconds(ready);
}

// Whether the thread waits for the disk now (its state after the name in parentheses).
inline bool waitsForDisk(const std::string& task) {
    const auto stat = procText(task + "stat");
    const auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'D';
}

class MainLatencyProbe {
public:
    struct Wait {
        std::chrono::milliseconds own{};    // the main thread's own part
        std::chrono::milliseconds clock{};  // by the clock, the machine's part included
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
    // The beat that waited longest of its own since the last reset, a beat still waiting
    // included.
    Wait worst() {
        std::lock_guard lock(state_->mutex);
        auto worst = state_->worst;
        if (state_->waiting) {
            const auto waited = measure(*state_, Clock::now(), readyWithoutProcessor(state_->mainTask));
            if (waited.own > worst.own) worst = waited;
        }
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
        // The beat under way: when it was sent, the main thread's ready time then, and the
        // stretches of its wait the main thread spent waiting for the disk.
        Clock::time_point sent;
        std::optional<std::chrono::nanoseconds> readyAtSend;
        std::atomic<Clock::rep> disk{0};
        // What the beat measured when it ran.
        std::atomic<std::int64_t> answeredOwn{0}, answeredClock{0};
        Wait worst;  // under `mutex`
    };
    static std::chrono::milliseconds ms(Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(d, Clock::duration::zero()));
    }
    // The wait of the beat under way, were it to run at `at` with the main thread's ready time
    // at `ready`. A beat sent while the main thread stood ready counts that whole stand as the
    // machine's, also its part before the beat: the own part is never too large.
    static Wait measure(const State& s, Clock::time_point at, std::optional<std::chrono::nanoseconds> ready) {
        const auto clock = at - s.sent;
        const auto standing = s.readyAtSend && ready ? std::chrono::duration_cast<Clock::duration>(*ready - *s.readyAtSend)
                                                     : Clock::duration::zero();
        return {ms(clock - standing - Clock::duration(s.disk.load())), ms(clock)};
    }
    void loop() {
        auto state = state_;
        std::unique_lock lock(state->mutex);
        auto answered = [&] { return !state->waiting.load() || state->stopping; };
        while (!state->stopping) {
            state->sent = Clock::now();
            state->readyAtSend = readyWithoutProcessor(state->mainTask);
            state->disk = 0;
            state->waiting = true;
            lock.unlock();
            VIZidivuviv::postToMain([state] {
                const auto waited = measure(*state, Clock::now(), readyWithoutProcessor("/proc/thread-self/"));
                state->answeredOwn = waited.own.count();
                state->answeredClock = waited.clock.count();
                state->waiting = false;
                state->cv.notify_all();
            });
            lock.lock();
            // A beat that waits long: the main thread is looked at until it is answered.
            if (!state->cv.wait_for(lock, std::chrono::milliseconds(20), answered)) {
                auto seen = Clock::now();
                bool onDisk = waitsForDisk(state->mainTask);
                while (!state->cv.wait_for(lock, std::chrono::milliseconds(2), answered)) {
                    lock.unlock();
                    const auto now = Clock::now();
                    const bool nowOnDisk = waitsForDisk(state->mainTask);
                    if (onDisk && nowOnDisk) state->disk += (now - seen).count();
                    seen = now, onDisk = nowOnDisk;
                    lock.lock();
                }
            }
            if (!state->waiting) {
                const Wait waited{std::chrono::milliseconds(state->answeredOwn.load()), std::chrono::milliseconds(state->answeredClock.load())};
                if (waited.own > state->worst.own) state->worst = waited;
            }
            // The beat's period, not a wait for the application.
            state->cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return state->stopping; });
        }
    }
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

} // namespace walk_test
