#include "tests/tasks/sync/SyncTestSupport.h"

#include "app/coordinator/ArticleIntake.h"
#include "app/tasks/SpotlightTask.h"
#include "app/tasks/TaskRegistration.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/UserStore.h"
#include "platform/system/SearchIndex.h"
#include "tests/support/ContentTrees.h"

#include <limits>

namespace sync_test {
namespace {

TEST_F(SyncTest, FreshSyncStoresEveryPageWithFeedsFoldersAndProgress) {
    seedService(130);  // pages of 40, 40, 40, 10
    service->withState([](test::ServiceState& s) {
        json deep = article(kLongID + 2000, 11, std::nullopt);
        deep["created"] = "2026-06-14T08:00:00Z";
        deep["content"] = json::array({json::parse(test::nestedContentNodes(100))});
        s.articles.push_back(deep);
        s.touchArticle(kLongID + 2000);
    });
    runSync();

    auto sent = service->requests("POST", "/2026.2/sync");
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].queryValue("tokenID"), Plinth::DEFAULT_SYNC_TOKEN_ID);
        EXPECT_EQ(sent[i].queryValue("page"), std::to_string(i + 1));
    }
    EXPECT_EQ(storedReadStates(), serviceReadStates());
    EXPECT_EQ(progressSeen(), (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(onMain([&] { return coordinator->lastUpdated().has_value(); }));
    EXPECT_FALSE(widgets->calls().empty());

    auto ctx = store->processingContext();
    ctx->performAndWait([&] {
        auto feed = Plinth::FeedsStore::shared().feed(12, *ctx);
        ASSERT_TRUE(feed);
        ASSERT_TRUE(feed->folder());
        EXPECT_EQ(feed->folder()->folderID(), 21);
        auto content = Plinth::ArticlesStore::shared().getContent(seeded(0), false, *ctx);
        ASSERT_TRUE(content && !content->empty());
        // The over-deep tree is cut, the article kept.
        EXPECT_TRUE(Plinth::ArticlesStore::shared().findArticle(longID(2000), false, *ctx));
    });
    // The last page's token is stored; the next run asks from it and gets nothing new.
    service->clearRequests();
    runSync();
    auto again = service->requests("POST", "/2026.2/sync");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].queryValue("tokenID"), storedToken().second);
}

// Ids as the service hands them out: 16 digits past 2^53 and 19 digits up to the largest
// 64-bit one. Every one is stored once, with its own fields, and a second run updates each in
// place (texts past a short string's inline buffer, so a text bound after it was freed shows).
TEST_F(SyncTest, SixtyFourBitArticleIDsSyncIntoAnEmptyStoreAndUpdateInPlace) {
    seedService(0);
    addArticles(kSeedID, 45);
    addArticles(kLongID, 45);
    addArticles(std::numeric_limits<std::int64_t>::max() - 10, 10);
    auto titles = [&] {
        auto ctx = store->processingContext();
        return ctx->performAndWait([&] {
            std::map<std::string, std::string> out;
            for (auto& a : Plinth::Managed::fetch<Plinth::Article>(*ctx))
                out[a->identifier().value_or("")] = a->title().value_or("") + "|" + a->guid().value_or("");
            return out;
        });
    };
    auto serviceTitles = [&] {
        return service->withState([](test::ServiceState& s) {
            std::map<std::string, std::string> out;
            for (auto& a : s.articles)
                out[std::to_string(a["id"].get<std::int64_t>())] = a.value("title", "") + "|" + a.value("guid", "");
            return out;
        });
    };
    auto contentOf = [&](const std::string& id) {
        auto ctx = store->processingContext();
        return ctx->performAndWait([&] {
            auto content = Plinth::ArticlesStore::shared().getContent(id, false, *ctx);
            std::string text;
            if (content)
                for (const auto& root : *content) text += Plinth::Article::textFromContent(*root);
            return text;
        });
    };
    service->withState([](test::ServiceState& s) {
        for (auto& a : s.articles) a["guid"] = "guid of article " + std::to_string(a["id"].get<std::int64_t>());
    });

    runSync();
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(storedArticles().flags.size(), 100u);
    expectStoreEqualsService();
    EXPECT_EQ(titles(), serviceTitles());
    EXPECT_EQ(contentOf(longID(44)), "Body " + longID(44));

    service->withState([](test::ServiceState& s) {
        for (auto& a : s.articles) {
            const auto id = a["id"].get<std::int64_t>();
            a["title"] = "Updated title of article " + std::to_string(id);
            a["content"] = json::array({{{"node", "paragraph"}, {"content", "New body " + std::to_string(id)}}});
            a["read"] = id % 2 == 0;
            s.touchArticle(id);
        }
    });
    runSync();
    EXPECT_EQ(failures, 0);
    expectStoreEqualsService();
    EXPECT_EQ(titles(), serviceTitles());
    EXPECT_EQ(contentOf("9223372036854775806"), "New body 9223372036854775806");
    EXPECT_EQ(contentOf(seeded(0)), "New body " + seeded(0));
}

