#include "tests/coordinator/CoordinatorTestSupport.h"

#include "platform/Plinth/model/UserMO.h"
#include "platform/system/Constants.h"
#include "platform/system/NotificationCenter.h"
#include "platform/Plinth/Managed.h"
#include "platform/system/Keychain.h"

#include <sqlite3.h>

#include <atomic>
#include <set>

namespace coordinator_test {
namespace {

TEST_F(CoordinatorTest, StartWithoutStoredUserShowsLaunchScreenAndStillSetsEverythingUp) {
    std::atomic<int> setups{0};
    BaseCoordinator::setOperationsSetup([&](BaseCoordinator&) { ++setups; });
    auto split = startCoordinator();
    BaseCoordinator::setOperationsSetup(nullptr);

    onMain([&] {
        EXPECT_EQ(coordinator->user(), nullptr);
        EXPECT_TRUE(coordinator->isPresentingOnboarding());
        ASSERT_EQ(split->presentedViewControllers().size(), 1u);
        EXPECT_TRUE(std::dynamic_pointer_cast<OnboardingController>(split->presentedViewControllers()[0]));
        ASSERT_TRUE(coordinator->feedsFRC() && coordinator->foldersFRC() && coordinator->smartFoldersFRC());
        EXPECT_EQ(coordinator->feedsFRC()->cacheName(), "mac-feeds");
        EXPECT_EQ(coordinator->foldersFRC()->cacheName(), "mac-folders");
        EXPECT_EQ(coordinator->smartFoldersFRC()->cacheName(), "mac-smartFolders");
    });
    EXPECT_EQ(setups, 1);
    // The device identifier comes from a UUID here and lands in the keychain.
    ASSERT_TRUE(test::waitUntil([] { return FeedsManager::shared().deviceID().has_value(); }));
    EXPECT_EQ(FeedsManager::shared().deviceID()->size(), 64u);
    EXPECT_TRUE(test::waitUntil([&] { return keychain->read("com.halvorsoft.mornex", "deviceID") == FeedsManager::shared().deviceID(); }));
}

TEST_F(CoordinatorTest, StartWithStoredUserSetsItUpAndShowsTheMainScene) {
    inBackground([](Plinth::ManagedObjectContext& ctx) { Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx); });
    std::atomic<int> announced{0};
    auto token = NotificationCenter::defaultCenter().addObserver(NotificationName::userDidUpdate, [&](const Notification&) { ++announced; });
    startCoordinator();
    onMain([&] {
        ASSERT_TRUE(coordinator->user());
        EXPECT_EQ(coordinator->user()->userID(), 7);
        EXPECT_FALSE(coordinator->isPresentingOnboarding());
        EXPECT_TRUE(window->isVisible());
    });
    EXPECT_EQ(FeedsManager::shared().userID(), 7);
    EXPECT_EQ(FeedsManager::shared().userUUID(), "known-uuid");
    EXPECT_EQ(announced, 1);
}

// The window waits for its first counts: they come without waiting for the interval that
// gathers later bursts of recounts (the clock stands still here).
TEST_F(CoordinatorTest, TheFirstCountsOfALaunchComeAtOnce) {
    inBackground([](Plinth::ManagedObjectContext& ctx) {
        Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx);
        Plinth::FeedMO::from({{"id", 1}, {"title", "Alpha"}}, ctx);
        for (int id : {101, 102}) Plinth::Article::from(article(id, 1, testNow().secondsSince1970), ctx);
    });
    auto split = std::make_shared<SplitVC>();
    split->splitViewItems = {std::make_shared<SidebarVC>(), std::make_shared<FeedVC>(), std::make_shared<ArticleVC>()};
    onMain([&] { coordinator->start(split); });
    EXPECT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->totalUnread() == 2; }); }));
}

