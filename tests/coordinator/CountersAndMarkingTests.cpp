#include "tests/coordinator/CoordinatorTestSupport.h"

#include "platform/Plinth/Managed.h"
#include "platform/Plinth/predicate/EvaluationBudget.h"

#include <chrono>
#include <future>
#include <map>

#include <sqlite3.h>

namespace coordinator_test {
namespace {

constexpr double kHour = 3600;

// Holds the first predicate evaluation of a count (a smart folder counted alone) until released.
struct HeldCount {
    std::promise<void> reached, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    HeldCount() {
        Plinth::setEvaluationBudget(std::chrono::hours(1), [this] {
            if (first.exchange(false)) {
                reached.set_value();
                released.wait();
            }
            return std::chrono::steady_clock::now();
        });
    }
    ~HeldCount() { Plinth::setEvaluationBudget(Plinth::kDefaultEvaluationBudget); }
};

// Feeds 1 and 2 in folder 10, feed 3 loose; a smart folder over titles with "Match".
//   feed 1: 101 unread today, 102 unread yesterday, 103 read today, 104 unread without date
//   feed 2: 201 unread today "Match", 202 unread bookmarked
//   feed 9 (not stored): 901 unread today "Match", bookmarked (came back through the bookmarks)
class CountersTest : public CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        const double now = testNow().secondsSince1970;
        inBackground([now](Plinth::ManagedObjectContext& ctx) {
            auto folder = Plinth::FolderMO::from({{"id", 10}, {"title", "News"}}, ctx);
            Plinth::FeedMO::from({{"id", 1}, {"title", "One"}}, ctx)->setFolder(folder);
            Plinth::FeedMO::from({{"id", 2}, {"title", "Two"}}, ctx)->setFolder(folder);
            Plinth::FeedMO::from({{"id", 3}, {"title", "Three"}}, ctx);
            Plinth::SmartFolderMO::from({{"id", 5}, {"title", "Matches"}, {"predicate", "title CONTAINS[c] 'match'"}}, ctx);
            Plinth::Article::from(article(101, 1, now), ctx);
            Plinth::Article::from(article(102, 1, now - 24 * kHour), ctx);
            Plinth::Article::from(article(103, 1, now, true), ctx);
            Plinth::Article::from(article(104, 1, std::nullopt), ctx);
            auto match = article(201, 2, now);
            match["title"] = "A Match";
            Plinth::Article::from(match, ctx);
            Plinth::Article::from(article(202, 2, now - 48 * kHour, false, true), ctx);
            auto orphan = article(901, 9, now, false, true);
            orphan["title"] = "Another Match";
            Plinth::Article::from(orphan, ctx);
        });
        startCoordinator();
        advance(0.25);
        ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->feeds().size() == 3 && coordinator->totalUnread() == 6; }); }));
        ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return !coordinator->needsUpdateCounters(); }); }));
    }

    struct Counts {
        std::uint64_t unread, today, bookmarks, feed1, feed2, feed3, folder, smart;
        bool operator==(const Counts&) const = default;
    };
    Counts counts() {
        return onMain([&] {
            return Counts{coordinator->totalUnread(), coordinator->totalToday(), coordinator->totalBookmarks(),
                          coordinator->feed(1)->unread(), coordinator->feed(2)->unread(), coordinator->feed(3)->unread(),
                          coordinator->folder(std::int64_t(10))->unread(),
                          coordinator->smartFolders().empty() ? 999 : coordinator->smartFolders()[0]->unreadCount()};
        });
    }
    friend std::ostream& operator<<(std::ostream& o, const Counts& c) {
        return o << "{unread " << c.unread << ", today " << c.today << ", bookmarks " << c.bookmarks << ", feeds " << c.feed1
                 << "/" << c.feed2 << "/" << c.feed3 << ", folder " << c.folder << ", smart " << c.smart << "}";
    }
    bool storedRead(int id) {
        auto ctx = store->processingContext();
        return ctx->performAndWait([&] {
            auto a = Plinth::ArticlesStore::shared().findArticle(std::to_string(id), false, *ctx);
            ctx->refresh(a, false);
            return a->metadata()->isRead();
        });
    }
    void mark(std::vector<std::string> ids, bool read, bool expectOK = true) {
        std::atomic<int> result{-1};
        onMain([&] { coordinator->userMarkedArticles(ids, read, [&](bool ok, std::exception_ptr) { result = ok; }); });
        ASSERT_TRUE(test::waitUntil([&] { return result >= 0; }));
        EXPECT_EQ(result == 1, expectOK);
        test::drainMainQueue();
        waitSmartCounts();
    }
    void waitSmartCounts() {
        // The smart-folder count comes back from the processing context.
        store->processingContext()->performAndWait([] {});
        test::drainMainQueue();
    }
};

