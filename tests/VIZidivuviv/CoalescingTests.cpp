#include "platform/VIZidivuviv/CoalescingQueue.h"
#include "platform/VIZidivuviv/Debouncer.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QObject>

#include <atomic>
#include <future>
#include <string>
#include <vector>

using namespace VIZidivuviv;
using mornex::test::drainMainQueue;
using mornex::test::waitUntil;

class CountingTarget : public QObject {
    Q_OBJECT
public:
    std::atomic<int> counters{0}, searches{0};
    std::atomic<bool> allOnMain{true};
public slots:
    void updateCounters() { note(counters); }
    Q_INVOKABLE void updateSearchResults() { note(searches); }

private:
    void note(std::atomic<int>& n) {
        if (!isMainThread()) allOnMain = false;
        ++n;
    }
};

namespace {

struct PlainTarget {
    std::atomic<int> writes{0};
    void persistDataNow() { ++writes; }
};

TEST(CoalescingQueue, BurstGivesOnePerformPerTargetAndSelectorOnTheMainThread) {
    auto clock = std::make_shared<ManualClock>();
    CoalescingQueue queue("updateCountersCoalescingQueue", 0.25, clock);
    CountingTarget a, b;
    for (int i = 0; i < 50; ++i) {
        queue.add(&a, "updateCounters");
        queue.add(&a, "updateSearchResults");
        queue.add(&b, "updateCounters");
        clock->advanceSeconds(0.001);
    }
    clock->advanceSeconds(0.2);  // 0.25 s after the first add
    ASSERT_TRUE(waitUntil([&] { return a.counters == 1 && a.searches == 1 && b.counters == 1; }));
    drainMainQueue();
    EXPECT_EQ(a.counters, 1);
    EXPECT_EQ(b.searches, 0);
    EXPECT_TRUE(a.allOnMain && b.allOnMain);

    // a steady stream gives one perform per interval
    for (int i = 0; i < 100; ++i) {
        queue.add(&a, "updateCounters");
        clock->advanceSeconds(0.01);
    }
    clock->advanceSeconds(0.25);
    ASSERT_TRUE(waitUntil([&] { return a.counters == 5; }));
    drainMainQueue();
    EXPECT_EQ(a.counters, 5);
}

TEST(CoalescingQueue, GoneTargetsAreNotCalled) {
    auto clock = std::make_shared<ManualClock>();
    CoalescingQueue queue("q", 0.1, clock);
    auto qobject = new CountingTarget;
    queue.add(qobject, "updateCounters");
    delete qobject;

    auto plain = std::make_shared<PlainTarget>();
    auto kept = std::make_shared<PlainTarget>();
    queue.add(plain, &PlainTarget::persistDataNow);
    queue.add(kept, &PlainTarget::persistDataNow);
    queue.add(kept, &PlainTarget::persistDataNow);
    std::weak_ptr<PlainTarget> gone = plain;
    plain.reset();
    clock->advanceSeconds(0.1);
    ASSERT_TRUE(waitUntil([&] { return kept->writes == 1; }));
    drainMainQueue();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(kept->writes, 1);
}

// One queue and one debouncer made for the whole process (as the coordinator's are) while the
// shared clock is replaced: a perform waiting on the old clock, which no longer moves, does not
// hold back the requests after it, and each fires on the clock shared now.
TEST(CoalescingQueue, AQueueAndADebouncerFollowTheSharedClockWhenItIsReplaced) {
    auto before = std::make_shared<ManualClock>();
    Clock::setShared(before);
    CoalescingQueue queue("updateCountersCoalescingQueue", 0.25);
    Debouncer debouncer(0.1);
    CountingTarget target;
    std::atomic<int> debounced{0};
    queue.add(&target, "updateCounters");
    debouncer.debounce([&] { ++debounced; });

    auto now = std::make_shared<ManualClock>();
    Clock::setShared(now);
    queue.add(&target, "updateCounters");
    debouncer.debounce([&] { ++debounced; });
    now->advanceSeconds(0.25);
    ASSERT_TRUE(waitUntil([&] { return target.counters == 1 && debounced == 1; }))
        << "counters " << target.counters << ", debounced " << debounced;
    before->advanceSeconds(1);
    drainMainQueue();
    EXPECT_EQ(target.counters, 1);
    EXPECT_EQ(debounced, 1);

    queue.add(&target, "updateCounters");
    now->advanceSeconds(0.25);
    EXPECT_TRUE(waitUntil([&] { return target.counters == 2; }));
    Clock::setShared(nullptr);
}

TEST(Debouncer, RunsTheLastActionOnceAfterCallsStop) {
    auto clock = std::make_shared<ManualClock>();
    Debouncer debouncer(0.1, clock);
    std::atomic<int> runs{0}, last{-1};
    std::atomic<bool> onMain{false};
    for (int i = 0; i < 10; ++i) {
        debouncer.debounce([&, i] {
            ++runs;
            last = i;
            onMain = isMainThread();
        });
        clock->advanceSeconds(0.09);  // each call comes within the interval of the one before
    }
    drainMainQueue();
    EXPECT_EQ(runs, 0);
    clock->advanceSeconds(0.01);
    ASSERT_TRUE(waitUntil([&] { return runs == 1; }));
    EXPECT_EQ(last, 9);
    EXPECT_TRUE(onMain);

    SerialExecutor queue("debounce-target");
    std::atomic<bool> onQueue{false};
    debouncer.debounce(queue, [&] {
        onQueue = queue.isCurrent();
        ++runs;
    });
    clock->advanceSeconds(0.1);
    queue.run([] {});
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(onQueue);
}

TEST(Debouncer, LeadingEdgeRunsAFirstCallAtOnceAndDebouncesTheBurstAfterIt) {
    auto clock = std::make_shared<ManualClock>();
    Debouncer debouncer(0.2, clock, Debouncer::Edge::leading);
    std::vector<int> ran;  // main thread only
    // Calls are made on the main thread, so two calls in one turn come before either runs.
    auto call = [&](std::vector<int> each) {
        runOnMainQueueWithoutDeadlocking([&] {
            for (int i : each) debouncer.debounce([&, i] { ran.push_back(i); });
        });
    };
    auto runs = [&] {
        drainMainQueue();
        return runOnMainQueueWithoutDeadlocking([&] { return ran; });
    };
    // Calls before the queue gets to the first one join it: one run, with the last action.
    call({0, 1});
    EXPECT_EQ(runs(), std::vector<int>({1})) << "no time has passed";
    // A burst right after is coalesced into one run, 0.2 s after its last call.
    for (int i = 2; i < 6; ++i) {
        clock->advanceSeconds(0.15);
        call({i});
    }
    EXPECT_EQ(runs(), std::vector<int>({1}));
    clock->advanceSeconds(0.19);
    EXPECT_EQ(runs(), std::vector<int>({1}));
    clock->advanceSeconds(0.01);
    EXPECT_EQ(runs(), std::vector<int>({1, 5}));
    // After a quiet interval the next call runs at once again.
    clock->advanceSeconds(0.2);
    call({6});
    EXPECT_EQ(runs(), std::vector<int>({1, 5, 6}));
}

// A flush runs the waiting action in the caller's turn; its queued or timed run then finds
// nothing to do, and a flush with nothing waiting does nothing.
TEST(Debouncer, FlushRunsTheWaitingActionAtOnceAndOnlyOnce) {
    auto clock = std::make_shared<ManualClock>();
    Debouncer leading(0.2, clock, Debouncer::Edge::leading), trailing(0.2, clock);
    std::vector<std::string> ran;  // main thread only
    runOnMainQueueWithoutDeadlocking([&] {
        leading.debounce([&] { ran.push_back("leading, first"); });
        leading.debounce([&] { ran.push_back("leading, last"); });
        trailing.debounce([&] { ran.push_back("trailing"); });
        leading.flush();
        trailing.flush();
        ran.push_back("same turn");
        leading.flush();
    });
    clock->advanceSeconds(1);
    drainMainQueue();
    EXPECT_EQ(runOnMainQueueWithoutDeadlocking([&] { return ran; }),
              (std::vector<std::string>{"leading, last", "trailing", "same turn"}));
}

TEST(Debouncer, DestroyedDebouncerDropsItsPendingAction) {
    auto clock = std::make_shared<ManualClock>();
    std::atomic<int> runs{0};
    {
        Debouncer debouncer(0.1, clock);
        debouncer.debounce([&] { ++runs; });
    }
    clock->advanceSeconds(1);
    drainMainQueue();
    EXPECT_EQ(runs, 0);

    // The interval passed and the action was queued on the main thread, but its owner went
    // before the main thread got to it (held up here until the owner is gone).
    std::promise<void> release;
    postToMain([gate = release.get_future().share()] { gate.wait(); });
    {
        Debouncer debouncer(0.1, clock);
        debouncer.debounce([&] { ++runs; });
        clock->advanceSeconds(0.1);
    }
    release.set_value();
    drainMainQueue();
    EXPECT_EQ(runs, 0);
}

} // namespace

#include "CoalescingTests.moc"
