#include "platform/VIZidivuviv/MornexError.h"
#include "platform/VIZidivuviv/OperationsManager.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace VIZidivuviv;
using mornex::test::waitUntil;

namespace {

// How a probe run ends.
enum class Ending {
    cleanupAtOnce,  // run() calls cleanup() before returning
    stayRunning,    // the test ends the run
    blockUntilUnblocked,
};

class ProbeTask : public OperationTask {
public:
    explicit ProbeTask(std::string name, Ending ending = Ending::cleanupAtOnce, bool isolated = false)
        : name_(std::move(name)), ending_(ending), isolated_(isolated) {}

    std::string name() const override { return name_; }
    bool needsToRunInIsolation() const override { return isolated_; }
    bool tellsDelegateWhenFinished() const override { return !quiet; }

    void started() override {
        ++startedCount;
        if (sleepAfterStart) setNextWakeup(distantFuture());
        if (throwOnStart) throw mornex::makeError("Could not start", 500);
    }

    void run() override {
        ranOnOwnExecutor = executor().isCurrent();
        switch (ending_) {
        case Ending::cleanupAtOnce: cleanup(); break;
        case Ending::stayRunning: break;
        case Ending::blockUntilUnblocked: block(); break;
        }
        ++runs;  // last, so a test that saw the count also sees the run's state
    }

    void cleanup() override {
        ++cleanups;
        OperationTask::cleanup();
    }

    std::atomic<int> startedCount{0}, runs{0}, cleanups{0};
    std::atomic<bool> ranOnOwnExecutor{false};
    bool sleepAfterStart = false;
    bool throwOnStart = false;
    bool quiet = false;

private:
    std::string name_;
    Ending ending_;
    bool isolated_;
};

struct RecordingDelegate : OperationsManagerDelegate {
    void present(const std::exception_ptr& error) override { presented = mornex::errorDescription(error); }
    void updateUIAfterBackgroundSync() override { ++runsEnded; }
    std::string presented;
    std::atomic<int> runsEnded{0};
};

class OperationsManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    OperationsManager manager{clock};

    std::shared_ptr<ProbeTask> addSleeping(const std::string& name, Ending ending = Ending::cleanupAtOnce,
                                           bool isolated = false) {
        auto task = std::make_shared<ProbeTask>(name, ending, isolated);
        task->sleepAfterStart = true;
        manager.add(task);
        return task;
    }

    static bool ranTimes(const std::shared_ptr<ProbeTask>& task, int n) {
        return waitUntil([&] { return task->runs == n; });
    }
};

TEST_F(OperationsManagerTest, NewTaskStartsOnceAndRunsRightAwayOnItsExecutorUnlessItSetItsWakeup) {
    auto fresh = std::make_shared<ProbeTask>("Sync");
    manager.add(fresh);
    manager.add(fresh);  // a second add is ignored
    ASSERT_TRUE(ranTimes(fresh, 1));
    EXPECT_EQ(fresh->startedCount, 1);
    EXPECT_TRUE(fresh->ranOnOwnExecutor);
    EXPECT_FALSE(fresh->isTaskRunning());
    EXPECT_TRUE(isDistantFuture(fresh->nextWakeup()));  // the wake-up was used up

    auto sleeper = addSleeping("Reads");
    clock->advanceSeconds(24 * 3600);
    EXPECT_FALSE(sleeper->isTaskRunning());
    EXPECT_EQ(sleeper->runs, 0);

    EXPECT_EQ(manager.task("Reads"), sleeper);
    EXPECT_EQ(manager.task("Nothing"), nullptr);
    EXPECT_EQ(manager.allTasks().size(), 2u);
    EXPECT_EQ(sleeper->taskID(), "Reads");
}

TEST_F(OperationsManagerTest, TickleRunsAfterTheDelayAndAnEarlierWakeupWins) {
    auto task = addSleeping("Spotlight");
    task->tickle(10);
    clock->advanceSeconds(9.9);
    EXPECT_FALSE(task->isTaskRunning());
    clock->advanceSeconds(0.1);
    ASSERT_TRUE(ranTimes(task, 1));

    task->tickle(10);
    task->tickle(30);  // later than the pending one: ignored
    EXPECT_EQ(task->nextWakeup(), clock->date() + std::chrono::seconds(10));
    clock->advanceSeconds(10);
    ASSERT_TRUE(ranTimes(task, 2));

    task->tickle(30);
    task->tickle(5);  // earlier: replaces
    clock->advanceSeconds(5);
    ASSERT_TRUE(ranTimes(task, 3));
    clock->advanceSeconds(60);
    EXPECT_EQ(task->runs, 3);  // the replaced 30 s wake-up is gone

    task->setNextWakeup(clock->date() + std::chrono::seconds(3600));
    task->setNextWakeup(distantFuture());
    clock->advanceSeconds(7200);
    EXPECT_EQ(task->runs, 3);
}

