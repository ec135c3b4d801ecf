/*
 * Runs the coordinator's feed operations (adding, deleting, renaming, marking in one direction)
 * against a scripted service, then compares what the service was sent with what the store, the
 * search queue and the published list hold. The tests start from signInAndSync, which leaves feeds
 * 1 and 2 in the store, with feed 1 in folder 10; catalog entries and articles are put into the
 * service state before that call. The test body runs off the main thread, so main-thread state is
 * read through onMain, and effects that land after a call has returned are polled with waitUntil.
 */
#include "tests/coordinator/OperationsTestSupport.h"

#include <chrono>
#include <thread>

namespace coordinator_test {
namespace {

using FeedOperationsTest = OperationsTest;

TEST_F(FeedOperationsTest, AddingByAddressStoresFirstPagesFolderAndCustomName) {
    // A feed the service knows with 125 articles: pages 1 to 3 are full, page 4 is never asked.
    service->withState([](test::ServiceState& s) {
        // Feed 500 is in the service's catalog but not in the user's list, so the add has
        // something to find and no duplicate to trip over.
        s.extra["catalog"] = json::array({serviceFeed(500, "fresh")});
        for (auto& a : serviceArticles(500, kLongArticles, 125)) s.articles.push_back(a);
    });
    signInAndSync();
    // Drops the requests made by the sync, so the page count below belongs to the add alone.
    service->clearRequests();

    auto feed = coordinator->addFeed("https://fresh.example/feed", 10, std::string("Mine"));
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->feedID, 500);
    EXPECT_FALSE(onMain([&] { return coordinator->importingInProgress(); }));

    const auto pages = service->requests("GET", "/2023.10/feed/500");
    // A full page holds 40 articles: three pages give the 120 stored below, and the last 5 of the
    // 125 stay on the service.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[2].queryValue("page"), "3");
    EXPECT_EQ(count("Article"), 120u);
    ASSERT_FALSE(spotlight->queuedFeeds().empty());  // again once the custom name is stored
    EXPECT_EQ(spotlight->queuedFeeds().front(), 500);
    EXPECT_EQ(keychain->read("com.halvorsoft.mornex", "hasAddedFirstFeed"), "true");

    EXPECT_EQ(serviceFolder(10)["feedIDs"], json({1, 500}));
    EXPECT_EQ(service->withState([](test::ServiceState& s) { return s.customNames[500]; }), "Mine");
    // The service already has the custom name when addFeed returns, but the stored local name may
    // follow later, hence the polling.
    advance(0.1);
    ASSERT_TRUE(test::waitUntil([&] {
        return stored([&](auto& ctx) {
            auto f = storedFeed(ctx, 500);
            return f && f->localName() == "Mine";
        });
    }));
    // The link is checked from both ends: the feed points at its folder, and the folder lists 500
    // after the 1 it already had.
    stored([&](auto& ctx) {
        auto folder = storedFolder(ctx, 10);
        EXPECT_EQ(storedFeed(ctx, 500)->folder(), folder);
        EXPECT_EQ(folder->feedIDs(), (std::vector<std::int64_t>{1, 500}));
    });
    EXPECT_EQ(publishedFeedIDs(), (std::vector<std::int64_t>{1, 2, 500}));
}

// A service may send an article's content as JSON text. Such an article is stored without
// content; only an article that cannot be read at all is left out, and the log names it with
// the reason.
TEST_F(FeedOperationsTest, AddingKeepsEveryReadableArticleOfAPage) {
    const std::string paragraphs = R"([{"node":"p","content":"Grüße aus Köln — ein längerer Absatz"}])";
    constexpr std::int64_t broken = kLongArticles + 7;
    service->withState([&](test::ServiceState& s) {
        s.extra["catalog"] = json::array({serviceFeed(500, "fresh")});
        auto page = serviceArticles(500, kLongArticles, 15);
        // Article ids count up from kLongArticles with the index, so the parity of i tells the
        // later loop which form of content an article was sent with.
        for (std::size_t i = 0; i < page.size(); ++i) {
            if (i % 2 == 0) page[i]["content"] = json::parse(paragraphs);
            else page[i]["content"] = paragraphs;  // the same nodes, as text
        }
        // A number where text belongs makes this one article unreadable, so 14 of the 15 are
        // expected in the store.
        page[7]["title"] = 5;
        for (auto& a : page) s.articles.push_back(a);
    });
    signInAndSync();
    // Remembers where the log ends now; the searches below then see just what the add wrote.
    const auto logged = test::logText().size();

    ASSERT_TRUE(coordinator->addFeed("https://fresh.example/feed"));

    EXPECT_EQ(count("Article"), 14u);
    stored([&](auto& ctx) {
        auto& articles = Plinth::ArticlesStore::shared();
        for (std::int64_t i = 0; i < 15; ++i) {
            const std::string id = std::to_string(kLongArticles + i);
            SCOPED_TRACE(id);
            if (kLongArticles + i == broken) {
                EXPECT_FALSE(articles.findArticle(id, false, ctx));
                continue;
            }
            ASSERT_TRUE(articles.findArticle(id, false, ctx));
            // Even articles came with real nodes and keep their content; odd ones came with text,
            // so their row exists but has none.
            EXPECT_EQ(articles.getContent(id, false, ctx).has_value(), i % 2 == 0);
        }
    });
    const auto log = test::logText().substr(logged);
    EXPECT_NE(log.find("Left out 1 of 15 articles of feed 500, page 1 that could not be read: article " +
                       std::to_string(broken) + ": "),
              std::string::npos)
        << log;
    // The reason gives the position within the page, 7 counted from zero, not the article's id.
    EXPECT_NE(log.find("[7].title\", expected text but found an integer"), std::string::npos) << log;
}

// One refusal is decided locally, the other by the service. Both must surface as a MornexError
// with a readable message, lower the import flag again and leave the two synced feeds as the only
// rows.
TEST_F(FeedOperationsTest, RefusedAddsChangeNothingAndLowerTheImportFlag) {
    signInAndSync();
    service->clearRequests();
    struct Case {
        std::string url;
        long code;  // 0: any
        std::string message;
    };
    const std::vector<Case> cases = {
        {"https://alpha.example/feed", 304, "This feed already exists in your list."},  // already in the list
        {"not a web address", 0, "Invalid feed URL, please check the URL"},             // the service cannot read it (204)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        try {
            coordinator->addFeed(c.url);
            ADD_FAILURE() << "no error";
        } catch (const MornexError& e) {
            // The code is compared only where the case names one; 0 leaves it open and the message
            // alone decides.
            if (c.code) {
                EXPECT_EQ(e.code(), c.code);
            }
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_FALSE(onMain([&] { return coordinator->importingInProgress(); }));
    }
    // The duplicate never reached the service.
    ASSERT_EQ(service->requests("PUT", "/2023.7/feed").size(), 1u);
    EXPECT_EQ(service->requests("PUT", "/2023.7/feed")[0].json()["url"], "not a web address");
    EXPECT_EQ(count("FeedMO"), 2u);
}

// The address is rewritten before it is sent: the channel id UCabc moves from the path into the
// channel_id query value. The returned feed carries the rewritten address too, not the page's.
TEST_F(FeedOperationsTest, VideoChannelPageIsTurnedIntoItsFeedFirst) {
    signInAndSync();
    auto feed = coordinator->addFeed("https://www.youtube.com/channel/UCabc");
    ASSERT_TRUE(feed);
    const auto adds = service->requests("PUT", "/2023.7/feed");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].json()["url"], "https://www.youtube.com/feeds/videos.xml?channel_id=UCabc");
    EXPECT_EQ(feed->url, "https://www.youtube.com/feeds/videos.xml?channel_id=UCabc");
}