TEST_F(CountersTest, RecountCountsFromTheStore) {
    // Unread without a date counts for its feed, never for today. Feed 9 is not stored: its
    // article counts in the totals and its smart folder, as Unread, Today and the folder list it.
    EXPECT_EQ(counts(), (Counts{6, 3, 2, 3, 2, 0, 5, 2}));
}

// Smart folders are counted on several read connections at once; each count must be what
// counting that folder alone gives.
TEST_F(CountersTest, SmartFoldersCountedSideBySideGetTheirOwnCounts) {
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {"feedID == 1", 3},
        {"feedID IN {1, 2}", 5},
        {"folderID == \"10\"", 5},
        {"TRUEPREDICATE", 6},  // the article of no stored feed too
        {"title BEGINSWITH 'Article'", 4},
        {"feedID == 3", 0},
        {"NOT (feedID == 1)", 3},
    };
    inBackground([&](Plinth::ManagedObjectContext& ctx) {
        for (std::size_t i = 0; i < cases.size(); ++i)
            Plinth::SmartFolderMO::from({{"id", 100 + i}, {"title", "Case " + std::to_string(i)}, {"predicate", cases[i].first}}, ctx);
    });
    advance(0.1);
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->smartFolders().size() == cases.size() + 1; }); }));
    onMain([&] { coordinator->_updateCounters(); });
    waitSmartCounts();
    onMain([&] {
        for (const auto& folder : coordinator->smartFolders()) {
            if (folder->id() == 5) {
                EXPECT_EQ(folder->unreadCount(), 2u);
                continue;
            }
            const auto& c = cases.at(folder->id() - 100);
            EXPECT_EQ(folder->unreadCount(), c.second) << c.first;
        }
    });
}

// Marks move the counts smart folders have; one new to the list is counted when it arrives.
TEST_F(CountersTest, ANewSmartFolderIsCountedWithoutARecount) {
    inBackground([](Plinth::ManagedObjectContext& ctx) {
        Plinth::SmartFolderMO::from({{"id", 6}, {"title", "Feed one"}, {"predicate", "feedID == 1"}}, ctx);
    });
    advance(0.1);
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->smartFolders().size() == 2; }); }));
    waitSmartCounts();
    onMain([&] {
        for (const auto& folder : coordinator->smartFolders())
            EXPECT_EQ(folder->unreadCount(), folder->id() == 6 ? 3u : 2u) << folder->id();
    });
}

TEST_F(CountersTest, RequestsWithinAQuarterSecondCoalesceIntoOneRecount) {
    std::atomic<int> recounts{0};
    onMain([&] { QObject::connect(coordinator.get(), &BaseCoordinator::totalBookmarksChanged, [&](std::uint64_t) { ++recounts; }); });
    onMain([&] {
        for (int i = 0; i < 10; ++i) coordinator->updateCounters();
    });
    advance(0.2);
    EXPECT_EQ(recounts, 0);
    advance(0.05);
    ASSERT_TRUE(test::waitUntil([&] { return recounts == 1; }));
    store->processingContext()->performAndWait([] {});
    test::drainMainQueue();
    EXPECT_EQ(recounts, 1);
}