TEST_F(OperationsManagerTest, BlockedTaskWaitsForUnblockAndUnblockEndsARun) {
    auto task = addSleeping("Cleanup", Ending::blockUntilUnblocked);
    task->block();
    task->tickle(0);
    clock->advanceSeconds(1);
    EXPECT_FALSE(task->isTaskRunning());

    task->unblock();  // due and no longer blocked: runs, and blocks itself in run()
    ASSERT_TRUE(ranTimes(task, 1));
    EXPECT_TRUE(task->isTaskRunning());
    EXPECT_TRUE(task->isBlocked());
    EXPECT_EQ(task->cleanups, 0);

    task->unblock();
    EXPECT_FALSE(task->isTaskRunning());
    EXPECT_FALSE(task->isBlocked());
    EXPECT_EQ(task->cleanups, 1);  // the manager's clean-up of a blocked run
}

TEST_F(OperationsManagerTest, RunningTaskIsNotRunAgainUntilCleanupButKeepsItsTickle) {
    auto task = addSleeping("Sync", Ending::stayRunning);
    task->tickle(0);
    ASSERT_TRUE(ranTimes(task, 1));
    task->tickle(1);
    clock->advanceSeconds(5);
    task->executor().run([] {});  // nothing more queued there
    EXPECT_EQ(task->runs, 1);
    EXPECT_TRUE(task->isTaskRunning());

    task->cleanup();  // the tickle during the run is due: the next run starts
    ASSERT_TRUE(ranTimes(task, 2));
    EXPECT_TRUE(task->isTaskRunning());
}

TEST_F(OperationsManagerTest, SuspendedManagerStartsNothingUntilResumed) {
    auto task = addSleeping("Reads");
    manager.suspendTasks();
    EXPECT_TRUE(manager.isSuspended());
    task->tickle(1);
    clock->advanceSeconds(60);
    EXPECT_FALSE(task->isTaskRunning());
    EXPECT_EQ(task->runs, 0);

    manager.resumeTasks();
    ASSERT_TRUE(ranTimes(task, 1));
}

TEST_F(OperationsManagerTest, IsolatedTasksNeverRunTogether) {
    auto sync = addSleeping("Sync", Ending::stayRunning, true);
    auto bookmarks = addSleeping("BookmarksTask", Ending::stayRunning, true);
    auto reads = addSleeping("Reads", Ending::stayRunning, false);
    sync->tickle(0);
    bookmarks->tickle(0);
    reads->tickle(0);
    ASSERT_TRUE(ranTimes(sync, 1));
    ASSERT_TRUE(ranTimes(reads, 1));  // not isolated: runs alongside
    clock->advanceSeconds(10);
    EXPECT_FALSE(bookmarks->isTaskRunning());

    sync->cleanup();
    ASSERT_TRUE(ranTimes(bookmarks, 1));
    sync->tickle(0);
    clock->advanceSeconds(10);
    EXPECT_FALSE(sync->isTaskRunning());  // now the sync waits for the bookmarks run
    bookmarks->cleanup();
    ASSERT_TRUE(ranTimes(sync, 2));
}

TEST_F(OperationsManagerTest, StartErrorIsLoggedPresentedAndTheTaskKept) {
    auto delegate = std::make_shared<RecordingDelegate>();
    manager.setDelegate(delegate);
    auto task = std::make_shared<ProbeTask>("Spotlight");
    task->throwOnStart = true;
    manager.add(task);
    EXPECT_EQ(manager.task("Spotlight"), task);
    ASSERT_TRUE(ranTimes(task, 1));  // kept and run like any new task
    ASSERT_TRUE(waitUntil([&] { return !delegate->presented.empty() && delegate->runsEnded >= 1; }));
    EXPECT_EQ(delegate->presented, "Could not start");
}

