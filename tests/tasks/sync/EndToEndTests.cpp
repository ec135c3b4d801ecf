// The app's own stack, headless: the local sync service with the sample data, the coordinator
// started as at launch with every background task registered, a sign-in, then syncs and marks
// the way a user makes them.

#include "app/tasks/TaskRegistration.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/system/ImageProxy.h"
#include "platform/system/Settings.h"
#include "tests/tasks/sync/SyncTestSupport.h"

#include <atomic>
#include <ctime>
#include <limits>

namespace sync_test {
namespace {

class EndToEndTest : public CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        useSampleService();
        uuid = service->withState([](test::ServiceState& s) { return s.users.at(0)["uuid"].get<std::string>(); });

        // Covers for the search index come through the image proxy: the local service answers
        // at once where a name look-up of the real one could hang.
        imageProxyBaseKey().setValue(service->baseURL() + "/proxy");
        std::filesystem::remove_all(dataDirectory() / "tasks");
        WidgetCenter::setShared(std::make_shared<UnavailableWidgetCenter>());
        onMain([] { WidgetManager::shared().setVisibilityProvider([] { return true; }); });
        installBackgroundTasks();
        startCoordinator();
        sync = SyncTask::registered();
        ASSERT_TRUE(sync);
        // At start nobody is signed in: the first run ends at once and waits to be woken.
        ASSERT_TRUE(test::waitUntil([&] { return !sync->isTaskRunning() && VIZidivuviv::isDistantFuture(sync->nextWakeup()); }));
    }

    void TearDown() override {
        test::waitForTasksToRest();
        BaseCoordinator::setOperationsSetup(nullptr);
        imageProxyBaseKey().reset();
        onMain([] { WidgetManager::shared().setVisibilityProvider(nullptr); });
        WidgetCenter::setShared(nullptr);
        CoordinatorTest::TearDown();
    }

    void signIn() {
        onMain([&] {
            coordinator->processUUID(uuid, false, [c = coordinator](std::shared_ptr<Plinth::UserMO> user, std::exception_ptr error) {
                ASSERT_FALSE(error);
                c->setupUser(user, false);
            });
        });
        ASSERT_TRUE(test::waitUntil([] { return FeedsManager::shared().userID().has_value(); }));
    }

    // Wakes the sync and waits for its run and what it hands to the main thread.
    void syncNow() {
        const auto before = onMain([&] { return coordinator->lastUpdated(); });
        sync->tickle(0);
        waitForSyncAfter(before);
    }

    void waitForSyncAfter(std::optional<VIZidivuviv::Date> before) {
        ASSERT_TRUE(test::waitUntil([&] {
            return !sync->isTaskRunning() && onMain([&] { return coordinator->lastUpdated(); }) != before;
        }));
        advance(1);  // the coalesced recount
        ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return !coordinator->isRecounting(); }); }));
    }

    std::map<std::string, bool> serviceReadStates() { return sync_test::serviceReadStates(*service); }
    std::map<std::string, bool> storedReadStates() { return sync_test::storedReadStates(*store); }

    // The coordinator's published unread counts against the service's: the total and per feed.
    void expectCountersMatchService() {
        std::map<std::int64_t, std::uint64_t> expected;
        std::uint64_t total = 0;
        service->withState([&](test::ServiceState& s) {
            for (auto& a : s.articles) {
                if (a.value("read", false)) continue;
                ++expected[a["feedID"].get<std::int64_t>()];
                ++total;
            }
        });
        onMain([&] {
            EXPECT_EQ(coordinator->totalUnread(), total);
            EXPECT_EQ(coordinator->feeds().size(), service->withState([](test::ServiceState& s) { return s.feeds.size(); }));
            for (const auto& feed : coordinator->feeds())
                EXPECT_EQ(feed->unread(), expected[feed->feedID()]) << "feed " << feed->feedID();
        });
    }

    std::string uuid;
    std::shared_ptr<SyncTask> sync;
};

