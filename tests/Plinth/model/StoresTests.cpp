#include "ModelTestSupport.h"

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/FoldersStore.h"
#include "platform/Plinth/model/JSONReading.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/Plinth/model/SyncMO.h"
#include "platform/Plinth/model/SyncStore.h"
#include "tests/support/StoreDamage.h"

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>

using namespace Plinth;
using nlohmann::json;
using plinth_test::TestStore;

namespace {

constexpr double kStoresDay = 86400;
// 2024-06-15 12:00 UTC; far enough from midnight that "today" holds in any time zone.
constexpr double kStoresNow = 1718452800;

struct Row {
    std::int64_t id;
    std::int64_t feedID;
    double ageDays;
    bool read;
    bool bookmarked;
    bool filtered = false;
};

void insert(ManagedObjectContext& c, const std::vector<Row>& rows) {
    for (const auto& r : rows) {
        auto a = Article::from({{"id", r.id}, {"feedID", r.feedID}, {"title", "t"}, {"read", r.read},
                                {"bookmarked", r.bookmarked}, {"modified", kStoresNow - r.ageDays * kStoresDay}},
                               c);
        if (r.filtered) a->metadata()->setIsFiltered(true);
    }
    c.save();
    std::vector<std::int64_t> feeds;
    for (const auto& r : rows) feeds.push_back(r.feedID);
    plinth_test::subscribeFeeds(c, feeds);
}

std::set<std::string> ids(ManagedObjectContext& c, const FetchRequest<Article>& request) {
    std::set<std::string> out;
    for (const auto& a : c.fetch(request)) out.insert(a->identifier().value_or("?"));
    return out;
}

class StoreRequests : public ::testing::Test {
protected:
    void SetUp() override { ArticlesStore::shared().setClock([] { return Date{kStoresNow}; }); }
    void TearDown() override { ArticlesStore::shared().setClock(nullptr); }
};

} // namespace

TEST_F(StoreRequests, SelectTheRightRows) {
    TestStore store;
    store.run([](ManagedObjectContext& c) {
        insert(c, {{1, 10, 0.1, false, false},
                   {2, 10, 3, false, true},
                   {3, 11, 13.9, false, false},
                   {4, 11, 15.1, false, false},   // unread, before the start of the day two weeks back
                   {5, 11, 89, true, false},
                   {6, 12, 91, true, false},      // read, unbookmarked, older than 90 days
                   {7, 12, 120, true, true},      // bookmarked: kept
                   {8, 12, 200, false, false},    // unread: kept by the clean-up
                   {9, 10, 0.05, false, false, true}});  // filtered: hidden
        FolderMO::from({{"id", 1}, {"title", "F"}, {"feedIDs", {11, 12}}}, c);
        c.save();

        auto& s = ArticlesStore::shared();
        using S = std::set<std::string>;
        EXPECT_EQ(ids(c, s.unreadArticlesRequest()), (S{"1", "2", "3", "4", "8"}));
        EXPECT_EQ(ids(c, s.todayArticlesRequest()), (S{"1"}));
        EXPECT_EQ(ids(c, s.bookmarkedArticlesRequest()), (S{"2", "7"}));
        EXPECT_EQ(ids(c, s.articlesRequest(10)), (S{"1", "2"}));
        EXPECT_EQ(ids(c, s.folderArticlesRequest(1, c)), (S{"3", "4", "5", "6", "7", "8"}));
        EXPECT_EQ(ids(c, s.folderArticlesRequest(99, c)), S{});
        std::vector<std::string> aged = s.identifiers(s.endOfSyncIDs(c), c);
        EXPECT_EQ(S(aged.begin(), aged.end()), (S{"4", "8"}));
        EXPECT_EQ(ids(c, s.cleanupRequest()), (S{"6"}));

        auto newest = c.fetch(s.unreadArticlesRequest());
        ASSERT_EQ(newest.size(), 5u);
        EXPECT_EQ(newest.front()->identifier(), "1");
        EXPECT_EQ(newest.back()->identifier(), "8");

        UnreadCounts counts = s.unreadCounts(c);
        EXPECT_EQ(counts.total, 5u);
        EXPECT_EQ(counts.today, 1u);
        EXPECT_EQ(counts.perFeed, (std::map<std::int64_t, std::uint64_t>{{10, 2}, {11, 2}, {12, 1}}));
        EXPECT_EQ(s.bookmarkedCount(c), 2u);
        EXPECT_EQ(s.unreadCount(Predicate::parse("feedID IN {10, 12}"), c), 3);

        EXPECT_EQ(s.articles({"1", "5", "404"}, false, c).size(), 2u);
    });
}