// The launch counts while its window is made: those numbers reach the lists that load after
// them, and the start takes them instead of counting again.
TEST_F(CoordinatorTest, ACountStartedAheadOfTheWindowIsTheLaunchsFirstCount) {
    const std::int64_t alpha = 9223372036854775001, beta = 9007199254740993;
    inBackground([&](Plinth::ManagedObjectContext& ctx) {
        Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx);
        Plinth::FeedMO::from({{"id", alpha}, {"title", "Ärger im Gästehaus – ein sehr langer Titel"}}, ctx);
        Plinth::FeedMO::from({{"id", beta}, {"title", "Beta"}}, ctx);
        for (std::int64_t id : {9223372036854775801LL, 9223372036854775802LL, 9223372036854775803LL})
            Plinth::Article::from(article(id, alpha, testNow().secondsSince1970), ctx);
        Plinth::Article::from(article(9223372036854775804LL, beta, testNow().secondsSince1970 - 3 * 86400), ctx);
        Plinth::Article::from(article(9223372036854775805LL, beta, testNow().secondsSince1970, true), ctx);
    });
    std::shared_ptr<MacCoordinator> launched;
    auto split = std::make_shared<SplitVC>();
    split->splitViewItems = {std::make_shared<SidebarVC>(), std::make_shared<FeedVC>(), std::make_shared<ArticleVC>()};
    onMain([&] {
        launched = MacCoordinator::create();
        launched->countAhead();
    });
    // Counted before the window is there.
    store->processingContext()->performAndWait([] {});
    onMain([&] { launched->start(split); });
    test::drainMainQueue();
    store->processingContext()->performAndWait([] {});
    test::drainMainQueue();
    onMain([&] {
        EXPECT_EQ(launched->recountsLanded(), 1u);
        EXPECT_EQ(launched->totalUnread(), 4u);
        EXPECT_EQ(launched->totalToday(), 3u);
        ASSERT_TRUE(launched->feed(alpha) && launched->feed(beta));
        EXPECT_EQ(launched->feed(alpha)->unread(), 3u);
        EXPECT_EQ(launched->feed(beta)->unread(), 1u);
        launched.reset();
    });
}

// The launch's first count reads the per-feed tallies the store keeps. Tallies that differ
// from the articles (a store changed behind the application's back) are found once the first
// counts are shown: they are counted afresh, and the counters end as the articles say.
TEST_F(CoordinatorTest, LaunchCountsFromTalliesThatDifferFromTheArticlesArePutRight) {
    const std::int64_t alpha = 9223372036854775001, beta = 9007199254740993;
    inBackground([&](Plinth::ManagedObjectContext& ctx) {
        Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx);
        Plinth::FeedMO::from({{"id", alpha}, {"title", "Ärger im Gästehaus – ein sehr langer Titel"}}, ctx);
        Plinth::FeedMO::from({{"id", beta}, {"title", "Beta"}}, ctx);
        for (std::int64_t id : {9223372036854775801LL, 9223372036854775802LL, 9223372036854775803LL})
            Plinth::Article::from(article(id, alpha, testNow().secondsSince1970), ctx);
        Plinth::Article::from(article(9223372036854775804LL, beta, testNow().secondsSince1970 - 3 * 86400), ctx);
    });
    auto ctx = store->processingContext();
    auto& articles = Plinth::ArticlesStore::shared();
    ctx->performAndWait([&] {
        ASSERT_TRUE(articles.unreadTalliesHold(*ctx));
        const std::string sql = "UPDATE UnreadTally SET unread = unread + 5 WHERE feedID = " + std::to_string(alpha) +
                                "; DELETE FROM UnreadTally WHERE feedID = " + std::to_string(beta);
        ASSERT_EQ(sqlite3_exec(ctx->connection(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_FALSE(articles.unreadTalliesHold(*ctx));
    });
    std::shared_ptr<MacCoordinator> launched;
    std::vector<std::uint64_t> landed;  // totalUnread at each landing
    auto split = std::make_shared<SplitVC>();
    split->splitViewItems = {std::make_shared<SidebarVC>(), std::make_shared<FeedVC>(), std::make_shared<ArticleVC>()};
    onMain([&] {
        launched = MacCoordinator::create();
        QObject::connect(launched.get(), &BaseCoordinator::countsLanded, launched.get(),
                         [&] { landed.push_back(launched->totalUnread()); });
        launched->countAhead();
        launched->start(split);
    });
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return landed.size() >= 2 && !launched->isRecounting(); }); }));
    onMain([&] {
        EXPECT_EQ(landed, (std::vector<std::uint64_t>{8, 4}));
        EXPECT_EQ(launched->totalUnread(), 4u);
        EXPECT_EQ(launched->totalToday(), 3u);
        ASSERT_TRUE(launched->feed(alpha) && launched->feed(beta));
        EXPECT_EQ(launched->feed(alpha)->unread(), 3u);
        EXPECT_EQ(launched->feed(beta)->unread(), 1u);
        launched.reset();
    });
    ctx->performAndWait([&] {
        EXPECT_TRUE(articles.unreadTalliesHold(*ctx));
        const auto counts = articles.unreadCountsFromTallies(*ctx);
        EXPECT_EQ(counts.total, 4u);
        EXPECT_EQ(counts.today, 3u);
    });
}