// The read task as the sync sees it: the marks it was given are not confirmed yet.
class QueueingReadTask : public FakeReadTask {
public:
    std::optional<bool> pendingMark(const std::string& identifier) const override {
        std::lock_guard lock(const_cast<std::mutex&>(mutex));
        if (std::find(read.begin(), read.end(), identifier) != read.end()) return true;
        if (std::find(unread.begin(), unread.end(), identifier) != unread.end()) return false;
        return std::nullopt;
    }
};

TEST_F(SyncTest, IncrementalSyncTakesNewArticlesReadStatesAndCustomNames) {
    seedService(10);
    runSync();
    EXPECT_TRUE(task->isFreshSync());

    addArticles(kLongID + 3000, 2);
    setServiceRead(kSeedID + 1, true);
    service->withState([](test::ServiceState& s) {
        s.customNames[11] = "My Eleven";
        s.touchFeed(11);
    });
    // Read here and still queued: the service's older "unread" must not undo it.
    auto reads = std::make_shared<QueueingReadTask>();
    VIZidivuviv::OperationsManager::shared().add(reads);
    inBackground([](Plinth::ManagedObjectContext& c) {
        Plinth::ArticlesStore::shared().mark(Plinth::ArticleFlag::read, true, std::vector<std::string>{seeded(2)}, c);
    });
    reads->queueArticlesRead({seeded(2)});
    setServiceRead(kSeedID + 2, false);

    runSync();
    EXPECT_FALSE(task->isFreshSync());
    auto stored = storedReadStates();
    EXPECT_EQ(stored.size(), 12u);
    EXPECT_TRUE(stored[seeded(1)]);
    EXPECT_TRUE(stored[seeded(2)]);
    EXPECT_FALSE(stored[longID(3000)]);
    auto ctx = store->processingContext();
    EXPECT_EQ(ctx->performAndWait([&] { return Plinth::FeedsStore::shared().feed(11, *ctx)->localName(); }),
              std::optional<std::string>("My Eleven"));
}

// Records the search-index items removed.
class RemovedItems : public VIZidivuviv::OperationTask, public SearchIndexing {
public:
    std::string name() const override { return "Spotlight"; }
    void run() override { cleanup(); }
    void appendFeed(std::shared_ptr<Plinth::TUFeed>) override {}
    void removeIndexedItems(const std::vector<std::string>& ids) override {
        std::lock_guard lock(mutex);
        removed.insert(removed.end(), ids.begin(), ids.end());
    }
    void clearPreviousIndicesAndWake() override {}
    void removeAllIndexedItems() override {}
    std::vector<std::string> items() {
        std::lock_guard lock(mutex);
        return removed;
    }
    std::mutex mutex;
    std::vector<std::string> removed;
};

TEST_F(SyncTest, FeedsAndFoldersTheServiceDropsGoLocallyWithoutARequest) {
    auto index = std::make_shared<RemovedItems>();
    index->setNextWakeup(VIZidivuviv::distantFuture());
    VIZidivuviv::OperationsManager::shared().add(index);
    seedService(6);
    runSync();
    EXPECT_TRUE(index->items().empty());
    service->withState([](test::ServiceState& s) {
        s.folders.clear();
        std::erase_if(s.feeds, [](const json& f) { return f["id"] == 11; });
    });
    service->clearRequests();
    runSync();
    EXPECT_TRUE(service->requests("DELETE", "/2025.7/feeds/11").empty());
    auto ctx = store->processingContext();
    ctx->performAndWait([&] {
        EXPECT_FALSE(Plinth::FeedsStore::shared().feed(11, *ctx));
        auto kept = Plinth::FeedsStore::shared().feed(12, *ctx);
        ASSERT_TRUE(kept);
        EXPECT_FALSE(kept->folder());
        EXPECT_TRUE(Plinth::Managed::fetch<Plinth::FolderMO>(*ctx).empty());
        EXPECT_FALSE(Plinth::ArticlesStore::shared().findArticle(seeded(5), false, *ctx));  // feed 11's
        EXPECT_TRUE(Plinth::ArticlesStore::shared().findArticle(seeded(0), false, *ctx));   // feed 12's
    });
    // The dropped feed's search item goes with it; the kept one stays.
    ASSERT_TRUE(test::waitUntil([&] { return !index->items().empty(); }));
    EXPECT_EQ(index->items(), std::vector<std::string>{"feed:11"});
}