// Today is the calendar day that holds now: an article dated a day and a half ahead (a feed's
// clock, a scheduled post) is in neither the Today list nor any of its counts.
TEST_F(StoreRequests, TodayHoldsTheArticlesWithinTodayAndNoneDatedLater) {
    TestStore store;
    store.run([](ManagedObjectContext& c) {
        insert(c, {{1, 10, 0, false, false}, {2, 10, -1.5, false, false}, {3, 11, 1.5, false, false}});
        auto& s = ArticlesStore::shared();
        EXPECT_EQ(ids(c, s.todayArticlesRequest()), (std::set<std::string>{"1"}));
        const UnreadCounts full = s.unreadCounts(c), tallied = s.unreadCountsFromTallies(c);
        EXPECT_EQ(full.total, 3u);
        EXPECT_EQ(full.today, 1u);
        EXPECT_EQ(tallied.today, 1u);
        EXPECT_EQ(s.tallyUnread({}, 0, std::numeric_limits<std::int64_t>::max(), c).perFeed[10].today, 1u);
        EXPECT_EQ(s.mark(ArticleFlag::read, true, std::vector<std::string>{"1", "2"}, c).today, 1u);
        EXPECT_EQ(s.mark(ArticleFlag::read, false, std::vector<std::string>{"1", "2"}, c).today, 1u);
    });
}

// The end of a sync marks read by the intake's own age rule, so an article the intake keeps
// unread (stamped later on the day two weeks back) stays unread when the run ends. An old
// article the user marked unread here stays out until a later read mark.
TEST_F(StoreRequests, EndOfSyncMarksReadByTheIntakesAgeRuleButNotTheUsersUnreadMarks) {
    TestStore store;
    store.run([](ManagedObjectContext& c) {
        const double threshold = readThreshold(Date{kStoresNow}).secondsSince1970;
        auto age = [](double at) { return (kStoresNow - at) / kStoresDay; };
        insert(c, {{1, 10, age(threshold + 60), false, false},     // that day, after midnight: kept
                   {2, 10, age(threshold), false, false},          // at the limit: read
                   {3, 10, age(threshold - 60), false, false},     // the day before: read
                   {4, 10, age(threshold - 60), true, false},      // already read
                   {5, 10, 40, true, false},                       // old, then marked unread here
                   {6, 10, 40, true, false}});                     // old, made unread by the service
        auto& s = ArticlesStore::shared();
        using S = std::set<std::string>;
        auto selected = [&] {
            std::vector<std::string> marked = s.identifiers(s.endOfSyncIDs(c), c);
            return S(marked.begin(), marked.end());
        };
        s.mark(ArticleFlag::read, false, std::vector<std::string>{"5"}, c, PendingMarks::record);
        s.mark(ArticleFlag::read, false, std::vector<std::string>{"6"}, c);
        EXPECT_EQ(selected(), (S{"2", "3", "6"}));
        // Read again, then unread by the service: the user's old mark no longer holds it.
        s.mark(ArticleFlag::read, true, std::vector<std::string>{"5"}, c, PendingMarks::record);
        s.mark(ArticleFlag::read, false, std::vector<std::string>{"5"}, c);
        EXPECT_EQ(selected(), (S{"2", "3", "5", "6"}));
    });
}

TEST_F(StoreRequests, DeletingAFeedRemovesItsArticlesAndContent) {
    TestStore store;
    auto feed = store.run([](ManagedObjectContext& c) {
        auto gone = FeedMO::from({{"id", 10}, {"title", "Gone"}}, c);
        FeedMO::from({{"id", 11}, {"title", "Stays"}}, c);
        Article::from({{"id", 1}, {"feedID", 10}, {"content", json::array({{{"node", "p"}, {"content", "x"}}})}}, c);
        Article::from({{"id", 2}, {"feedID", 11}, {"content", json::array({{{"node", "p"}, {"content", "y"}}})}}, c);
        c.save();
        return gone;
    });
    // The caller's record may live in another context than the one the deletion runs in.
    auto other = store.newContext("delete");
    other->performAndWait([&] { FeedsStore::shared().deleteFeed(feed, *other); });
    store.run([](ManagedObjectContext& c) {
        EXPECT_FALSE(FeedsStore::shared().feed(10, c));
        EXPECT_TRUE(FeedsStore::shared().feed(11, c));
        EXPECT_FALSE(ArticlesStore::shared().findArticle("1", true, c));
        EXPECT_TRUE(ArticlesStore::shared().findArticle("2", true, c));
        EXPECT_FALSE(ArticlesStore::shared().getContent("1", false, c));
        EXPECT_TRUE(ArticlesStore::shared().getContent("2", false, c));
        FetchRequest<ArticleLocalMeta> metas;
        EXPECT_EQ(c.count(metas), 1);
    });
}