TEST_F(CountersTest, ANewRecountCancelsTheOneNotFinished) {
    std::atomic<int> recounts{0};
    onMain([&] { QObject::connect(coordinator.get(), &BaseCoordinator::totalBookmarksChanged, [&](std::uint64_t) { ++recounts; }); });
    // Hold the processing context so both recounts queue behind it.
    std::promise<void> release;
    auto held = release.get_future().share();
    store->processingContext()->perform([held] { held.wait(); });
    onMain([&] {
        coordinator->_updateCounters();
        coordinator->_updateCounters();
    });
    release.set_value();
    store->processingContext()->performAndWait([] {});
    test::drainMainQueue();
    EXPECT_EQ(recounts, 1);
    EXPECT_FALSE(onMain([&] { return coordinator->needsUpdateCounters(); }));
}

TEST_F(CountersTest, ASmartFolderPastItsEvaluationBudgetShowsNoCount) {
    inBackground([](Plinth::ManagedObjectContext& ctx) {
        Plinth::FetchRequest<Plinth::SmartFolderMO> all;
        ctx.fetch(all).front()->setPredicate(Plinth::Predicate::parse("title MATCHES[c] '.*match.*'"));
    });
    onMain([&] { coordinator->updateSmartFolderCounters(); });
    waitSmartCounts();
    EXPECT_EQ(counts().smart, 2u);
    // Every look at the clock moves it on a minute: the count gives up and shows nothing.
    std::atomic<int> minutes{0};
    Plinth::setEvaluationBudget(std::chrono::seconds(30),
                                [&] { return std::chrono::steady_clock::time_point(std::chrono::minutes(minutes++)); });
    onMain([&] { coordinator->updateSmartFolderCounters(); });
    waitSmartCounts();
    Plinth::setEvaluationBudget(Plinth::kDefaultEvaluationBudget);
    EXPECT_EQ(counts().smart, 0u);
    EXPECT_GT(minutes, 0);
}