// The new articles reach the search index by identifier: once the run is over, the sync's
// context holds no record of them (each would keep its memory), and the index reads every
// article when it gets to it, leaving out one deleted meanwhile.
TEST_F(SyncTest, NewArticlesReachTheSearchIndexWithoutStayingInTheSyncContext) {
    auto indexFile = std::filesystem::path(test::testHome()) / ("sync-search-" + std::to_string(::getpid()) + ".sqlite");
    auto searchIndex = std::make_shared<SearchIndex>(indexFile);
    SpotlightTask::setSearchIndex(searchIndex);
    struct Restore {
        ~Restore() { SpotlightTask::setSearchIndex(nullptr); }
    } restore;
    auto spotlight = std::make_shared<SpotlightTask>();
    spotlight->imageDataLoader = nullptr;
    VIZidivuviv::OperationsManager::shared().add(spotlight);
    seedService(90);  // pages of 40, 40 and 10
    runSync();

    auto ctx = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(task->taskContext());
    ASSERT_TRUE(ctx);
    EXPECT_LT(ctx->performAndWait([&] { return ctx->registeredObjectCount(); }), 20u);
    EXPECT_EQ(spotlight->queuedArticleCount(), 90u);

    inBackground([](Plinth::ManagedObjectContext& c) {
        c.deleteObject(Plinth::ArticlesStore::shared().findArticle(seeded(3), false, c));
    });
    spotlight->runAsync();
    EXPECT_EQ(searchIndex->count(SpotlightTask::ARTICLES_DOMAIN), 89u);
    EXPECT_FALSE(searchIndex->attributes("article:" + seeded(3)));
    auto first = searchIndex->attributes("article:" + seeded(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "Article " + seeded(0));
    EXPECT_EQ(first->containerTitle, "Twelve");
}

TEST_F(SyncTest, FailedRunIsNeverReportedAsCompleted) {
    seedService(50);
    service->injectReply("POST", "/2026.2/sync", "page", "2", test::ServiceReply::error(503, "busy"), -1);
    runSync();
    EXPECT_EQ(failures, 1);
    for (double v : progressSeen()) {
        EXPECT_LT(v, 1.0);
    }
    EXPECT_FALSE(onMain([&] { return coordinator->lastUpdated().has_value(); }));
    EXPECT_TRUE(widgets->calls().empty());
    auto events = coordinator->analytics().pendingEventNames();
    EXPECT_EQ(std::count(events.begin(), events.end(), "Sync completed"), 0);
}

// Each fault cuts a run of 4 pages short; whatever the first run stored, the token never runs
// ahead of it, and the next good run leaves exactly the service's articles and read states.
TEST_F(SyncTest, FaultMatrixNeverLosesOrDuplicatesArticles) {
    struct Case {
        const char* name;
        std::function<void(test::LocalSyncService&)> inject;
        int cutAfterPage;  // the run is interrupted after this page is stored (0: not)
    };
    const std::vector<Case> cases = {
        {"5xx on page 2", [](auto& s) { s.injectReply("POST", "/2026.2/sync", "page", "2", test::ServiceReply::error(502, "down")); }, 0},
        {"5xx on page 1", [](auto& s) { s.injectReply("POST", "/2026.2/sync", "page", "1", test::ServiceReply::error(500, "down")); }, 0},
        {"dropped connection on page 3", [](auto& s) { s.injectReply("POST", "/2026.2/sync", "page", "3", test::ServiceReply::dropConnection()); }, 0},
        {"malformed page 2", [](auto& s) { s.injectReply("POST", "/2026.2/sync", "page", "2", test::ServiceReply::raw(200, R"({"changeToken": "x", "articles": [)", "application/json")); }, 0},
        {"304 on page 1", [](auto& s) { s.injectReply("POST", "/2026.2/sync", "page", "1", test::ServiceReply::empty(304)); }, 0},
        {"interrupted between pages 2 and 3", [](auto&) {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A store that already synced once, then more changes on the service.
        TearDown();
        SetUp();
        seedService(20);
        runSync();
        const auto before = storedToken();
        addArticles(kLongID + 5000, 130);
        setServiceRead(kSeedID + 3, true);

        c.inject(*service);
        task->afterPageStored = [&](std::uint64_t page) {
            if (page == static_cast<std::uint64_t>(c.cutAfterPage)) throw std::runtime_error("cut");
        };
        runSync();
        expectTokenNotAhead();
        if (std::string(c.name) == "304 on page 1") {
            EXPECT_EQ(storedToken(), before);
        }

        service->clearInjectedReplies();
        task->afterPageStored = nullptr;
        runSync();
        EXPECT_EQ(storedReadStates(), serviceReadStates());
        expectTokenNotAhead();
    }
}

// A page of fewer than 40 articles ends the run whatever its page count says; page k+1 is
// asked for only once page k is known to be full, so nothing beyond a short page is asked for.
TEST_F(SyncTest, ShortPageEndsTheRunAndTheAskingForPages) {
    seedService(130);  // pages of 40, 40, 40, 10
    json articles = json::array();
    for (std::int64_t id = kSeedID + 40; id < kSeedID + 79; ++id)
        articles.push_back({{"id", id}, {"feedID", 11}, {"title", "Short"}, {"url", ""}, {"author", ""},
                            {"guid", std::to_string(id)}, {"enclosures", json::array()}, {"fulltext", false},
                            {"read", false}, {"bookmarked", false}, {"created", "2026-06-14T08:00:00Z"}});
    const json page = {{"changeToken", "short"}, {"changeTokenID", "c2hvcnQ="}, {"articles", articles},
                       {"reads", json::object()}, {"customFeeds", json::array()}, {"pages", 4},
                       {"feeds", {{"new", json::array()}, {"deleted", json::array()}, {"moved", json::array()}}}};
    service->injectReply("POST", "/2026.2/sync", "page", "2", test::ServiceReply::raw(200, page.dump(), "application/json"));
    runSync();

    EXPECT_EQ(failures, 0);
    const auto sent = service->requests("POST", "/2026.2/sync");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].queryValue("page"), "2");
    EXPECT_EQ(storedToken().second, "c2hvcnQ=");
    EXPECT_EQ(progressSeen(), (std::vector<double>{0.0, 0.25, 1.0}));
    auto stored = storedReadStates();
    EXPECT_EQ(stored.size(), 79u);
    EXPECT_FALSE(stored.count(seeded(80)));  // page 3's first

    // Full pages up to the count the first page gave: every one asked for, and no more.
    TearDown();
    SetUp();
    seedService(120);  // pages of 40, 40, 40
    runSync();
    EXPECT_EQ(service->requests("POST", "/2026.2/sync").size(), 3u);
    EXPECT_EQ(storedReadStates().size(), 120u);
}

// The end of a run marks read every unread article stamped more than two weeks back, hidden
// ones too, and leaves newer unread ones alone.
TEST_F(SyncTest, RunEndMarksOldUnreadArticlesRead) {
    seedService(2);
    runSync();
    auto wire = [](int id, const std::string& created, const std::string& title) {
        TUDTOArticle a;
        a.id = id;
        a.feedID = 11;
        a.title = title;
        a.created = Plinth::SyncStore::dateFormatter().date(created);
        return a;
    };
    ArticlePage page;
    page.articles = {wire(1, "2026-06-01T13:00:00Z", "Thirteen days"), wire(2, "2026-05-20T08:00:00Z", "Old"),
                     wire(3, "2026-05-20T08:00:00Z", "Old noise")};
    IntakeOptions options;
    options.filters = std::unordered_set<std::string>{"noise"};
    options.now = Plinth::SyncStore::dateFormatter().date("2026-05-21T08:00:00Z");  // stored while still new
    auto ctx = store->processingContext();
    ctx->performAndWait([&] { applyArticlePage(page, *ctx, options); });
    ASSERT_FALSE(storedReadStates()["2"]);

    runSync();
    auto stored = storedReadStates();
    EXPECT_FALSE(stored["1"]);
    EXPECT_TRUE(stored["2"]);
    EXPECT_TRUE(stored["3"]);
    EXPECT_FALSE(stored[seeded(0)]);
    EXPECT_FALSE(stored[seeded(1)]);
}

TEST_F(SyncTest, StoredTokenIDsThatReadAsNumbersAreCorrected) {
    seedService(3);
    inBackground([](Plinth::ManagedObjectContext& c) {
        auto record = Plinth::SyncStore::shared().getSyncItem(c);
        record->setSyncToken(std::string("t"));
        record->setSyncTokenID(std::string("0"));
    });
    runSync();
    auto sent = service->requests("POST", "/2026.2/sync");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].queryValue("tokenID"), "MA==");
    EXPECT_FALSE(task->isFreshSync());
}