// The keychain's first use loads its libraries and asks the session bus: the stored device
// identifier is looked up once the first counts are in, and requests wait for it meanwhile.
TEST_F(CoordinatorTest, TheDeviceIdentifierIsLookedUpOnceTheFirstCountsAreIn) {
    struct Recording : InMemoryKeychainBackend {
        std::atomic<bool> countsIn{false};
        std::atomic<int> reads{0}, early{0};
        std::optional<std::string> read(const std::string& service, const std::string& key) override {
            ++reads;
            if (!countsIn) ++early;
            return InMemoryKeychainBackend::read(service, key);
        }
    };
    auto backend = std::make_shared<Recording>();
    const std::string stored(64, 'f');
    backend->write(Keychain::kApplicationIdentifier, "deviceID", stored);
    KeychainBackend::setShared(backend);
    inBackground([](Plinth::ManagedObjectContext& ctx) {
        Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx);
        Plinth::FeedMO::from({{"id", 9007199254740993}, {"title", "Ärger — Gästehaus"}}, ctx);
        Plinth::Article::from(article(9223372036854775807LL, 9007199254740993, testNow().secondsSince1970), ctx);
    });
    std::shared_ptr<MacCoordinator> launched;
    auto split = std::make_shared<SplitVC>();
    split->splitViewItems = {std::make_shared<SidebarVC>(), std::make_shared<FeedVC>(), std::make_shared<ArticleVC>()};
    std::atomic<bool> waitedAtStart{false};
    onMain([&] {
        launched = MacCoordinator::create();
        QObject::connect(launched.get(), &BaseCoordinator::countsLanded, [backend] { backend->countsIn = true; });
        launched->start(split);
        waitedAtStart = !FeedsManager::shared().deviceID().has_value();
    });
    EXPECT_TRUE(waitedAtStart);
    ASSERT_TRUE(test::waitUntil([&] { return FeedsManager::shared().deviceID() == stored; }));
    EXPECT_GE(backend->reads.load(), 1);
    EXPECT_EQ(backend->early.load(), 0) << "read before the first counts";
    onMain([&] { launched.reset(); });
}

// Creation and start both ask for the first load of the lists in one turn of the main loop:
// the lists are fetched and published once. The controllers' first snapshots hold the same
// lists and publish nothing again (that would rebuild the sidebar and sum every folder from
// the store); a changed row still republishes its list.
TEST_F(CoordinatorTest, ALaunchLoadsTheListsOnce) {
    static constexpr std::int64_t folderID = 9223372036854775000, first = 9007199254740993;
    inBackground([](Plinth::ManagedObjectContext& ctx) {
        auto folder = Plinth::FolderMO::from({{"id", folderID}, {"title", "Überblick"}}, ctx);
        // Stored in another order than the controller's (local name, then title).
        Plinth::FeedMO::from({{"id", first}, {"title", "Zeitschrift für Vögel"}}, ctx)->setFolder(folder);
        Plinth::FeedMO::from({{"id", first + 1}, {"title", "Alpenjournal — Ärzte"}}, ctx);
        Plinth::FeedMO::from({{"id", first + 2}, {"title", "Zeta"}}, ctx)->setLocalName(std::string("Alpha"));
    });
    auto feedsPublished = std::make_shared<std::atomic<int>>(0), foldersPublished = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<MacCoordinator> launched;
    auto split = std::make_shared<SplitVC>();
    split->splitViewItems = {std::make_shared<SidebarVC>(), std::make_shared<FeedVC>(), std::make_shared<ArticleVC>()};
    onMain([&] {
        launched = MacCoordinator::create();
        QObject::connect(launched.get(), &BaseCoordinator::feedsChanged, [feedsPublished](const FeedList&) { ++*feedsPublished; });
        QObject::connect(launched.get(), &BaseCoordinator::foldersChanged, [foldersPublished](const FolderList&) { ++*foldersPublished; });
        launched->start(split);
    });
    test::drainMainQueue();
    EXPECT_EQ(feedsPublished->load(), 1);
    EXPECT_EQ(onMain([&] { return launched->feeds().size(); }), 3u);
    for (int i = 0; i < 3; ++i) advance(0.2);  // the controllers' first snapshots, debounced
    EXPECT_EQ(feedsPublished->load(), 1);
    EXPECT_EQ(foldersPublished->load(), 1);
    onMain([&] {
        std::set<std::int64_t> loose;
        for (const auto& f : launched->feedsWithoutFolders()) loose.insert(f->feedID());
        EXPECT_EQ(loose, (std::set<std::int64_t>{first + 1, first + 2}));
    });

    // A feed whose title changes keeps its place (its local name sorts it) and the ids stay:
    // its list is published again all the same.
    inBackground([](Plinth::ManagedObjectContext& ctx) {
        Plinth::Managed::fetch<Plinth::FeedMO>(ctx, [](auto& r) { r.setPredicate("feedID == 9007199254740995"); })
            .at(0)
            ->setTitle(std::string("Zeta — umbenannt"));
    });
    for (int i = 0; i < 3; ++i) advance(0.2);
    EXPECT_EQ(feedsPublished->load(), 2);
    onMain([&] { launched.reset(); });
}