TEST_F(CountersTest, AFailedUnreadCountKeepsThePreviousCounters) {
    auto exec = [&](const char* sql) {
        auto ctx = store->processingContext();
        ctx->performAndWait([&] { ASSERT_EQ(sqlite3_exec(ctx->connection(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; });
    };
    // Numbers a successful recount would replace.
    onMain([&] {
        coordinator->setTotalUnread(42);
        coordinator->setTotalToday(41);
        coordinator->feed(1)->setUnread(40);
    });
    exec("ALTER TABLE ArticleUnread RENAME TO ArticleUnreadAway");
    onMain([&] { coordinator->_updateCounters(); });
    store->processingContext()->performAndWait([] {});
    test::drainMainQueue();
    EXPECT_EQ(counts(), (Counts{42, 41, 2, 40, 2, 0, 42, 2}));
    EXPECT_FALSE(onMain([&] { return coordinator->needsUpdateCounters(); }));
    exec("ALTER TABLE ArticleUnreadAway RENAME TO ArticleUnread");
}

TEST_F(CountersTest, NeedsUpdateCountersIsALatch) {
    std::atomic<int> recounts{0};
    onMain([&] { QObject::connect(coordinator.get(), &BaseCoordinator::totalBookmarksChanged, [&](std::uint64_t) { ++recounts; }); });
    std::thread([&] {
        coordinator->setNeedsUpdateCounters(true);
        coordinator->setNeedsUpdateCounters(true);
    }).join();
    advance(0.25);
    ASSERT_TRUE(test::waitUntil([&] { return recounts == 1 && !onMain([&] { return coordinator->needsUpdateCounters(); }); }));
    onMain([&] { coordinator->setNeedsUpdateCounters(true); });
    advance(0.25);
    EXPECT_TRUE(test::waitUntil([&] { return recounts == 2; }));
}

TEST_F(CountersTest, MarkingMovesStoreAndCountersByRealChangesOnly) {
    auto reads = addReadTask();
    // 101 (today, feed 1) and 201 (today, feed 2, smart folder) change; 103 is read already.
    mark({"101", "201", "103"}, true);
    EXPECT_TRUE(storedRead(101));
    EXPECT_TRUE(storedRead(201));
    EXPECT_EQ(counts(), (Counts{4, 1, 2, 2, 1, 0, 3, 1}));
    {
        std::lock_guard lock(reads->mutex);
        EXPECT_EQ(reads->read, (std::vector<std::string>{"101", "201", "103"}));
    }
    // Marking the same read again changes nothing.
    mark({"101", "201"}, true);
    EXPECT_EQ(counts(), (Counts{4, 1, 2, 2, 1, 0, 3, 1}));
    // The article of the feed that is gone moves the totals and its smart folder, no feed.
    mark({"901"}, true);
    EXPECT_EQ(counts(), (Counts{3, 0, 2, 2, 1, 0, 3, 0}));
    mark({"901"}, false);
    EXPECT_EQ(counts(), (Counts{4, 1, 2, 2, 1, 0, 3, 1}));

    mark({"101", "103"}, false);
    EXPECT_FALSE(storedRead(103));
    EXPECT_EQ(counts(), (Counts{6, 3, 2, 4, 1, 0, 5, 1}));
    {
        std::lock_guard lock(reads->mutex);
        EXPECT_EQ(reads->unread, (std::vector<std::string>{"901", "101", "103"}));
    }
    // The next recount agrees with what the marks did.
    onMain([&] { coordinator->_updateCounters(); });
    store->processingContext()->performAndWait([] {});
    test::drainMainQueue();
    waitSmartCounts();
    EXPECT_EQ(counts(), (Counts{6, 3, 2, 4, 1, 0, 5, 1}));
}

// A smart-folder count that read the store before a mark but lands after it must not undo
// what the mark moved. The count is held in the pattern folder (counted after the others'
// rows were read) while the mark lands.
TEST_F(CountersTest, ASmartFolderCountOvertakenByAMarkDoesNotUndoIt) {
    auto reads = addReadTask();
    inBackground([](Plinth::ManagedObjectContext& ctx) {
        Plinth::SmartFolderMO::from({{"id", 6}, {"title", "Pattern"}, {"predicate", "title MATCHES[c] '.*match.*'"}}, ctx);
    });
    advance(0.1);
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->smartFolders().size() == 2; }); }));
    waitSmartCounts();
    auto smartCount = [&](std::uint64_t id) {
        return onMain([&] {
            for (const auto& folder : coordinator->smartFolders())
                if (folder->id() == id) return folder->unreadCount();
            return std::uint64_t(999);
        });
    };
    // 201 and the article of no stored feed.
    ASSERT_EQ(smartCount(5), 2u);
    ASSERT_EQ(smartCount(6), 2u);

    HeldCount held;
    onMain([&] { coordinator->updateSmartFolderCounters(); });
    held.reached.get_future().wait();
    std::atomic<int> result{-1};
    onMain([&] { coordinator->userMarkedArticles({"201"}, true, [&](bool ok, std::exception_ptr) { result = ok; }); });
    EXPECT_TRUE(test::waitUntil([&] { return result >= 0; }));
    test::drainMainQueue();
    EXPECT_EQ(smartCount(5), 1u);
    held.release.set_value();
    // The held count lands, then whatever it started.
    for (int i = 0; i < 3; ++i) waitSmartCounts();
    EXPECT_EQ(smartCount(5), 1u);
    EXPECT_EQ(smartCount(6), 1u);
}