TEST_F(FeedOperationsTest, AddingByIDStoresTheFeedAndLoadsItsPagesAfterwards) {
    service->withState([](test::ServiceState& s) {
        s.extra["catalog"] = json::array({serviceFeed(600, "byid")});
        for (auto& a : serviceArticles(600, 6000, 3)) s.articles.push_back(a);
    });
    signInAndSync();
    // The explicit integer type picks the overload that takes an id instead of an address.
    auto feed = coordinator->addFeed(std::int64_t{600});
    EXPECT_EQ(feed->feedID, 600);
    EXPECT_EQ(count("FeedMO"), 3u);
    // The feed row is there as soon as the call returns, while its articles arrive afterwards, so
    // this count has to be polled.
    ASSERT_TRUE(test::waitUntil([&] { return count("Article") == 3u; }));
}

TEST_F(FeedOperationsTest, DeletingAFeedLeavesServiceFolderStoreAndSearch) {
    signInAndSync();
    coordinator->syncAdditionalFeed(1);
    // All 45 stored articles belong to feed 1, which is why the count must fall to 0 once that
    // feed is deleted.
    ASSERT_EQ(count("Article"), 45u);

    EXPECT_TRUE(coordinator->deleteFeed(1, false));
    service->withState([](test::ServiceState& s) {
        EXPECT_FALSE(s.feed(1));
        EXPECT_EQ((*s.folder(10))["feedIDs"], json::array());
    });
    EXPECT_EQ(count("FeedMO"), 1u);
    EXPECT_EQ(count("Article"), 0u);
    stored([&](auto& ctx) {
        EXPECT_EQ(storedFolder(ctx, 10)->feedIDs(), std::vector<std::int64_t>{});
    });
    // Search removal finishes on its own time, after deleteFeed has returned.
    ASSERT_TRUE(test::waitUntil([&] { return spotlight->removedItems() == std::vector<std::string>{"feed:1"}; }));
    advance(0.1);
    EXPECT_EQ(publishedFeedIDs(), std::vector<std::int64_t>{2});

    // A feed the service no longer has: nothing is sent, the deletion waits for the caller's save.
    service->clearRequests();
    auto ctx = store->backgroundContext();
    EXPECT_TRUE(coordinator->deleteFeed(2, true, true, ctx));
    EXPECT_TRUE(service->requests().empty());
    // The pending change shows that deleteFeed worked in the caller's context without saving it;
    // the row disappears from the store with this save.
    ctx->performAndWait([&] {
        EXPECT_TRUE(ctx->hasChanges());
        ctx->save();
    });
    EXPECT_EQ(count("FeedMO"), 0u);
}