TEST_F(CoordinatorTest, ListsFollowSavesInAnotherContext) {
    startCoordinator();
    inBackground([](Plinth::ManagedObjectContext& ctx) {
        auto news = Plinth::FolderMO::from({{"id", 10}, {"title", "News"}}, ctx);
        auto zero = Plinth::FolderMO::from({{"id", 0}, {"title", "Unfiled"}}, ctx);
        Plinth::FeedMO::from({{"id", 1}, {"title", "Alpha"}}, ctx)->setFolder(news);
        Plinth::FeedMO::from({{"id", 2}, {"title", "Beta"}}, ctx)->setFolder(zero);
        Plinth::FeedMO::from({{"id", 3}, {"title", "Gamma"}}, ctx);
    });
    advance(0.1);
    auto ids = [](const FeedList& feeds) {
        std::vector<std::int64_t> out;
        for (const auto& f : feeds) out.push_back(f->feedID());
        return out;
    };
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->feedsWithoutFolders().size() == 2; }); }));
    onMain([&] {
        EXPECT_EQ(ids(coordinator->feeds()), (std::vector<std::int64_t>{1, 2, 3}));
        EXPECT_EQ(ids(coordinator->feedsWithoutFolders()), (std::vector<std::int64_t>{2, 3}));  // folder id 0 counts as none
        EXPECT_EQ(coordinator->folders().size(), 2u);
        EXPECT_TRUE(coordinator->folder(std::string("News")));
        EXPECT_FALSE(coordinator->folder(std::string("news")));
    });

    // Gamma joins News; the lists are rebuilt whole.
    inBackground([](Plinth::ManagedObjectContext& ctx) {
        auto gamma = Plinth::Managed::fetch<Plinth::FeedMO>(ctx, [](auto& r) { r.setPredicate("feedID == 3"); });
        auto alpha = Plinth::Managed::fetch<Plinth::FeedMO>(ctx, [](auto& r) { r.setPredicate("feedID == 1"); });
        auto folders = Plinth::Managed::fetch<Plinth::FolderMO>(ctx, [](auto& r) { r.setPredicate("folderID == 10"); });
        gamma.at(0)->setFolder(folders.at(0));
        alpha.at(0)->setLocalName(std::string("Zeta"));  // re-sorts the controller
    });
    advance(0.1);
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->feedsWithoutFolders().size() == 1; }); }));
    onMain([&] {
        EXPECT_EQ(ids(coordinator->feeds()), (std::vector<std::int64_t>{2, 3, 1}));
        EXPECT_EQ(ids(coordinator->feedsWithoutFolders()), (std::vector<std::int64_t>{2}));
    });

    // A subscriber gets the current list at once.
    std::size_t seen = 0;
    onMain([&] { coordinator->subscribeFeeds(coordinator.get(), [&](const FeedList& l) { seen = l.size(); }); });
    EXPECT_EQ(seen, 3u);
}