// Marks move every counter by what they changed, smart folders included (each selects the
// marked articles of its own kind: by title, feed, folder, bookmark, a regular expression
// counted alone, one that can't be read). After each mark the counters must be exactly what a
// full recount gives.
TEST_F(CountersTest, MarksMoveCountersToWhatAFullRecountGives) {
    const std::vector<std::string> predicates = {
        "title CONTAINS[cd] 'MATCH'", "feedID == 2", "folderID == \"10\"", "TRUEPREDICATE",
        "metadata.isBookmarked == YES", "title MATCHES[c] '.*match.*'", "NOT (feedID == 1) AND title BEGINSWITH 'A'",
        "feedID != 3 AND title ENDSWITH '1'", "title CONTAINS[c] 'article 10'", "this is not a predicate (",
    };
    const double now = testNow().secondsSince1970;
    inBackground([&](Plinth::ManagedObjectContext& ctx) {
        for (std::size_t i = 0; i < predicates.size(); ++i)
            Plinth::SmartFolderMO::from({{"id", 100 + i}, {"title", "Case " + std::to_string(i)}, {"predicate", predicates[i]}}, ctx);
        auto filtered = article(301, 3, now);
        filtered["title"] = "A hidden Match";
        Plinth::Article::from(filtered, ctx);
        Plinth::Article::from(article(302, 3, now - 3 * kHour), ctx);
    });
    inBackground([](Plinth::ManagedObjectContext& ctx) {
        auto hidden = Plinth::ArticlesStore::shared().findArticle("301", false, ctx);
        Plinth::ArticlesStore::shared().mark(Plinth::ArticleFlag::filtered, true, {hidden->objectID()}, ctx);
    });
    advance(0.1);
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->smartFolders().size() == predicates.size() + 1; }); }));
    auto recount = [&] {
        onMain([&] { coordinator->_updateCounters(); });
        store->processingContext()->performAndWait([] {});
        test::drainMainQueue();
        waitSmartCounts();
    };
    // Every counter the sidebar shows; smart folders by id (none: no counter).
    auto everything = [&] {
        return onMain([&] {
            std::map<std::string, std::uint64_t> all = {{"unread", coordinator->totalUnread()},
                                                        {"today", coordinator->totalToday()},
                                                        {"folder", coordinator->folder(std::int64_t(10))->unread()}};
            for (std::int64_t feed : {1, 2, 3}) all["feed " + std::to_string(feed)] = coordinator->feed(feed)->unread();
            for (const auto& folder : coordinator->smartFolders())
                all["smart " + std::to_string(folder->id())] = folder->unreadCount();
            return all;
        });
    };
    recount();
    const auto start = everything();
    EXPECT_EQ(start.at("unread"), 7u);
    EXPECT_EQ(start.at("smart 100"), 2u);  // not the hidden match; the one of no stored feed
    EXPECT_EQ(start.at("smart 103"), 7u);
    EXPECT_EQ(start.at("smart 108"), 3u);
    EXPECT_EQ(start.at("smart 109"), 0u);

    auto reads = addReadTask();
    const std::vector<std::pair<std::vector<std::string>, bool>> marks = {
        {{"101", "201"}, true},                                   // today's, one a title match
        {{"103"}, true},                                          // read already: nothing moves
        {{"901"}, true},                                          // a feed not stored
        {{"301", "302"}, true},                                   // hidden by a filter, and a loose feed's
        {{"101", "103", "301"}, false},                           // back, one read before, one hidden
        {{"202"}, true},                                          // bookmarked
        {{"101", "102", "103", "104", "201", "202", "302"}, true},  // everything
        {{"101", "102", "103", "104", "201", "202", "301", "302", "901"}, false},
        {{"104", "104", "999"}, true},                            // twice in one mark, and one unknown
    };
    for (const auto& [ids, read] : marks) {
        mark(ids, read);
        const auto moved = everything();
        recount();
        EXPECT_EQ(moved, everything()) << (read ? "read " : "unread ") << nlohmann::json(ids).dump();
    }
}

TEST_F(CountersTest, CountersNeverGoBelowZero) {
    addReadTask();
    onMain([&] {
        coordinator->setTotalUnread(1);
        coordinator->setTotalToday(0);
        coordinator->feed(1)->setUnread(0);
    });
    mark({"101", "102"}, true);
    auto c = counts();
    EXPECT_EQ(c.unread, 0u);
    EXPECT_EQ(c.today, 0u);
    EXPECT_EQ(c.feed1, 0u);
}

