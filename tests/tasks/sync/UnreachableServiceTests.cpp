#include "tests/tasks/sync/SyncTestSupport.h"

#include "app/coordinator/SyncStatus.h"
#include "app/tasks/TaskRegistration.h"

namespace sync_test {
namespace {

class UnreachableServiceTest : public SyncTest {
protected:
    void SetUp() override {
        SyncTest::SetUp();
        std::weak_ptr<BaseCoordinator> weak = coordinator;
        task->setSyncFailedCallback([this, weak](std::exception_ptr error) {
            ++failures;
            handleSyncFailure(weak, error);
        });
        task->setSyncProgressCallback([weak](double v) { handleSyncProgress(weak, v); });
    }

    void TearDown() override {
        onMain([] { SyncStatus::shared().setServiceUnreachable(false); });
        Keys::macKeyRefreshFeeds().reset();
        SyncTest::TearDown();
    }

    // Time passes until the next wake-up; the run the task manager starts then ends.
    void runAtNextWakeup() {
        advance(std::chrono::duration<double>(task->nextWakeup() - task->now()).count());
        task->executor().run([] {});
        test::drainMainQueue();
    }

    std::optional<double> secondsToNextRun() {
        if (VIZidivuviv::isDistantFuture(task->nextWakeup())) return std::nullopt;
        return std::chrono::duration<double>(task->nextWakeup() - task->now()).count();
    }

    bool unreachableShown() {
        return onMain([] { return SyncStatus::shared().serviceUnreachable(); });
    }
};

TEST_F(UnreachableServiceTest, FailedRunsAreRetriedSoonerThanTheRefreshIntervalUntilOneGetsThrough) {
    struct Case {
        std::string setting;
        std::vector<double> delays;
        std::optional<double> afterGoodRun;
    };
    const std::vector<Case> cases = {
        {"Every 30 minutes", {15, 30, 60, 120, 240, 480, 960, 1800, 1800}, 1800},
        // Manually: the launch's run is still retried until it gets through, hourly at most.
        {"Manually", {15, 30, 60, 120, 240, 480, 960, 1920, 3600, 3600}, std::nullopt},
    };
    seedService(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        Keys::macKeyRefreshFeeds().setValue(c.setting);
        service->injectReply("GET", "/2025.7/feeds", test::ServiceReply::dropConnection());
        runSync();
        for (double delay : c.delays) {
            EXPECT_EQ(secondsToNextRun(), delay);
            EXPECT_TRUE(unreachableShown());
            runAtNextWakeup();
        }
        // The network comes back: the next try starts at once, with no time passing.
        service->clearInjectedReplies();
        const int failed = failures;
        onMain([&] { task->reachabilityChanged(true); });
        task->executor().run([] {});
        test::drainMainQueue();
        EXPECT_EQ(failures, failed);
        EXPECT_EQ(secondsToNextRun(), c.afterGoodRun);
        EXPECT_FALSE(unreachableShown());
        // A network change after a good run starts nothing.
        onMain([&] { task->reachabilityChanged(true); });
        EXPECT_EQ(secondsToNextRun(), c.afterGoodRun);
    }
}

// A service that answers, even with an error, was reached: the run waits for its usual time.
TEST_F(UnreachableServiceTest, FailuresOfAServiceThatAnswersAreNotRetriedEarly) {
    seedService(3);
    Keys::macKeyRefreshFeeds().setValue("Every Hour");
    for (auto reply : {test::ServiceReply::error(500, "oops"), test::ServiceReply::raw(200, "{", "application/json")}) {
        service->injectReply("GET", "/2025.7/feeds", reply);
        task->setNextWakeup(VIZidivuviv::distantFuture());
        runSync();
        service->clearInjectedReplies();
        EXPECT_EQ(secondsToNextRun(), 3600);
        EXPECT_FALSE(unreachableShown());
    }
    service->injectReply("GET", "/2025.7/feeds", test::ServiceReply::error(503, "unavailable"));
    runSync();
    EXPECT_EQ(secondsToNextRun(), 15);
    EXPECT_TRUE(unreachableShown());
}

} // namespace
} // namespace sync_test
