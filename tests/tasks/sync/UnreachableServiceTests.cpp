#include "tests/tasks/sync/SyncTestSupport.h"

#include "app/coordinator/SyncStatus.h"
#include "app/tasks/ReadTask.h"
#include "app/tasks/TaskRegistration.h"
#include "platform/Plinth/model/Article.h"

namespace sync_test {
namespace {

class UnreachableServiceTest : public SyncTest {
protected:
    void SetUp() override {
        SyncTest::SetUp();
        std::weak_ptr<BaseCoordinator> weak = coordinator;
        task->setSyncFailedCallback([this, handle = syncFailureHandler(weak)](std::exception_ptr error, bool storedPages) {
            ++failures;
            handle(error, storedPages);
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

    // The coalesced recount runs and its numbers are shown.
    void recountNow() {
        advance(0.3);
        ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return !coordinator->isRecounting(); }); }));
    }

    // Unread articles in total and per feed: as the coordinator shows them, and as stored.
    using Unread = std::pair<std::uint64_t, std::map<std::int64_t, std::uint64_t>>;
    Unread unreadShown() {
        return onMain([&] {
            Unread out{coordinator->totalUnread(), {}};
            for (const auto& feed : coordinator->feeds()) out.second[feed->feedID()] = feed->unread();
            return out;
        });
    }
    Unread unreadStored() {
        Unread out{0, {{11, 0}, {12, 0}}};
        auto ctx = store->processingContext();
        ctx->performAndWait([&] {
            for (auto& a : Plinth::Managed::fetch<Plinth::Article>(*ctx)) {
                if (a->metadata() && a->metadata()->isRead()) continue;
                ++out.first;
                ++out.second[a->feedID()];
            }
        });
        return out;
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

// The read marks back off with the sync: while the service asks to be left alone for an hour
// neither asks it anything, and the first good sync sends the waiting marks at once.
TEST_F(UnreachableServiceTest, TheReadMarksBackOffWithTheSyncAndGoWithItsFirstGoodRun) {
    seedService(3);
    Keys::macKeyRefreshFeeds().setValue("Every 30 minutes");
    std::filesystem::remove_all(ReadTask::rootFolder());
    auto& manager = VIZidivuviv::OperationsManager::shared();
    auto reads = std::make_shared<ReadTask>();
    manager.add(reads);
    manager.managedQueue().run([] {});
    const std::string marks = "/2025.7/articles/read/true";
    auto down = test::ServiceReply::error(503, "down for maintenance");
    down.headers.push_back({"Retry-After", "3600"});
    service->injectReply("*", "/2025.7/feeds", down);
    service->injectReply("*", marks, down);
    runSync();
    EXPECT_EQ(secondsToNextRun(), 3600) << "the service's wait, not 15 s nor the refresh interval";

    reads->queueArticlesRead({seeded(0), seeded(1)});
    for (int minute = 0; minute < 59; ++minute) advance(60);
    EXPECT_TRUE(service->requests("POST", marks).empty());
    EXPECT_EQ(reads->articlesToMarkRead(), (ReadTask::IDSet{seeded(0), seeded(1)}));

    // The service is back, and the user asks for a sync: its good answer sends the marks now.
    service->clearInjectedReplies();
    runSync();
    advance(0);
    ASSERT_TRUE(test::waitUntil([&] { return !reads->isTaskRunning(); }));
    test::drainMainQueue();
    EXPECT_EQ(service->requests("POST", marks).size(), 1u);
    EXPECT_TRUE(serviceReadStates()[seeded(0)]);
    EXPECT_TRUE(serviceReadStates()[seeded(1)]);
    EXPECT_EQ(reads->articlesToMarkRead(), ReadTask::IDSet{});
}

// A failed run recounts only when it stored a page: one that stored nothing changed no count,
// and its recount would only hold up the one under way.
TEST_F(UnreachableServiceTest, AFailedRunRecountsOnlyWhenItStoredAPage) {
    struct Case {
        const char* name;
        std::function<void(test::LocalSyncService&)> inject;
        bool stores;
    };
    const std::vector<Case> cases = {
        {"feeds request dropped", [](auto& s) { s.injectReply("GET", "/2025.7/feeds", test::ServiceReply::dropConnection()); }, false},
        {"page 2 request fails", [](auto& s) { s.injectReply("POST", "/2026.2/sync", "page", "2", test::ServiceReply::error(500, "oops")); }, true},
    };
    constexpr std::uint64_t kShownBefore = 123456;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        startCoordinator();
        recountNow();  // the launch's
        seedService(100);  // pages of 40, 40, 20
        onMain([&] { coordinator->setTotalUnread(kShownBefore); });
        c.inject(*service);
        // The recount the run's start asked for runs while page 1 is being stored, so it cannot
        // hold that page: only the failure's recount can.
        task->whilePageStored = [&](std::uint64_t page) {
            if (page == 1) recountNow();
        };
        const int failed = failures;
        runSync();
        task->whilePageStored = nullptr;
        EXPECT_EQ(failures, failed + 1);
        EXPECT_EQ(task->lastRunStats().pages, c.stores ? 1u : 0u);
        recountNow();
        const auto stored = unreadStored();
        if (c.stores) {
            EXPECT_EQ(stored.first, 40u);
            EXPECT_EQ(unreadShown(), stored);
        } else {
            EXPECT_EQ(stored.first, 0u);
            EXPECT_EQ(unreadShown().first, kShownBefore);
        }
    }
}

} // namespace
} // namespace sync_test