TEST_F(CountersTest, WithoutReadTaskNothingIsMarked) {
    mark({"101"}, true, false);
    EXPECT_FALSE(storedRead(101));
    EXPECT_EQ(counts(), (Counts{6, 3, 2, 3, 2, 0, 5, 2}));
    // An empty list is done without asking for the task.
    mark({}, true, true);
}

TEST_F(CountersTest, BookmarksGoToTheServiceFirstAndCountOnce) {
    service->withState([](test::ServiceState& s) {
        s.articles.push_back({{"id", 101}, {"feedID", 1}, {"title", "Article 101"}});
        s.articles.push_back({{"id", 102}, {"feedID", 1}, {"title", "Article 102"}});
    });
    auto bookmark = [&](const std::string& id, bool on) {
        std::atomic<int> done{0};
        std::exception_ptr error;
        onMain([&] {
            coordinator->userBookmarked(on, id, [&](bool, std::exception_ptr e) {
                error = e;
                done = 1;
            });
        });
        EXPECT_TRUE(test::waitUntil([&] { return done == 1; }));
        return error;
    };
    auto storedBookmark = [&](int id) {
        auto ctx = store->processingContext();
        return ctx->performAndWait([&] {
            auto a = Plinth::ArticlesStore::shared().findArticle(std::to_string(id), false, *ctx);
            ctx->refresh(a, false);
            return a->metadata()->isBookmarked();
        });
    };

    EXPECT_FALSE(bookmark("101", true));
    EXPECT_FALSE(bookmark("101", true));  // already bookmarked: counted once
    EXPECT_TRUE(storedBookmark(101));
    EXPECT_EQ(counts().bookmarks, 3u);

    service->injectReply("POST", "/article/102/bookmark", test::ServiceReply::json({{"status", false}}), 1);
    auto refused = bookmark("102", true);
    ASSERT_TRUE(refused);
    try {
        std::rethrow_exception(refused);
    } catch (const MornexError& e) {
        EXPECT_EQ(e.code(), 500);
        EXPECT_EQ(e.message(), "An unknown error occurred when performing this action.");
    }
    EXPECT_FALSE(storedBookmark(102));
    EXPECT_EQ(counts().bookmarks, 3u);

    EXPECT_FALSE(bookmark("101", false));
    EXPECT_FALSE(storedBookmark(101));
    EXPECT_EQ(counts().bookmarks, 2u);
}

// A bookmark that lands while a recount runs moves the total by one; the recount read the
// total before it and must not put the older number back for good.
TEST_F(CountersTest, ABookmarkLandingWhileARecountRunsIsNotUndoneByIt) {
    service->withState([](test::ServiceState& s) { s.articles.push_back({{"id", 101}, {"feedID", 1}, {"title", "Article 101"}}); });
    // A folder counted alone: the recount is held there, after it read the bookmarks.
    inBackground([](Plinth::ManagedObjectContext& ctx) {
        Plinth::SmartFolderMO::from({{"id", 6}, {"title", "Pattern"}, {"predicate", "title MATCHES[c] '.*match.*'"}}, ctx);
    });
    advance(0.1);
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->smartFolders().size() == 2; }); }));
    waitSmartCounts();

    HeldCount held;
    onMain([&] { coordinator->_updateCounters(); });
    held.reached.get_future().wait();
    std::atomic<bool> done{false};
    onMain([&] { coordinator->userBookmarked(true, "101", [&](bool, std::exception_ptr) { done = true; }); });
    ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
    test::drainMainQueue();
    EXPECT_EQ(counts().bookmarks, 3u);
    held.release.set_value();
    // The held recount lands, then whatever it started.
    for (int i = 0; i < 3; ++i) {
        waitSmartCounts();
        advance(0.25);
    }
    store->processingContext()->performAndWait([] {});
    test::drainMainQueue();
    EXPECT_EQ(counts().bookmarks, 3u);
}

} // namespace
} // namespace coordinator_test