TEST(SmartFolders, ExpandedPredicateTurnsFolderRowsIntoFeedSets) {
    TestStore store;
    store.run([](ManagedObjectContext& c) {
        auto folder = FolderMO::from({{"id", 9}, {"title", "Tech"}}, c);
        auto f1 = FeedMO::from({{"id", 1}}, c);
        auto f2 = FeedMO::from({{"id", 2}}, c);
        FeedMO::from({{"id", 3}}, c);
        folder->addFeedsSet({f1, f2});
        std::int64_t n = 0;
        for (auto [feed, title] : std::vector<std::pair<int, const char*>>{
                 {1, "Apple news"}, {2, "Pears"}, {3, "Apple pie"}, {3, "Cherries"}})
            Article::from({{"id", ++n}, {"feedID", feed}, {"title", title}}, c);
        c.save();

        struct Case {
            const char* predicate;
            std::set<std::string> expected;
        };
        for (const Case& k : std::vector<Case>{
                 {R"(folderID == "9")", {"1", "2"}},
                 {R"(folderID != "9")", {"3", "4"}},
                 {R"(folderID == "9" AND title CONTAINS[cd] "APPLE")", {"1"}},
                 {R"(title BEGINSWITH "Apple" OR folderID == "404")", {"1", "3"}},
                 {R"(NOT folderID == "9")", {"3", "4"}},
                 {"title ==== broken", {}},
             }) {
            auto smart = c.insertNew<SmartFolderMO>();
            smart->setValue("predicate", std::string(k.predicate));
            FetchRequest<Article> request;
            request.predicate = smart->expandedPredicate(c);
            std::set<std::string> got;
            for (const auto& a : c.fetch(request)) {
                got.insert(a->identifier().value_or(""));
                EXPECT_TRUE(request.predicate.evaluate(*a)) << k.predicate;  // memory agrees with SQL
            }
            EXPECT_EQ(got, k.expected) << k.predicate;
            c.deleteObject(smart);
        }
        EXPECT_EQ(c.insertNew<SmartFolderMO>()->expandedPredicate(c).kind(), Predicate::Kind::falsePredicate);
    });
}

TEST(SmartFolders, OrderIsByTitleThenID) {
    TestStore store;
    store.run([](ManagedObjectContext& c) {
        auto a = SmartFolderMO::from({{"id", 2}, {"title", "item 10"}}, c);
        auto b = SmartFolderMO::from({{"id", 1}, {"title", "Item 9"}}, c);
        auto untitled = SmartFolderMO::from({{"id", 0}}, c);
        EXPECT_TRUE(*b < *a);  // digit runs compare by value, case-insensitively
        EXPECT_TRUE(*a < *untitled);
        EXPECT_FALSE(*untitled < *b);
    });
}

TEST(SyncRecords, NewRecordStartsAfreshAndTokenIDIsNeverAnInteger) {
    EXPECT_FALSE(jsonread::decimalInt64(DEFAULT_SYNC_TOKEN_ID));
    TestStore store;
    store.run([](ManagedObjectContext& c) {
        auto item = SyncStore::shared().getSyncItem(c);
        EXPECT_EQ(item->syncTokenID(), DEFAULT_SYNC_TOKEN_ID);
        c.save();
        EXPECT_EQ(SyncStore::shared().getSyncItem(c), item);
    });
    EXPECT_EQ(SyncStore::dateFormatter().string(distantPast()), "0001-01-01T00:00:00Z");
    EXPECT_EQ(SyncStore::dateFormatter().string(Date{1711929600}), "2024-04-01T00:00:00Z");
}