TEST_F(SyncTest, NoSignedInUserEndsTheRunWithoutAnyRequest) {
    FeedsManager::shared().setUserID(std::nullopt);
    runSync();
    EXPECT_TRUE(service->requests().empty());
    EXPECT_TRUE(VIZidivuviv::isDistantFuture(task->nextWakeup()));
}

// At launch the tasks are added just before the stored user is signed in: a first run that
// found nobody, and is still ending when the sign-in is told, runs again for that user.
TEST_F(SyncTest, ASignInToldWhileTheRunWithoutAUserEndsStillSyncs) {
    class SignInAsItEnds : public SyncTask {
    public:
        using SyncTask::SyncTask;
        void cleanup() override {
            if (signIn) std::exchange(signIn, nullptr)();
            SyncTask::cleanup();
        }
        std::function<void()> signIn;
    };
    seedService(3);
    FeedsManager::shared().setUserID(std::nullopt);
    auto launch = std::make_shared<SignInAsItEnds>(coordinator);
    launch->signIn = [&] {
        onMain([&] { coordinator->setupUser(Plinth::UserStore::shared().getUser(*store->viewContext()), true); });
    };
    // Watched for this test only: a later sign-in must not wake this manager's task.
    struct Watch {
        explicit Watch(const std::shared_ptr<SyncTask>& sync) { onMain([&] { wakeSyncOnSignIn(sync); }); }
        ~Watch() { onMain([] { wakeSyncOnSignIn(nullptr); }); }
    } watch(launch);
    onMain([&] { VIZidivuviv::OperationsManager::shared().add(launch); });
    ASSERT_TRUE(test::waitUntil([&] { return !launch->isTaskRunning() && storedReadStates().size() == 3; }))
        << "stored " << storedReadStates().size() << " articles; next run in "
        << std::chrono::duration<double>(launch->nextWakeup() - launch->now()).count() << " s";
    EXPECT_EQ(storedReadStates(), serviceReadStates());
}

