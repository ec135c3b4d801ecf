// The walk's freeze probe: a main thread blocked past the bound in one event is counted as
// blocked, whatever blocked it.

#include "tests/shell/walk/MainLatencyProbe.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <thread>

namespace {

using namespace walk_test;

constexpr auto kBlocked = kOwnWaitBound + std::chrono::milliseconds(400);

// The calling thread waits uninterruptibly, as in a read of a slow disk: the parent of a
// vfork sleeps so until its child ends, and the child sleeps `span` first.
void waitUninterruptibly(std::chrono::milliseconds span) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    const timespec sleep{static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count()) * 1000000};
    const pid_t child = ::vfork();
    if (child == 0) {
        ::syscall(SYS_nanosleep, &sleep, nullptr);
        ::_exit(0);
    }
    if (child > 0) ::waitpid(child, nullptr, 0);
}

TEST(MainLatencyProbe, AMainThreadBlockedPastTheBoundIsCountedWhateverBlockedIt) {
    const std::pair<const char*, std::function<void()>> blocks[] = {
        {"waiting uninterruptibly, as for the disk", [] { waitUninterruptibly(std::chrono::duration_cast<std::chrono::milliseconds>(kBlocked)); }},
        {"sleeping", [] { std::this_thread::sleep_for(kBlocked); }},
    };
    MainLatencyProbe probe;
    for (const auto& [what, block] : blocks) {
        SCOPED_TRACE(what);
        // A beat has come and gone: the probe is under way.
        VIZidivuviv::runOnMainQueueWithoutDeadlocking([] {});
        probe.reset();
        VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] { block(); });
        VIZidivuviv::runOnMainQueueWithoutDeadlocking([] {});
        const auto worst = probe.worst();
        EXPECT_GT(worst.own, kOwnWaitBound) << "counted " << worst.own.count() << " ms of its own, " << worst.clock.count() << " ms by the clock";
    }
}

} // namespace
