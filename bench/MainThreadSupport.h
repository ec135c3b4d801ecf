#pragma once

// What the coordinator and list benchmarks share: a read task that drops what it is given,
// a meter of the longest main-thread stall, and waiting on the bench thread.

#include "app/coordinator/ReadQueue.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/OperationTask.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <ctime>
#include <thread>
#include <vector>

namespace mornex_bench {

class DiscardingReadTask : public VIZidivuviv::OperationTask, public mornex::ReadQueue {
public:
    std::string name() const override { return "Reads"; }
    void run() override { cleanup(); }
    void queueArticlesRead(const std::vector<std::string>&) override {}
    void queueArticlesUnread(const std::vector<std::string>&) override {}
};

// Ticks every millisecond on the main thread; the longest gap between ticks is how long
// the event loop was held. The main thread's own processor time within a gap tells how much
// of it was work and how much waiting for a core on a busy machine.
class StallMeter {
public:
    StallMeter() {
        VIZidivuviv::runOnMainQueueWithoutDeadlocking([this] {
            timer_ = new QTimer;
            timer_->setTimerType(Qt::PreciseTimer);
            timer_->setInterval(1);
            QObject::connect(timer_, &QTimer::timeout, [this] {
                const qint64 now = clock_.nsecsElapsed();
                const qint64 cpu = threadCPU();
                if (last_ >= 0) {
                    longest_ = std::max(longest_.load(), now - last_);
                    longestBusy_ = std::max(longestBusy_.load(), cpu - lastCPU_);
                }
                last_ = now;
                lastCPU_ = cpu;
            });
            clock_.start();
            timer_->start();
        });
    }
    ~StallMeter() {
        VIZidivuviv::runOnMainQueueWithoutDeadlocking([this] { delete timer_; });
    }
    void reset() {
        VIZidivuviv::runOnMainQueueWithoutDeadlocking([this] {
            last_ = -1;
            longest_ = 0;
            longestBusy_ = 0;
        });
    }
    double longestMs() const { return static_cast<double>(longest_.load()) / 1e6; }
    // The most processor time the main thread spent between two ticks.
    double longestBusyMs() const { return static_cast<double>(longestBusy_.load()) / 1e6; }

private:
    QTimer* timer_ = nullptr;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 lastCPU_ = 0;
    std::atomic<qint64> longest_{0};
    std::atomic<qint64> longestBusy_{0};

    static qint64 threadCPU() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<qint64>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }
};

inline void waitFor(const std::function<bool()>& done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

} // namespace mornex_bench
