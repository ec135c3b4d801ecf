// The wall-clock watch on the real timer of the real-time clock. A test cannot set the
// machine's clock: it checks the timer the watch keeps, and that the watch reads its timer
// when it becomes readable and arms it again, telling nothing when no clock was set.

#include "platform/system/WallClockWatcher.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/timerfd.h>

#include <atomic>
#include <ctime>
#include <memory>

using namespace mornex;
using VIZidivuviv::runOnMainQueueWithoutDeadlocking;

namespace {

// Seconds until the watch's timer expires; 0 when it is not armed.
long secondsAhead(int fd) {
    itimerspec now{};
    if (timerfd_gettime(fd, &now) != 0) return -1;
    return now.it_value.tv_sec;
}

TEST(WallClockWatcher, KeepsItsTimerArmedFarAheadAndTellsNothingWhenItMerelyFires) {
    std::atomic<int> told{0};
    auto watcher = runOnMainQueueWithoutDeadlocking([&] {
        auto w = std::make_unique<WallClockWatcher>();
        QObject::connect(w.get(), &WallClockWatcher::clockWasSet, [&] { ++told; });
        return w;
    });
    ASSERT_TRUE(watcher->isWatching());
    constexpr long aYear = 365L * 24 * 3600;
    EXPECT_GT(secondsAhead(watcher->descriptor()), aYear) << "the timer is not armed far ahead";

    // The timer expires (as it would, decades on): armed again at once, no clock was set.
    for (int round = 0; round < 2; ++round) {
        itimerspec past{};
        past.it_value.tv_sec = std::time(nullptr) - 60;
        ASSERT_EQ(timerfd_settime(watcher->descriptor(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &past, nullptr), 0);
        EXPECT_TRUE(test::waitUntil([&] { return secondsAhead(watcher->descriptor()) > aYear; }))
            << "round " << round << ": the timer was not armed again after it fired (" << secondsAhead(watcher->descriptor())
            << " s ahead)";
    }
    EXPECT_EQ(told, 0) << "a timer that fired was told as a set clock";
    runOnMainQueueWithoutDeadlocking([&] { watcher.reset(); });
}

} // namespace