// Read marks not yet sent live in the store alone until the read task has written its queue,
// so a damaged store set aside must still give them up: through the tables, where no damaged
// index is in the way, past a damaged page of the marks, which costs its own rows only, and
// from the status row or the article, whichever of the two can still be read.
TEST(PendingMarksOfFile, ADamagedFileGivesUpEveryMarkItCanRead) {
    namespace fs = std::filesystem;
    const auto folder = fs::path(mornex::test::testHome()) / "pending-marks-of-file";
    fs::create_directories(folder);
    const auto sound = folder / "template.sqlite";
    std::set<std::pair<std::string, bool>> expected;
    {
        PersistenceController controller(mornexModel(), sound);
        auto ctx = controller.backgroundContext();
        ctx->performAndWait([&] {
            // 19-digit ids above 2^53, as the service numbers its articles.
            const std::string rows = R"SQL(
                WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
                INSERT INTO Article (Z_PK, identifier, feedID, title, timestamp)
                  SELECT i, CAST(7205759403792793600 + i * 7919 AS TEXT), 9007199254740993, 'Ärger über „Zölle“', 1.7e9 + i FROM n;
                INSERT INTO ArticleLocalMeta (Z_PK, articleID, feedID, timestamp) SELECT Z_PK, identifier, feedID, timestamp FROM Article;
                INSERT INTO ArticleUnread (Z_PK, feedID, timestamp, title) SELECT Z_PK, feedID, timestamp, title FROM Article;)SQL";
            ASSERT_EQ(sqlite3_exec(ctx->connection(), rows.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            std::vector<ObjectID> all, some;
            const auto& entity = ctx->model().entityNamed(Article::entityName());
            for (std::int64_t row = 1; row <= 3000; ++row) {
                all.emplace_back(&entity, row, false);
                if (row % 10 == 0) some.emplace_back(&entity, row, false);
            }
            ArticlesStore::shared().mark(ArticleFlag::read, true, all, *ctx, PendingMarks::record);
            ArticlesStore::shared().mark(ArticleFlag::read, false, some, *ctx, PendingMarks::record);
            // A mark outlives its article.
            ASSERT_EQ(sqlite3_exec(ctx->connection(), "DELETE FROM ArticleLocalMeta WHERE Z_PK = 5; DELETE FROM Article WHERE Z_PK = 5",
                                   nullptr, nullptr, nullptr), SQLITE_OK);
            for (auto& mark : ArticlesStore::shared().pendingMarks(*ctx)) expected.insert(std::move(mark));
            sqlite3_exec(ctx->connection(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        });
    }
    ASSERT_EQ(expected.size(), 3000u);
    ASSERT_TRUE(expected.count({"7205759403792833195", true}));  // the deleted article's
    ASSERT_TRUE(expected.count({"7205759403792872790", false}));

    using mornex::test::overwriteStorePage;
    using mornex::test::storePages;
    auto middle = [](const std::vector<std::int64_t>& pages) { return pages.empty() ? 0 : pages[pages.size() / 2]; };
    // The rows of each leaf of the marks, numbered 1 on in the leaves' order as the rows are.
    const auto leaves = storePages(sound, "PendingMark");
    const auto cells = mornex::test::storeLeafCells(sound, "PendingMark");
    ASSERT_EQ(cells.size(), leaves.size());
    auto rowsOf = [&](std::int64_t page) {
        std::int64_t first = 1;
        for (std::size_t i = 0; i < leaves.size(); first += cells[i++])
            if (leaves[i] == page) return std::pair{first, first + cells[i] - 1};
        return std::pair<std::int64_t, std::int64_t>{0, -1};
    };
    enum class Count { all, some, none };  // of the marks kept
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        bool complete;
        Count kept;
        std::int64_t page = 0;  // a damaged leaf of the marks, whose rows may go with it
        // The tree leads to some rows twice and may hide others: how many could not be read is not known.
        bool countUnknown = false;
    };
    // The root's second child pointer made its first: the scan meets the first leaf's keys
    // twice, and the second leaf no longer.
    const auto root = storePages(sound, "PendingMark", false).at(0);
    auto leadTwice = [root](const fs::path& f) {
        const auto size = static_cast<std::size_t>(mornex::test::storePageSize(f));
        std::string bytes(size, '\0');
        {
            std::ifstream in(f, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(root - 1) * static_cast<std::streamoff>(size));
            in.read(bytes.data(), static_cast<std::streamsize>(size));
        }
        ASSERT_EQ(bytes[0], '\x05') << "the root is no interior page";
        auto cell = [&](int i) { return (static_cast<unsigned char>(bytes[12 + 2 * i]) << 8) | static_cast<unsigned char>(bytes[13 + 2 * i]); };
        mornex::test::overwriteStoreBytes(f, root, static_cast<std::size_t>(cell(1)), bytes.substr(static_cast<std::size_t>(cell(0)), 4));
    };
    const std::vector<Case> cases = {
        {"sound", [](const fs::path&) {}, true, Count::all},
        {"damaged indexes", [](const fs::path& f) {
             for (const char* index : {"Article_identifier_unique", "ArticleLocalMeta_articleID_unique"})
                 overwriteStorePage(f, storePages(f, index, false).at(0));
         },
         true, Count::all},
        {"a damaged page of the status rows and another of the articles", [&](const fs::path& f) {
             overwriteStorePage(f, middle(storePages(f, "ArticleLocalMeta")));
             overwriteStorePage(f, storePages(f, "Article").at(1));
         },
         true, Count::all},
        {"a damaged page of the marks", [&](const fs::path& f) { overwriteStorePage(f, middle(leaves)); }, false, Count::some,
         middle(leaves)},
        // Bits gone wrong in a page of the marks, which its checks let pass: a row key misread as
        // too large must not cost the rows after it.
        {"flipped bytes in the first page of the marks",
         [&](const fs::path& f) { mornex::test::flipStoreBytes(f, leaves.at(0), 8, 8); }, false, Count::some, leaves.at(0)},
        {"flipped bytes in the second page of the marks",
         [&](const fs::path& f) { mornex::test::flipStoreBytes(f, leaves.at(1), 8, 2); }, false, Count::some, leaves.at(1)},
        {"a leaf led to twice", leadTwice, false, Count::some, leaves.at(1), true},
        {"not a database", [](const fs::path& f) { overwriteStorePage(f, 1); }, false, Count::none},
        // A store of a version that kept its marks in the queue files alone.
        {"no marks kept in the store",
         [](const fs::path& f) {
             sqlite3* db = nullptr;
             sqlite3_open(f.c_str(), &db);
             EXPECT_EQ(sqlite3_exec(db, "DROP TRIGGER Article_pending_delete; DROP TABLE PendingMark", nullptr, nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
         },
         true, Count::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder / (std::string(c.name) + ".sqlite");
        fs::copy_file(sound, file, fs::copy_options::overwrite_existing);
        c.damage(file);
        const auto salvaged = ArticlesStore::shared().pendingMarksOfFile(file);
        EXPECT_EQ(salvaged.complete, c.complete);
        const std::set<std::pair<std::string, bool>> got(salvaged.marks.begin(), salvaged.marks.end());
        EXPECT_EQ(got.size(), salvaged.marks.size()) << "a mark read twice";
        EXPECT_TRUE(std::includes(expected.begin(), expected.end(), got.begin(), got.end()));
        if (c.complete) {
            EXPECT_EQ(salvaged.unread, std::optional<std::size_t>(0));
        }
        if (c.countUnknown) {
            EXPECT_FALSE(salvaged.unread) << "the keys met twice counted as marks that could not be read";
        }
        // Where it says how many it could not read, those are the ones it left out.
        if (salvaged.unread && c.kept != Count::none) {
            EXPECT_EQ(got.size() + *salvaged.unread, expected.size());
        }
        if (c.kept == Count::all) {
            EXPECT_EQ(got, expected);
            continue;
        }
        if (c.kept == Count::none) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        // What a read by key still gives is kept, but for the damaged page's own rows.
        const auto [first, lastRow] = rowsOf(c.page);
        ASSERT_LE(first, lastRow);
        std::size_t dropped = 0;
        for (const auto& mark : mornex::test::pendingMarksReadableByKey(file, 3000)) {
            const auto row = (std::stoll(mark.first) - 7205759403792793600LL) / 7919;
            if (!got.count(mark) && (row < first || row > lastRow)) ++dropped;
        }
        EXPECT_EQ(dropped, 0u) << "marks a read by key gives, left out";
        EXPECT_GE(got.size(), expected.size() - static_cast<std::size_t>(lastRow - first + 1)) << leaves.size() << " pages";
        EXPECT_LT(got.size(), expected.size());
        EXPECT_TRUE(got.count({"7205759403792801519", true}));    // the first article's
        EXPECT_TRUE(got.count({"7205759403816550600", false}));  // the last article's
    }
}