TEST_F(CoordinatorTest, BurstOfChangesPublishesOnceAndImportsDropChanges) {
    startCoordinator();
    std::atomic<int> published{0};
    onMain([&] { QObject::connect(coordinator.get(), &BaseCoordinator::foldersChanged, [&](const FolderList&) { ++published; }); });
    for (int i = 1; i <= 3; ++i) {
        inBackground([i](Plinth::ManagedObjectContext& ctx) { Plinth::FolderMO::from({{"id", i}, {"title", "F" + std::to_string(i)}}, ctx); });
        advance(0.05);
    }
    EXPECT_EQ(published, 0);
    advance(0.1);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(onMain([&] { return coordinator->folders().size(); }), 3u);

    onMain([&] { coordinator->setImportingInProgress(true); });
    inBackground([](Plinth::ManagedObjectContext& ctx) { Plinth::FolderMO::from({{"id", 4}, {"title", "F4"}}, ctx); });
    onMain([&] { coordinator->setImportingInProgress(false); });
    advance(0.2);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(onMain([&] { return coordinator->folders().size(); }), 3u);
}

TEST_F(CoordinatorTest, SmartFoldersArePublishedInTheirOwnOrder) {
    startCoordinator();
    inBackground([](Plinth::ManagedObjectContext& ctx) {
        // Untitled sorts last by the smart folders' order, first by the controller's title order.
        Plinth::SmartFolderMO::from({{"id", 2}, {"predicate", "title CONTAINS 'x'"}}, ctx);
        Plinth::SmartFolderMO::from({{"id", 1}, {"title", "Zed"}, {"predicate", "title CONTAINS 'x'"}}, ctx);
    });
    advance(0.1);
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->smartFolders().size() == 2; }); }));
    onMain([&] {
        EXPECT_EQ(coordinator->smartFolders()[0]->id(), 1u);
        EXPECT_EQ(coordinator->smartFolders()[1]->id(), 2u);
    });
}

TEST(CoordinatorSorting, FeedsSortByTheirTitleAsAFileBrowserWould) {
    auto store = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), true);
    auto view = store->viewContext();
    auto titles = onMain([&] {
        FeedList feeds;
        for (const char* t : {"item 10", "Beta", "item 9", "alpha"}) {
            auto f = view->insertNew<Plinth::FeedMO>();
            f->setTitle(std::string(t));
            feeds.push_back(f);
        }
        std::vector<std::string> out;
        for (const auto& f : BaseCoordinator::sortedFeeds(feeds)) out.push_back(f->displayTitle());
        return out;
    });
    EXPECT_EQ(titles, (std::vector<std::string>{"alpha", "Beta", "item 9", "item 10"}));
}

TEST_F(CoordinatorTest, PreSyncSettingsReturnToTheNewFeedsOnce) {
    startCoordinator();
    std::atomic<int> updated{0};
    auto token = NotificationCenter::defaultCenter().addObserver(NotificationName::feedsUpdated, [&](const Notification&) { ++updated; });
    onMain([&] {
        PreSyncMetaData cached;
        cached.items[1] = {{"localName", "My Alpha"}, {"opensInBrowser", true}};
        coordinator->setPreSyncMetadata(cached);
        coordinator->setFeeds({});  // an empty list never remaps
    });
    test::drainMainQueue();
    EXPECT_TRUE(onMain([&] { return coordinator->preSyncMetadata().has_value(); }));

    inBackground([](Plinth::ManagedObjectContext& ctx) { Plinth::FeedMO::from({{"id", 1}, {"title", "Alpha"}}, ctx); });
    advance(0.1);
    ASSERT_TRUE(test::waitUntil([&] { return updated == 1; }));
    onMain([&] {
        EXPECT_FALSE(coordinator->preSyncMetadata().has_value());
        auto feed = coordinator->feed(1);
        ASSERT_TRUE(feed && feed->metadata());
        EXPECT_EQ(feed->localName(), "My Alpha");
        EXPECT_TRUE(feed->metadata()->opensInBrowser());
        EXPECT_FALSE(feed->hasChanges());  // stored, not just set
    });
}

} // namespace
} // namespace coordinator_test