TEST_F(SyncTest, NextRunFollowsTheRefreshSetting) {
    struct Case {
        std::string setting;
        std::optional<double> seconds;
    };
    for (const auto& c : std::vector<Case>{{"Every 30 minutes", 1800}, {"Every Hour", 3600}, {"Manually", std::nullopt}, {"Weekly", std::nullopt}}) {
        SCOPED_TRACE(c.setting);
        Keys::macKeyRefreshFeeds().setValue(c.setting);
        task->setNextWakeup(VIZidivuviv::distantFuture());
        task->setupNextWakeUp();
        if (c.seconds) {
            EXPECT_EQ(task->nextWakeup(), task->now() + std::chrono::seconds(static_cast<int>(*c.seconds)));
        } else {
            EXPECT_TRUE(VIZidivuviv::isDistantFuture(task->nextWakeup()));
        }
    }
    // A shorter interval brings a later run forward; a longer one leaves a sooner run.
    Keys::macKeyRefreshFeeds().setValue("Every 30 minutes");
    onMain([&] { task->refreshIntervalChanged(); });
    EXPECT_EQ(task->nextWakeup(), task->now() + std::chrono::seconds(1800));
    Keys::macKeyRefreshFeeds().setValue("Every Hour");
    onMain([&] { task->refreshIntervalChanged(); });
    EXPECT_EQ(task->nextWakeup(), task->now() + std::chrono::seconds(1800));
    Keys::macKeyRefreshFeeds().reset();
}

// No push reaches this desktop: without a stored choice the sync runs every 30 minutes,
// while a stored "Manually" keeps it waiting to be asked.
TEST_F(SyncTest, FreshSettingsSyncEveryHalfHourAndAStoredManuallyStays) {
    Keys::macKeyRefreshFeeds().reset();
    task->setNextWakeup(VIZidivuviv::distantFuture());
    task->setupNextWakeUp();
    EXPECT_EQ(task->nextWakeup(), task->now() + std::chrono::seconds(1800));
    EXPECT_FALSE(Keys::macKeyRefreshFeeds().hasStoredValue()) << "the default is not written";

    Keys::macKeyRefreshFeeds().setValue("Manually");
    task->setNextWakeup(VIZidivuviv::distantFuture());
    task->setupNextWakeUp();
    EXPECT_TRUE(VIZidivuviv::isDistantFuture(task->nextWakeup()));
    EXPECT_EQ(Keys::macKeyRefreshFeeds().value(), "Manually");
    Keys::macKeyRefreshFeeds().reset();
}

} // namespace
} // namespace sync_test