TEST_F(EndToEndTest, SignInSyncMarkAndSyncAgain) {
    // Whoever listens to the coordinator's progress hears every report, after the coordinator took it.
    std::vector<std::pair<double, double>> heard;  // reported, coordinator's
    onMain([&] {
        coordinator->syncTaskProgressCallback = [&](double v) { heard.emplace_back(v, coordinator->syncProgress()); };
    });
    // The sync that found nobody signed in at start runs as soon as someone signs in.
    signIn();
    waitForSyncAfter(std::nullopt);
    onMain([&] {
        coordinator->syncTaskProgressCallback = nullptr;
        ASSERT_GE(heard.size(), 2u);
        EXPECT_EQ(heard.front().first, 0.0);
        EXPECT_EQ(heard.back().first, 1.0);
        for (const auto& [reported, taken] : heard) EXPECT_EQ(reported, taken);
    });
    const auto pages = service->requests("POST", "/2026.2/sync");
    ASSERT_GT(pages.size(), 1u);
    EXPECT_EQ(pages.front().queryValue("tokenID"), Plinth::DEFAULT_SYNC_TOKEN_ID);
    EXPECT_EQ(storedReadStates(), serviceReadStates());
    expectCountersMatchService();

    // Marks reach the service through the read task, which wakes itself a few seconds later.
    std::vector<std::string> marked;
    for (const auto& [id, read] : serviceReadStates())
        if (!read && marked.size() < 3) marked.push_back(id);
    ASSERT_EQ(marked.size(), 3u);
    // The mark is queued and stored off the main thread: time moves on once it is done.
    std::atomic<bool> stored = false;
    onMain([&] { coordinator->userMarkedArticles(marked, true, [&](bool ok, std::exception_ptr) { stored = ok; }); });
    ASSERT_TRUE(test::waitUntil([&] { return stored.load(); }));
    advance(0.5);
    advance(6);
    ASSERT_TRUE(test::waitUntil([&] {
        auto states = serviceReadStates();
        for (const auto& id : marked)
            if (!states[id]) return false;
        return true;
    }));
    ASSERT_TRUE(test::waitUntil([&] { return !VIZidivuviv::OperationsManager::shared().task("Reads")->isTaskRunning(); }));
    advance(1);
    expectCountersMatchService();

    // The next sync asks from the stored token and takes only what changed since.
    const std::int64_t fresh = std::numeric_limits<std::int64_t>::max();  // the largest id there is
    service->withState([&](test::ServiceState& s) {
        json a = s.articles.front();
        a["id"] = fresh;
        a["title"] = "Arrived after the first sync";
        a["read"] = false;
        s.articles.push_back(a);
        s.touchArticle(fresh);
        auto& other = *s.article(std::stoll(marked.back()));
        other["read"] = false;  // unread again on another device
        s.touchArticle(other["id"].get<std::int64_t>());
    });
    service->clearRequests();
    syncNow();
    const auto again = service->requests("POST", "/2026.2/sync");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0].queryValue("tokenID"), Plinth::DEFAULT_SYNC_TOKEN_ID);
    EXPECT_EQ(storedReadStates(), serviceReadStates());
    expectCountersMatchService();
}

// An article weeks old that the user marks unread stays unread, here and on the service, for
// as many syncs as follow: the age rule that reads old articles at a sync's end leaves it be.
TEST_F(EndToEndTest, AnOldArticleMarkedUnreadStaysUnreadAcrossSyncs) {
    const std::string old = "90000003";
    service->withState([&](test::ServiceState& s) {
        json a = s.articles.front();
        a["id"] = std::stoll(old);
        a["created"] = a["modified"] = "2026-05-10T08:00:00Z";  // five weeks before the tests' today
        a["read"] = true;
        s.articles.push_back(a);
        s.touchArticle(std::stoll(old));
    });
    signIn();
    waitForSyncAfter(std::nullopt);
    ASSERT_TRUE(storedReadStates()[old]);

    std::atomic<bool> stored = false;
    onMain([&] { coordinator->userMarkedArticles({old}, false, [&](bool ok, std::exception_ptr) { stored = ok; }); });
    ASSERT_TRUE(test::waitUntil([&] { return stored.load(); }));
    advance(0.5);
    advance(6);
    ASSERT_TRUE(test::waitUntil([&] { return !serviceReadStates()[old]; }));
    ASSERT_TRUE(test::waitUntil([&] { return !VIZidivuviv::OperationsManager::shared().task("Reads")->isTaskRunning(); }));

    for (int run = 1; run <= 2; ++run) {
        syncNow();
        EXPECT_FALSE(storedReadStates()[old]) << "after sync " << run;
        EXPECT_FALSE(serviceReadStates()[old]) << "after sync " << run;
    }
    EXPECT_EQ(storedReadStates(), serviceReadStates());
    expectCountersMatchService();
}