// Housekeeping that works in many short runs leaves the main thread asleep: the delegate hears
// only of the other tasks' runs.
TEST_F(OperationsManagerTest, QuietTasksFinishWithoutTellingTheDelegate) {
    auto delegate = std::make_shared<RecordingDelegate>();
    manager.setDelegate(delegate);
    auto quiet = addSleeping("Cleanup");
    quiet->quiet = true;
    quiet->tickle(0);
    ASSERT_TRUE(ranTimes(quiet, 1));
    quiet->tickle(0);
    ASSERT_TRUE(ranTimes(quiet, 2));
    auto loud = addSleeping("Sync");
    loud->tickle(0);
    ASSERT_TRUE(ranTimes(loud, 1));
    // Told in order on the main thread: once the sync's run is heard of, the others would be.
    ASSERT_TRUE(waitUntil([&] { return delegate->runsEnded >= 1; }));
    mornex::test::drainMainQueue();
    EXPECT_EQ(delegate->runsEnded, 1);
}

TEST_F(OperationsManagerTest, TaskNotedForTheNetworkRunsWhenItComesBack) {
    auto task = addSleeping("Reads");
    EXPECT_TRUE(manager.isReachable());
    manager.setReachability(0);
    task->noteSyncNeededWhenOnline();
    clock->advanceSeconds(60);
    EXPECT_EQ(task->runs, 0);
    manager.setReachability(1);
    ASSERT_TRUE(ranTimes(task, 1));

    // noted before sleep: runs again on resume
    manager.noteSyncNeededWhenOnline(task);
    manager.suspendTasks();
    manager.resumeTasks();
    ASSERT_TRUE(ranTimes(task, 2));
}

// A task that is still in the run the service failed when the back-off ends another way runs
// again at once, not at the end of the back-off its run set. A task that is already in its next
// try when the back-off ends gets no second run after it.
TEST_F(OperationsManagerTest, TheBackOffsEndWakesATaskStillInAFailedRunButNotOneTryingAgain) {
    const std::vector<std::pair<const char*, std::function<void()>>> endings{
        {"another task had an answer", [&] { manager.noteServiceAvailable(); }},
        {"the user asked to try again", [&] { manager.retryServiceNow(); }},
        {"the network came back", [&] { manager.setReachability(0), manager.setReachability(1); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        auto task = addSleeping(std::string("Sync ") + name, Ending::stayRunning);
        // The run fails for want of the service, as the tasks do.
        auto failRun = [&] {
            const auto backoff = manager.noteServiceUnavailable([](int) { return 3600.0; });
            task->setNextWakeup(backoff.notBefore);
            manager.waitForService(task);
        };
        task->tickle(0);
        ASSERT_TRUE(ranTimes(task, 1));
        failRun();
        end();
        task->cleanup();
        ASSERT_TRUE(ranTimes(task, 2));

        failRun();
        task->cleanup();
        clock->advanceSeconds(3600);  // the next try comes when the back-off was to end
        ASSERT_TRUE(ranTimes(task, 3));
        end();
        task->cleanup();
        task->executor().run([] {});
        EXPECT_EQ(task->runs, 3);
        EXPECT_TRUE(isDistantFuture(task->nextWakeup()));
    }
}

TEST_F(OperationsManagerTest, TasksGetTheirContextFromTheFactory) {
    struct Context : TaskContext {
        std::string owner;
    };
    auto plain = addSleeping("Before");
    EXPECT_EQ(plain->taskContext(), nullptr);

    manager.setTaskContextFactory([](const std::string& name) {
        auto c = std::make_shared<Context>();
        c->owner = name;
        return c;
    });
    auto task = addSleeping("Cleanup");
    auto context = std::dynamic_pointer_cast<Context>(task->moc());
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->owner, "Cleanup");
    EXPECT_EQ(task->taskContext(), task->moc());
}

TEST(OperationsManagerLifetime, TaskOutlivingItsManagerKeepsWorkingAlone) {
    auto clock = std::make_shared<ManualClock>();
    auto task = std::make_shared<ProbeTask>("Orphan", Ending::stayRunning);
    task->sleepAfterStart = true;
    {
        OperationsManager manager(clock);
        manager.add(task);
    }
    task->tickle(1);
    clock->advanceSeconds(5);
    EXPECT_EQ(task->runs, 0);
}

} // namespace