TEST_F(FeedOperationsTest, RenamingSendsThenStoresTheLocalName) {
    signInAndSync();
    auto localName = [&] { return stored([&](auto& ctx) { return storedFeed(ctx, 2)->localName(); }); };

    EXPECT_TRUE(coordinator->renameFeed(2, std::string("Bee")));
    EXPECT_EQ(service->withState([](test::ServiceState& s) { return s.customNames[2]; }), "Bee");
    ASSERT_TRUE(test::waitUntil([&] { return localName() == "Bee"; }));

    EXPECT_TRUE(coordinator->renameFeed(2, std::nullopt));
    // Clearing must remove the service's entry altogether, so its absence is tested instead of an
    // empty name.
    EXPECT_EQ(service->withState([](test::ServiceState& s) { return s.customNames.count(2); }), 0u);
    ASSERT_TRUE(test::waitUntil([&] { return !localName(); }));

    // Refused by the service: the local name stays.
    service->injectReply("POST", "/2025.7/feeds/2/customName", test::ServiceReply::error(404, "Feed not found"), 1);
    EXPECT_FALSE(coordinator->renameFeed(2, std::string("Never")));
    // A change that must not happen cannot be waited for. Draining the main queue lets a wrongly
    // posted update land first, so the check would catch it.
    test::drainMainQueue();
    EXPECT_FALSE(localName());
}

TEST_F(FeedOperationsTest, DirectionalMarkQueuesStoresAndAnswersTheMarkedArticles) {
    signInAndSync();
    coordinator->syncAdditionalFeed(1);
    // The 5 oldest (the first ids are the earliest dates).
    auto predicate = Plinth::Predicate::comparison(
        "identifier", Plinth::PredicateOperator::in,
        std::vector<Plinth::Value>{alphaArticle(0), alphaArticle(1), alphaArticle(2), alphaArticle(3), alphaArticle(4)});
    auto ids = coordinator->markDirectional(MarkDirection::older, predicate);
    EXPECT_EQ(ids.size(), 5u);
    {
        // The recorder of read articles has its own mutex, held just for this look.
        std::lock_guard lock(reads->mutex);
        EXPECT_EQ(reads->read.size(), 5u);
    }
    // 45 unread articles less the 5 marked leaves 40.
    EXPECT_EQ(stored([](auto& ctx) { return ctx.count(Plinth::ArticlesStore::shared().unreadArticlesRequest()); }), 40);

    // A predicate that matches nothing gives an empty result, not an error.
    auto none = coordinator->markDirectional(MarkDirection::newer, Plinth::Predicate::falsePredicate());
    EXPECT_TRUE(none.empty());
}

TEST_F(FeedOperationsTest, DirectionalMarkIsSafeFromAnyThread) {
    signInAndSync();
    coordinator->syncAdditionalFeed(1);
    auto ofIDs = [](std::vector<Plinth::Value> ids) {
        return Plinth::Predicate::comparison("identifier", Plinth::PredicateOperator::in, std::move(ids));
    };
    // The main thread is held until the blocking form has returned: had it waited for the
    // main thread, it would return only once the hold gave up.
    std::atomic<bool> holding{false}, returned{false}, gaveUp{false};
    // The hold ends when the call has returned or at the deadline, so a call that needs the main
    // thread fails the test instead of hanging it. In that case returned is still false and gaveUp
    // becomes true.
    VIZidivuviv::postToMain([&] {
        holding = true;
        const auto deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(10));
        while (!returned && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        gaveUp = !returned;
    });
    while (!holding) std::this_thread::yield();
    auto ids = coordinator->markDirectional(MarkDirection::older, ofIDs({alphaArticle(0), alphaArticle(1)}));
    returned = true;
    // The posted block writes to locals of this test by reference; draining makes sure it has
    // finished before gaveUp is read.
    test::drainMainQueue();
    EXPECT_FALSE(gaveUp);
    EXPECT_EQ(ids.size(), 2u);

    // From the main thread, as the list's menu calls it.
    std::atomic<int> done{-1};
    std::size_t marked = 0;
    onMain([&] {
        coordinator->markDirectional(MarkDirection::newer, ofIDs({alphaArticle(2), alphaArticle(3), alphaArticle(4)}),
                                     [&](std::vector<Plinth::ObjectID> got, std::exception_ptr error) {
                                         // Set before done, whose atomic store makes the plain
                                         // count visible to the waiting thread.
                                         marked = got.size();
                                         done = error ? 0 : 1;
                                     });
    });
    ASSERT_TRUE(test::waitUntil([&] { return done >= 0; }));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(marked, 3u);
    // Two marked from the test thread and three from the main thread take 45 down to 40.
    EXPECT_EQ(stored([](auto& ctx) { return ctx.count(Plinth::ArticlesStore::shared().unreadArticlesRequest()); }), 40);
}

} // namespace
} // namespace coordinator_test