// A feed deleted and added back comes back as it was: the articles read on the service, the
// old ones the age rule reads, and those the user read here that the service has not heard of
// yet. Its counter and the total come back as they were.
TEST_F(EndToEndTest, AFeedDeletedAndAddedBackComesBackWithItsReadStates) {
    constexpr std::int64_t feedID = 7000000000000000001;
    constexpr std::int64_t first = 7000000000000000000;  // 19 digits, none of the sample's
    const std::string url = "https://old-and-new.example/feed.xml";
    auto iso = [](double seconds) {
        const auto t = static_cast<std::time_t>(seconds);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
        return std::string(text);
    };
    const double now = testNow().secondsSince1970;
    service->withState([&](test::ServiceState& s) {
        json feed = {{"id", feedID}, {"title", "Öld ünd Néw"}, {"url", url}, {"status", true}};
        s.feeds.push_back(feed);
        s.extra["catalog"].push_back(feed);  // the service still knows it once unsubscribed
        s.touchFeed(feedID);
        // Two pages of articles: every fourth read on the service, the last twelve weeks old.
        for (int k = 0; k < 52; ++k) {
            const double when = k < 40 ? now - k * 3600.0 : now - (20 + k) * 86400.0;
            s.articles.push_back({{"id", first + k}, {"feedID", feedID}, {"title", "Ärticle " + std::to_string(k) + " — naïve"},
                                  {"url", "https://old-and-new.example/" + std::to_string(k)}, {"author", "Zoë"},
                                  {"guid", std::to_string(first + k)}, {"enclosures", json::array()}, {"fulltext", false},
                                  {"read", k % 4 == 0}, {"bookmarked", false}, {"created", iso(when)}});
            s.touchArticle(first + k);
        }
    });
    signIn();
    waitForSyncAfter(std::nullopt);
    // The user reads three recent ones here; the service cannot take the marks yet.
    service->injectReply("POST", "/2025.7/articles/read/true", test::ServiceReply::error(503, "busy"));
    std::atomic<bool> stored = false;
    const std::vector<std::string> readHere = {std::to_string(first + 1), std::to_string(first + 2), std::to_string(first + 3)};
    onMain([&] { coordinator->userMarkedArticles(readHere, true, [&](bool ok, std::exception_ptr) { stored = ok; }); });
    ASSERT_TRUE(test::waitUntil([&] { return stored.load(); }));
    test::drainMainQueue();

    auto feedStates = [&] {
        auto ctx = store->processingContext();
        return ctx->performAndWait([&] {
            std::map<std::string, bool> out;
            for (auto& a : Plinth::Managed::fetch<Plinth::Article>(*ctx)) {
                if (a->feedID() != feedID) continue;
                auto meta = a->metadata();
                out[a->identifier().value_or("")] = meta && meta->isRead();
            }
            return out;
        });
    };
    auto counters = [&] {
        return onMain([&] {
            auto feed = coordinator->feed(feedID);
            return std::make_tuple(feed ? std::optional(feed->unread()) : std::nullopt, coordinator->totalUnread(),
                                   coordinator->totalToday());
        });
    };
    const auto before = feedStates();
    ASSERT_EQ(before.size(), 52u);
    for (int k = 0; k < 52; ++k) {
        const bool read = k % 4 == 0 || k >= 40 || (k >= 1 && k <= 3);
        ASSERT_EQ(before.at(std::to_string(first + k)), read) << k;
    }
    const auto countersBefore = counters();
    ASSERT_EQ(std::get<0>(countersBefore), std::optional<std::uint64_t>(27));

    ASSERT_TRUE(coordinator->deleteFeed(feedID, false));
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.25);
        return onMain([&] { return coordinator->feed(feedID) == nullptr; });
    }));
    EXPECT_TRUE(feedStates().empty());
    ASSERT_EQ(coordinator->addFeed(url)->feedID, feedID);
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.25);
        return onMain([&] { return coordinator->feed(feedID) != nullptr && !coordinator->isRecounting(); });
    }));
    advance(1);
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return !coordinator->isRecounting(); }); }));

    EXPECT_EQ(feedStates(), before);
    EXPECT_EQ(counters(), countersBefore);
    for (const auto& id : readHere) EXPECT_FALSE(serviceReadStates()[id]) << "still only marked here: " << id;
}

// A feed the service no longer lists leaves the store as a sync starts: the totals and the
// window title follow its row at once, while the run still stores its pages.
TEST_F(EndToEndTest, AFeedASyncRemovesLeavesTheTotalsWithItsRow) {
    onMain([] { Keys::badgeAppIconPreference().setValue(true); });
    signIn();
    waitForSyncAfter(std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] {
        return onMain([&] {
            std::uint64_t rows = 0;
            for (const auto& feed : coordinator->feeds()) rows += feed->unread();
            return rows > 0 && rows == coordinator->totalUnread();
        });
    }));
    // The feed with the most unread articles goes; a new article of another makes a page.
    const auto [gone, other] = onMain([&] {
        std::shared_ptr<Plinth::FeedMO> most, another;
        for (const auto& feed : coordinator->feeds())
            if (!most || feed->unread() > most->unread()) most = feed;
        for (const auto& feed : coordinator->feeds())
            if (feed != most) another = feed;
        return std::make_pair(most->feedID(), another->feedID());
    });
    ASSERT_GT(onMain([&] { return coordinator->feed(gone)->unread(); }), 0u);
    service->withState([&](test::ServiceState& s) {
        std::erase_if(s.feeds, [&](const json& f) { return f["id"] == gone; });
        for (auto& folder : s.folders)
            if (folder.contains("feedIDs")) std::erase(folder["feedIDs"].get_ref<json::array_t&>(), json(gone));
        json a = s.articles.front();
        a["id"] = 90000006;
        a["feedID"] = other;
        a["read"] = false;
        s.articles.push_back(a);
        s.touchArticle(90000006);
    });
    auto rowsAndTotals = [&] {
        return onMain([&] {
            std::uint64_t rows = 0;
            for (const auto& feed : coordinator->feeds()) rows += feed->unread();
            const bool listed = coordinator->feed(gone) != nullptr;
            const auto total = coordinator->totalUnread();
            const bool titled = window->title().ends_with(" (" + std::to_string(total) + ")");
            return !listed && titled && rows == total;
        });
    };
    std::atomic<bool> checked = false, matched = false;
    struct Unhook {
        SyncTask& task;
        ~Unhook() { task.whilePageStored = nullptr; }
    } unhook{*sync};
    sync->whilePageStored = [&](std::uint64_t) {
        if (checked.exchange(true)) return;
        advance(0.1);  // the feeds list follows the store
        matched = test::waitUntil(rowsAndTotals);
    };
    syncNow();
    ASSERT_TRUE(checked.load());
    EXPECT_TRUE(matched.load());
    // A recount now finds the same numbers: Today's too was right.
    const auto today = onMain([&] { return coordinator->totalToday(); });
    onMain([&] { coordinator->updateCounters(); });
    advance(0.3);
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return !coordinator->isRecounting(); }); }));
    EXPECT_EQ(onMain([&] { return coordinator->totalToday(); }), today);
    EXPECT_TRUE(rowsAndTotals());
}

// Refresh pressed while a sync runs: one more run follows it and brings what arrived
// meanwhile; pressing three times still gives one run, not three.
TEST_F(EndToEndTest, RefreshDuringARunQueuesOneMoreRun) {
    // Runs come only when asked for: none is scheduled, so none waits afterwards.
    Keys::macKeyRefreshFeeds().setValue("Manually");
    struct Reset {
        ~Reset() { Keys::macKeyRefreshFeeds().reset(); }
    } reset;
    signIn();
    waitForSyncAfter(std::nullopt);
    auto addArticle = [&](int id) {
        service->withState([&](test::ServiceState& s) {
            json a = s.articles.front();
            a["id"] = id;
            a["read"] = false;
            s.articles.push_back(a);
            s.touchArticle(id);
        });
    };
    const int during = 90000004, meanwhile = 90000005;
    addArticle(during);
    std::atomic<int> pages = 0;
    struct Unhook {
        SyncTask& task;
        ~Unhook() {
            EXPECT_TRUE(test::waitUntil([&] { return !task.isTaskRunning(); }));
            task.whilePageStored = nullptr;
        }
    } unhook{*sync};
    sync->whilePageStored = [&](std::uint64_t) {
        if (pages++ > 0) return;
        addArticle(meanwhile);
        for (int i = 0; i < 3; ++i) sync->tickle(0);  // what Refresh does
    };
    service->clearRequests();
    sync->tickle(0);
    ASSERT_TRUE(test::waitUntil([&] { return storedReadStates().count(std::to_string(meanwhile)) > 0; }));
    ASSERT_TRUE(test::waitUntil([&] { return !sync->isTaskRunning() && pages.load() == 2; }));
    advance(1);
    EXPECT_TRUE(VIZidivuviv::isDistantFuture(sync->nextWakeup()));
    const auto runs = service->requests("POST", "/2026.2/sync");
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_EQ(storedReadStates(), serviceReadStates());
}

// The clean-up and the seeding of the search index wait until the first sync has had its turn
// and a while after; with no sync (nobody signed in) they wait two minutes at most.
class LaunchHousekeepingTest : public EndToEndTest {
protected:
    std::shared_ptr<std::atomic<bool>> whenSettled() {
        auto settled = std::make_shared<std::atomic<bool>>(false);
        onMain([&] { whenLaunchSettled([settled] { *settled = true; }); });
        return settled;
    }
    std::shared_ptr<VIZidivuviv::OperationTask> cleanup() { return VIZidivuviv::OperationsManager::shared().task("Cleanup"); }
};

TEST_F(LaunchHousekeepingTest, WaitsForTheFirstSyncToHaveHadItsTurn) {
    auto settled = whenSettled();
    signIn();
    syncNow();  // the clock then stands one second after the sync
    advance(27);
    EXPECT_FALSE(settled->load());
    EXPECT_TRUE(VIZidivuviv::isDistantFuture(cleanup()->nextWakeup()));
    advance(3);
    EXPECT_TRUE(settled->load());
    EXPECT_TRUE(whenSettled()->load());  // settled already: at once
}

TEST_F(LaunchHousekeepingTest, WithNoSyncWaitsTwoMinutesAtMost) {
    auto settled = whenSettled();
    advance(119);
    EXPECT_FALSE(settled->load());
    EXPECT_TRUE(VIZidivuviv::isDistantFuture(cleanup()->nextWakeup()));
    advance(1);
    EXPECT_TRUE(settled->load());
}

TEST_F(EndToEndTest, ARunCutShortOfflineRunsAgainWhenTheNetworkReturns) {
    auto& manager = VIZidivuviv::OperationsManager::shared();
    manager.setReachability(0);
    service->injectReply("POST", "/2026.2/sync", test::ServiceReply::dropConnection(), 1);
    signIn();  // wakes the sync
    ASSERT_TRUE(test::waitUntil([&] { return !service->requests("POST", "/2026.2/sync").empty() && !sync->isTaskRunning(); }));
    EXPECT_FALSE(onMain([&] { return coordinator->lastUpdated(); }));
    EXPECT_TRUE(storedReadStates().empty());

    // Nothing else wakes it: the clock does not reach the next scheduled run.
    manager.setReachability(1);
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->lastUpdated().has_value(); }); }));
    ASSERT_TRUE(test::waitUntil([&] { return !sync->isTaskRunning(); }));
    EXPECT_EQ(storedReadStates(), serviceReadStates());
}

} // namespace
} // namespace sync_test
