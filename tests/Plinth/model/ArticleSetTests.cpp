#include "ModelTestSupport.h"

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/ContentTreeCoding.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/model/StoreErrors.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/Plinth/predicate/EvaluationBudget.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <set>

using namespace Plinth;
using plinth_test::TestStore;

namespace {

// A borrowed binding takes only the caller's own objects: a temporary (an optional made from a
// string on the way in, a string made from a literal) would be freed before the statement reads it.
template <class T>
concept BindsInPlace = requires(SqlStatement& s, T&& v) { s.bindTextInPlace(1, std::forward<T>(v)); };
static_assert(BindsInPlace<std::string&> && BindsInPlace<const std::string&> &&
              BindsInPlace<const std::optional<std::string>&>);
static_assert(!BindsInPlace<std::string> && !BindsInPlace<const std::string> && !BindsInPlace<const char*> &&
              !BindsInPlace<std::optional<std::string>>);
template <class T>
concept BindsRowIDs = requires(SqlStatement& s, T&& v) { s.bindRowIDs(1, std::forward<T>(v)); };
static_assert(BindsRowIDs<const std::vector<std::int64_t>&> && !BindsRowIDs<std::vector<std::int64_t>>);

constexpr double kDay = 86400;
constexpr double kNow = 1718452800;  // 2024-06-15 12:00 UTC

ArticleInput input(const std::string& id, std::int64_t feedID, double ageDays, bool read = false) {
    ArticleInput a;
    a.identifier = id;
    a.feedID = feedID;
    a.title = "Title " + id;
    a.url = "https://example.com/" + id;
    a.summary = "First line\nsecond line";
    a.timestamp = Date{kNow - ageDays * kDay};
    a.read = read;
    return a;
}

ContentNodeInput node(const std::string& kind, const std::string& text) {
    ContentNodeInput n;
    n.node = kind;
    n.content = text;
    return n;
}

template <class T>
std::int64_t countOf(ManagedObjectContext& c, const std::string& format = "TRUEPREDICATE") {
    FetchRequest<T> r;
    r.setPredicate(format);
    return c.count(r);
}

class ArticleSets : public ::testing::Test {
protected:
    void SetUp() override { ArticlesStore::shared().setClock([] { return Date{kNow}; }); }
    void TearDown() override { ArticlesStore::shared().setClock(nullptr); }
    // Unread 1 ("Café news" by Ann), 2 and 4 (bookmarked), read 3, filtered unread 5.
    void seedForPredicates(ManagedObjectContext& c) {
        auto a = input("1", 1, 0);
        a.title = "Café news";
        a.author = "Ann";
        upsert({a, input("2", 2, 20), input("3", 2, 0, true), input("4", 3, 1), input("5", 1, 2)}, c);
        store_.mark(ArticleFlag::bookmarked, true, std::vector<std::string>{"4"}, c);
        store_.mark(ArticleFlag::filtered, true, std::vector<std::string>{"5"}, c);
    }
    // Counters count only articles of subscribed feeds: the articles' feeds are stored first.
    void subscribe(ManagedObjectContext& c, const std::vector<std::int64_t>& feedIDs) { plinth_test::subscribeFeeds(c, feedIDs); }
    UpsertResult upsert(const std::vector<ArticleInput>& inputs, ManagedObjectContext& c,
                        const std::unordered_set<std::string>& keepReadState = {}) {
        std::vector<std::int64_t> feedIDs;
        for (const auto& input : inputs) feedIDs.push_back(input.feedID);
        subscribe(c, feedIDs);
        return store_.upsert(inputs, c, keepReadState);
    }
    ArticlesStore& store_ = ArticlesStore::shared();
};

} // namespace

// Identifiers as the service's: 64-bit ids past 2^53 (16 digits) and of 19 digits, longer than
// a short string's inline buffer.
TEST_F(ArticleSets, UpsertReplacesChildrenAndKeepsLocalFlags) {
    for (const std::string id : {"9007199254740993", "9223372036854775807"}) {
        SCOPED_TRACE(id);
        TestStore store;
        store.run([&](ManagedObjectContext& c) {
            auto a = input(id, 7, 0);
            a.content = std::vector<ContentNodeInput>{node("h2", "Heading"), node("paragraph", "Body")};
            a.enclosures = {{std::string("https://example.com/a.mp3"), std::string("audio/mpeg"), 1024}};
            auto first = upsert({a}, c);
            ASSERT_EQ(first.inserted.size(), 1u);
            store_.mark(ArticleFlag::filtered, true, first.inserted, c);

            // Delivered again, with another title and one paragraph.
            a.title = "Changed";
            a.content = std::vector<ContentNodeInput>{node("paragraph", "New body")};
            a.read = true;
            auto second = upsert({a}, c);
            EXPECT_TRUE(second.inserted.empty());
            ASSERT_EQ(second.updated, first.inserted);

            EXPECT_EQ(countOf<Article>(c), 1);
            EXPECT_EQ(countOf<EnclosureMO>(c), 1);
            EXPECT_EQ(countOf<ArticleContent>(c), 1);
            auto content = store_.getContent(id, false, c);
            ASSERT_TRUE(content);
            ASSERT_EQ(content->size(), 1u);
            auto items = content->front()->items();
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(items[0]->content(), "New body");
            auto article = store_.findArticle(id, false, c);
            EXPECT_EQ(article->title(), "Changed");
            EXPECT_TRUE(article->metadata()->isFiltered());
            EXPECT_TRUE(article->metadata()->isRead());
            EXPECT_DOUBLE_EQ(article->enclosuresSet().at(0)->length(), 1024.0);
        });
    }
}

// An article delivered again keeps or takes its feed, time and title wherever the counters,
// the lists and smart folders read them, whichever of them changed.
TEST_F(ArticleSets, ADeliveredAgainArticleIsFoundByItsNewFeedTimeAndTitle) {
    TestStore store;
    struct Step {
        const char* what;
        std::int64_t feed;
        double ageDays;
        const char* title;
    };
    const Step steps[] = {{"first delivery", 1, 0, "Title 1"}, {"unchanged", 1, 0, "Title 1"},
                          {"new title", 1, 0, "Renamed"},      {"new feed", 2, 0, "Renamed"},
                          {"older", 2, 3, "Renamed"},          {"all at once", 3, 0, "Again"}};
    store.run([&](ManagedObjectContext& c) {
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            auto a = input("1", step.feed, step.ageDays);
            a.title = step.title;
            upsert({a}, c);
            c.reset();
            const auto counts = store_.unreadCounts(c);
            EXPECT_EQ(counts.perFeed, (std::map<std::int64_t, std::uint64_t>{{step.feed, 1}}));
            EXPECT_EQ(counts.today, step.ageDays == 0 ? 1u : 0u);
            EXPECT_EQ(countOf<Article>(c, "feedID == " + std::to_string(step.feed)), 1);
            EXPECT_EQ(store_.unreadCount(Predicate::parse("title == \"" + std::string(step.title) + "\""), c), 1);
            auto article = store_.findArticle("1", false, c);
            ASSERT_TRUE(article);
            EXPECT_EQ(article->title(), step.title);
            EXPECT_DOUBLE_EQ(article->timestamp()->secondsSince1970, kNow - step.ageDays * kDay);
        }
    });
}

TEST_F(ArticleSets, ObjectMakerDeliveredTwiceDoesNotDoubleChildren) {
    TestStore store;
    nlohmann::json wire = {{"id", 9},
                           {"feedID", 1},
                           {"title", "T"},
                           {"content", nlohmann::json::array({{{"node", "paragraph"}, {"content", "x"}}})},
                           {"enclosures", nlohmann::json::array({{{"url", "https://e.x/a"}, {"length", 1}}})}};
    for (int i = 0; i < 2; ++i)
        store.run([&](ManagedObjectContext& c) {
            Article::from(wire, c);
            c.save();
        });
    store.run([&](ManagedObjectContext& c) {
        EXPECT_EQ(countOf<Article>(c), 1);
        EXPECT_EQ(countOf<EnclosureMO>(c), 1);
        EXPECT_EQ(countOf<ArticleContent>(c, "articleID == \"9\""), 1);
    });
}

TEST_F(ArticleSets, UpsertKeepsAQueuedReadStateNewerThanTheWire) {
    TestStore store;
    store.run([&](ManagedObjectContext& c) {
        upsert({input("1", 1, 0), input("2", 1, 0)}, c);
        store_.mark(ArticleFlag::read, true, std::vector<std::string>{"1", "2"}, c);
        // The wire still says unread; the caller's read mark for "1" is not sent yet.
        upsert({input("1", 1, 0, false), input("2", 1, 0, false)}, c, {"1"});
        EXPECT_TRUE(store_.findArticle("1", false, c)->metadata()->isRead());
        EXPECT_FALSE(store_.findArticle("2", false, c)->metadata()->isRead());
        // The unread title copy follows: only "2" matches as an unread smart-folder article.
        EXPECT_EQ(store_.unreadCount(Predicate::parse("title BEGINSWITH \"Title\""), c), 1);
    });
}

TEST_F(ArticleSets, MarksReturnOnlyRealChangesWithFeedAndTodayCounts) {
    TestStore store;
    auto view = store.controller->viewContext();
    store.run([&](ManagedObjectContext& c) {
        upsert({input("1", 1, 0), input("2", 1, 3), input("3", 2, 0), input("4", 2, 0, true)}, c);
    });
    // A live article in the view context, matched by the in-memory Unread predicate.
    std::shared_ptr<Article> live;
    view->performAndWait([&] {
        live = store_.findArticle("1", false, *view);
        ASSERT_TRUE(live && live->metadata());
        EXPECT_TRUE(store_.unreadArticlesRequest().predicate.evaluate(*live));
    });
    MarkResult result = store.run([&](ManagedObjectContext& c) {
        return store_.mark(ArticleFlag::read, true, std::vector<std::string>{"1", "2", "3", "4", "unknown"}, c);
    });
    EXPECT_EQ(result.changed.size(), 3u);  // "4" was read already
    EXPECT_EQ(result.counted, 3u);
    EXPECT_EQ(result.perFeed, (std::map<std::int64_t, std::uint64_t>{{1, 2}, {2, 1}}));
    EXPECT_EQ(result.today, 2u);
    view->performAndWait([&] {
        EXPECT_TRUE(live->metadata()->isRead());
        EXPECT_FALSE(store_.unreadArticlesRequest().predicate.evaluate(*live));
    });
    store.run([&](ManagedObjectContext& c) {
        EXPECT_EQ(store_.unreadCounts(c).total, 0u);
        auto again = store_.mark(ArticleFlag::read, true, std::vector<std::string>{"1"}, c);
        EXPECT_TRUE(again.changed.empty());
        auto unread = store_.mark(ArticleFlag::read, false, std::vector<std::string>{"1", "3"}, c);
        EXPECT_EQ(unread.changed.size(), 2u);
        auto counts = store_.unreadCounts(c);
        EXPECT_EQ(counts.total, 2u);
        EXPECT_EQ(counts.today, 2u);
        EXPECT_EQ(counts.perFeed, (std::map<std::int64_t, std::uint64_t>{{1, 1}, {2, 1}}));
        EXPECT_EQ(store_.unreadCount(Predicate::parse("title CONTAINS[cd] \"TITLE 3\""), c), 1);

        store_.mark(ArticleFlag::bookmarked, true, std::vector<std::string>{"2"}, c);
        EXPECT_EQ(store_.bookmarkedCount(c), 1u);
        EXPECT_EQ(store_.bookmarkedIDs(c).size(), 1u);
        store_.mark(ArticleFlag::filtered, true, std::vector<std::string>{"3"}, c);
        EXPECT_EQ(store_.unreadCounts(c).total, 1u);

        // "3" is hidden by a filter and counted nowhere: marking it moves no counter.
        for (bool read : {true, false}) {
            auto hidden = store_.mark(ArticleFlag::read, read, std::vector<std::string>{"1", "3"}, c);
            EXPECT_EQ(hidden.changed.size(), 2u);
            EXPECT_EQ(hidden.counted, 1u);
            EXPECT_EQ(hidden.perFeed, (std::map<std::int64_t, std::uint64_t>{{1, 1}}));
            EXPECT_EQ(store_.unreadCounts(c).total, read ? 0u : 1u);
        }
    });
}

// A large read mark empties the unread table only when it names every unread article; one
// that names as many articles but leaves one unread out turns exactly the named ones read.
TEST_F(ArticleSets, LargeReadMarksTurnExactlyTheNamedUnreadArticlesRead) {
    constexpr int kUnread = 5000;
    const auto id = [](int i) { return std::to_string(9'000'000'000'000'000'000LL + i); };
    struct Case {
        const char* name;
        std::vector<std::string> marked;
        std::size_t stillUnread;
    };
    std::vector<std::string> every, allButLast;
    for (int i = 0; i < kUnread; ++i) every.push_back(id(i));
    allButLast.assign(every.begin(), every.end() - 1);
    allButLast.push_back(id(kUnread));  // a read one: the mark names as many articles as are unread
    const std::vector<Case> cases = {{"every unread article", every, 0}, {"all but one", allButLast, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestStore store;
        store.run([&](ManagedObjectContext& ctx) {
            std::vector<ArticleInput> inputs;
            for (int i = 0; i <= kUnread; ++i) inputs.push_back(input(id(i), 1 + i % 3, 0, i == kUnread));
            upsert(inputs, ctx);
            auto result = store_.mark(ArticleFlag::read, true, c.marked, ctx);
            EXPECT_EQ(result.changed.size(), kUnread - c.stillUnread);
            EXPECT_EQ(result.today, kUnread - c.stillUnread);
            auto counts = store_.unreadCounts(ctx);
            EXPECT_EQ(counts.total, c.stillUnread);
            if (c.stillUnread) {
                EXPECT_EQ(counts.perFeed, (std::map<std::int64_t, std::uint64_t>{{1 + (kUnread - 1) % 3, 1}}));
            }
            // The table takes new unread rows afterwards.
            EXPECT_EQ(store_.mark(ArticleFlag::read, false, std::vector<std::string>{id(0)}, ctx).changed.size(), 1u);
            EXPECT_EQ(store_.unreadCounts(ctx).total, c.stillUnread + 1);
        });
    }
}

// The per-feed unread tallies the launch reads are kept by the writes themselves: after every
// kind of change they give what a full count of the unread articles gives.
TEST_F(ArticleSets, UnreadTalliesEqualAFullCountAfterEveryKindOfChange) {
    const std::int64_t big = 9223372036854775807, other = 9007199254740993, third = 3;
    const auto id = [](int i) { return std::to_string(9'000'000'000'000'000'000LL + i); };
    struct Step {
        const char* name;
        std::function<void(ManagedObjectContext&)> change;
        std::uint64_t unread;  // the total after it: every step changes what it says
    };
    const std::vector<Step> steps = {
        {"intake",
         [&](ManagedObjectContext& c) {
             std::vector<ArticleInput> inputs;
             for (int i = 0; i < 6; ++i) inputs.push_back(input(id(i), i < 3 ? big : other, i % 2 ? 3 : 0, i == 5));
             inputs[0].title = "Ünïcode – ein sehr langer Titel, der weit über jede Zeile hinausgeht";
             upsert(inputs, c);
         },
         5},
        {"an article delivered again in another feed",
         [&](ManagedObjectContext& c) { upsert({input(id(0), third, 0)}, c); }, 5},
        {"read mark", [&](ManagedObjectContext& c) { store_.mark(ArticleFlag::read, true, std::vector<std::string>{id(1), id(2)}, c); }, 3},
        {"unread mark",
         [&](ManagedObjectContext& c) { store_.mark(ArticleFlag::read, false, std::vector<std::string>{id(1), id(5)}, c); }, 5},
        {"filtered", [&](ManagedObjectContext& c) { store_.mark(ArticleFlag::filtered, true, std::vector<std::string>{id(3)}, c); }, 4},
        {"read while filtered", [&](ManagedObjectContext& c) { store_.mark(ArticleFlag::read, true, std::vector<std::string>{id(3)}, c); }, 4},
        {"unfiltered while read",
         [&](ManagedObjectContext& c) { store_.mark(ArticleFlag::filtered, false, std::vector<std::string>{id(3)}, c); }, 4},
        {"a record saved read",
         [&](ManagedObjectContext& c) {
             store_.findArticle(id(4), false, c)->metadata()->setIsRead(true);
             c.save();
         },
         3},
        {"a batch update",
         [&](ManagedObjectContext& c) {
             BatchUpdateRequest update(ArticleLocalMeta::entityName());
             update.predicate = Predicate::parse("articleID IN {\"" + id(3) + "\", \"" + id(4) + "\"}");
             update.propertiesToUpdate = {{"isRead", Value(false)}};
             c.execute(update);
         },
         5},
        {"a feed's articles removed", [&](ManagedObjectContext& c) { store_.removeArticles(third, c); }, 4},
        {"clean-up",
         [&](ManagedObjectContext& c) {
             upsert({input(id(6), big, 200), input(id(7), big, 200, true)}, c);
             store_.removeOldArticles(std::nullopt, 100, c);
         },
         5},
        {"every unread article read at once",
         [&](ManagedObjectContext& c) {
             std::vector<ArticleInput> inputs;
             for (int i = 100; i < 4200; ++i) inputs.push_back(input(id(i), i % 2 ? big : other, 0));
             upsert(inputs, c);
             EXPECT_EQ(store_.unreadCounts(c).total, 4105u);
             store_.mark(ArticleFlag::read, true, store_.unreadIDs(c), c);
         },
         0},
        {"unread again, then every article removed",
         [&](ManagedObjectContext& c) {
             store_.mark(ArticleFlag::read, false, std::vector<std::string>{id(100), id(101)}, c);
             EXPECT_EQ(store_.unreadCountsFromTallies(c).total, 2u);
             store_.removeAll(c);
         },
         0},
        {"intake after", [&](ManagedObjectContext& c) { upsert({input(id(0), big, 0)}, c); }, 1},
    };
    TestStore store;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        store.run([&](ManagedObjectContext& c) {
            step.change(c);
            const auto full = store_.unreadCounts(c);
            const auto tallied = store_.unreadCountsFromTallies(c);
            EXPECT_EQ(full.total, step.unread);
            EXPECT_EQ(tallied.total, full.total);
            EXPECT_EQ(tallied.today, full.today);
            EXPECT_EQ(tallied.perFeed, full.perFeed);
            EXPECT_TRUE(store_.unreadTalliesHold(c));
        });
    }
}

// A check that finds the tallies wrong, whichever way, and the recount that puts them right.
TEST_F(ArticleSets, TalliesThatDifferFromTheArticlesAreFoundAndCountedAfresh) {
    TestStore store;
    store.run([&](ManagedObjectContext& c) {
        upsert({input("1", 1, 0), input("2", 1, 0), input("3", 2, 0)}, c);
        ASSERT_TRUE(store_.unreadTalliesHold(c));
    });
    const std::vector<std::pair<const char*, const char*>> damage = {
        {"one too many", "UPDATE UnreadTally SET unread = unread + 1 WHERE feedID = 1"},
        {"a feed missing", "DELETE FROM UnreadTally WHERE feedID = 2"},
        {"a feed without articles", "INSERT INTO UnreadTally VALUES (7, 1)"},
        {"moved between feeds, the sum kept", "UPDATE UnreadTally SET unread = unread + (CASE feedID WHEN 1 THEN 1 ELSE -1 END)"},
        {"below zero beside one too many", "INSERT INTO UnreadTally VALUES (7, -1), (8, 1)"},
    };
    for (const auto& [name, sql] : damage) {
        SCOPED_TRACE(name);
        store.run([&](ManagedObjectContext& c) {
            ASSERT_EQ(sqlite3_exec(c.connection(), sql, nullptr, nullptr, nullptr), SQLITE_OK);
            EXPECT_FALSE(store_.unreadTalliesHold(c));
            store_.recountUnreadTallies(c);
            EXPECT_TRUE(store_.unreadTalliesHold(c));
            EXPECT_EQ(store_.unreadCountsFromTallies(c).perFeed, (std::map<std::int64_t, std::uint64_t>{{1, 2}, {2, 1}}));
        });
    }
}

TEST_F(ArticleSets, MarkGivesAnArticleWithoutMetadataItsStatusRow) {
    TestStore store;
    store.run([&](ManagedObjectContext& c) {
        auto bare = c.insertNew<Article>();
        bare->setIdentifier("5");
        bare->setFeedID(3);
        c.save();
        subscribe(c, {3});
        auto result = store_.mark(ArticleFlag::bookmarked, true, std::vector<ObjectID>{bare->objectID(), bare->objectID()}, c);
        EXPECT_EQ(result.changed.size(), 1u);
        EXPECT_EQ(result.perFeed, (std::map<std::int64_t, std::uint64_t>{{3, 1}}));
        ASSERT_TRUE(bare->metadata());
        EXPECT_TRUE(bare->metadata()->isBookmarked());
        EXPECT_EQ(store_.unreadCounts(c).total, 1u);  // still unread, now counted through its row
    });
}

// Predicates on article fields and on metadata.* count the same through the unread index
// as through a generic fetch.
TEST_F(ArticleSets, SmartFolderUnreadCountsAgreeWithGenericCounts) {
    TestStore store;
    store.run([&](ManagedObjectContext& c) {
        seedForPredicates(c);
        for (const char* format :
             {"title CONTAINS[cd] \"cafe\"", "feedID IN {1, 2}", "author == \"Ann\"", "metadata.isBookmarked == YES",
              "timestamp > CAST(1718000000, \"NSDate\")", "url ENDSWITH \"/2\" OR title == \"Title 4\"", "nonsense ==== 1"}) {
            SCOPED_TRACE(format);
            Predicate p = Predicate::parse(format);
            FetchRequest<Article> generic;
            generic.predicate = Predicate::andPredicate({p, Predicate::parse("metadata.isRead == NO AND metadata.isFiltered == NO")});
            EXPECT_EQ(store_.unreadCount(p, c), c.count(generic));
        }
    });
}

// A recount tallies every smart folder in one pass (title searches answered on the row, feed
// rows once per feed, the rest in SQL): each count must be what counting it alone gives.
TEST_F(ArticleSets, OnePassTallyAgreesWithCountingEachPredicateAlone) {
    TestStore store;
    store.run([&](ManagedObjectContext& c) {
        seedForPredicates(c);
        std::vector<ArticleInput> more;
        const std::vector<std::optional<std::string>> titles = {"ÉCOLE d'été", "ecole", "Straße CAFÉ", std::nullopt,
                                                                "e\u0301cole", "Apple and APPLES", "", "42"};
        for (std::size_t i = 0; i < titles.size(); ++i) {
            auto a = input(std::to_string(10 + i), static_cast<std::int64_t>(1 + i % 3), 0.5);
            a.title = titles[i];
            more.push_back(a);
        }
        upsert(more, c);
        const std::vector<std::string> formats = {
            "title CONTAINS \"cole\"", "title CONTAINS[c] \"ÉCOLE\"", "title CONTAINS[d] \"ecole\"",
            "title CONTAINS[cd] \"ecole\"", "title CONTAINS[cd] \"STRASSE\"", "title CONTAINS[n] \"apple\"",
            "title CONTAINS[c] \"\"", "title CONTAINS \"4\"", "NOT title CONTAINS[c] \"apple\"",
            "title CONTAINS[c] \"apple\" OR (title CONTAINS[cd] \"cafe\" AND NOT title CONTAINS \"news\")",
            "TRUEPREDICATE", "FALSEPREDICATE", "feedID IN {1, 2}", "NOT (feedID == 3)", "author == \"Ann\"",
            "metadata.isBookmarked == YES", "title BEGINSWITH \"Title\"", "title CONTAINS[c] \"e\" AND feedID == 2",
            "title MATCHES \".*\"", "nonsense ==== 1"};
        std::vector<Predicate> predicates;
        for (const auto& f : formats) predicates.push_back(Predicate::parse(f));
        const auto span = store_.unreadRowSpan(c);
        ASSERT_TRUE(span);
        // In two parts, as the recount splits it.
        const std::int64_t middle = (span->first + span->second) / 2;
        auto tally = store_.tallyUnread(predicates, span->first, middle, c);
        tally.add(store_.tallyUnread(predicates, middle + 1, span->second, c));
        std::uint64_t unread = 0;
        for (const auto& [feedID, feed] : tally.perFeed) unread += feed.unread;
        EXPECT_EQ(unread, static_cast<std::uint64_t>(store_.unreadCount(Predicate(), c)));
        for (std::size_t i = 0; i < formats.size(); ++i) {
            SCOPED_TRACE(formats[i]);
            std::uint64_t counted = 0;
            for (const auto& [feedID, feed] : tally.perFeed) counted += feed.matching.at(i);
            if (store_.tallies(predicates[i], c)) EXPECT_EQ(counted, static_cast<std::uint64_t>(store_.unreadCount(predicates[i], c)));
            else EXPECT_EQ(counted, 0u);  // counted alone
        }
        EXPECT_FALSE(store_.tallies(predicates[18], c));
    });
}

// Marking a whole list read covers the same unread articles as a generic fetch, filtered
// ones included; their identifiers go to the service.
TEST_F(ArticleSets, UnreadArticleIDsAndTheirIdentifiersAgreeWithGenericFetches) {
    TestStore store;
    store.run([&](ManagedObjectContext& c) {
        seedForPredicates(c);
        for (const char* format : {"", "title CONTAINS[cd] \"cafe\"", "feedID == 1", "metadata.isBookmarked == YES",
                                   "author == \"Ann\" OR url ENDSWITH \"/2\"", "nonsense ==== 1"}) {
            SCOPED_TRACE(format);
            std::optional<Predicate> p;
            if (*format) p = Predicate::parse(format);
            FetchRequest<Article> generic;
            generic.predicate = Predicate::parse("metadata.isRead == NO");
            if (p) generic.predicate = Predicate::andPredicate({*p, generic.predicate});
            std::set<ObjectID> expected;
            std::set<std::string> expectedIdentifiers;
            for (const auto& article : c.fetch(generic)) {
                expected.insert(article->objectID());
                expectedIdentifiers.insert(*article->identifier());
            }
            auto ids = store_.unreadArticleIDs(p, c);
            EXPECT_EQ(std::set<ObjectID>(ids.begin(), ids.end()), expected);
            ids.push_back(ids.empty() ? ObjectID() : ids.front());  // a repeated id counts once
            auto identifiers = store_.identifiers(ids, c);
            EXPECT_EQ(identifiers.size(), expectedIdentifiers.size());
            EXPECT_EQ(std::set<std::string>(identifiers.begin(), identifiers.end()), expectedIdentifiers);
        }
        EXPECT_EQ(store_.unreadArticleIDs(std::nullopt, c).size(), 4u);
    });
}

// A list's first screen is the head of the whole list in either order, ties in time included.
TEST_F(ArticleSets, FirstListIDsAreTheHeadOfTheWholeList) {
    TestStore store;
    store.run([&](ManagedObjectContext& c) {
        std::vector<ArticleInput> inputs;
        for (int i = 0; i < 12; ++i) inputs.push_back(input(std::to_string(i), 1 + i % 3, (i % 4) * 0.5));
        inputs.push_back(input("read", 1, 0, true));
        upsert(inputs, c);
        std::vector<std::string> bookmarked;
        for (int i = 0; i < 12; i += 2) bookmarked.push_back(std::to_string(i));
        store_.mark(ArticleFlag::bookmarked, true, bookmarked, c);
        store_.mark(ArticleFlag::filtered, true, std::vector<std::string>{"5"}, c);
        for (bool bookmarks : {false, true})
            for (bool oldestFirst : {false, true}) {
                SCOPED_TRACE(std::to_string(bookmarks) + std::to_string(oldestFirst));
                auto whole = bookmarks ? store_.bookmarkedIDs(c) : store_.unreadIDs(c);
                if (oldestFirst) std::reverse(whole.begin(), whole.end());
                ASSERT_EQ(whole.size(), bookmarks ? 6u : 11u);
                EXPECT_EQ(store_.firstListIDs(bookmarks, oldestFirst, 5, c),
                          std::vector<ObjectID>(whole.begin(), whole.begin() + 5));
                EXPECT_EQ(store_.firstListIDs(bookmarks, oldestFirst, 40, c), whole);
            }
    });
}

TEST_F(ArticleSets, ListRowsAndBatchObjectsFollowTheIdsOrder) {
    TestStore store;
    store.run([&](ManagedObjectContext& c) {
        auto a = input("1", 1, 2);
        a.summary = std::string(400, 'x');
        a.coverImage = "https://img.example/1.jpg";
        upsert({a, input("2", 1, 0), input("3", 1, 1, true)}, c);
        auto ids = store_.unreadIDs(c);
        ASSERT_EQ(ids.size(), 2u);
        auto rows = store_.rows({ids[1], ids[0]}, c);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].identifier, "1");
        EXPECT_EQ(rows[0].summary->size(), 300u);
        EXPECT_EQ(rows[0].coverImage, "https://img.example/1.jpg");
        EXPECT_EQ(rows[1].identifier, "2");
        EXPECT_EQ(rows[1].summary, "First line");
        EXPECT_FALSE(rows[1].isRead);

        c.reset();
        auto objects = store_.objects({ids[1], ids[0]}, c);
        ASSERT_EQ(objects.size(), 2u);
        EXPECT_EQ(objects[0]->identifier(), "1");
        ASSERT_TRUE(objects[1]->metadata());
        EXPECT_FALSE(objects[1]->metadata()->isRead());
    });
}

// Outside content nested far deeper than the limit is cut, not followed: the article and its
// first levels are kept.
TEST_F(ArticleSets, DeepContentIsCutAtTheDepthLimit) {
    constexpr int kDeep = 5000;
    TestStore store;
    // Built bottom-up without recursion; torn down the same way below.
    ContentNodeInput deepest = node("paragraph", "bottom");
    for (int i = 0; i < kDeep - 1; ++i) {
        ContentNodeInput parent = node("div", "level");
        parent.items = std::vector<ContentNodeInput>{};
        parent.items->push_back(std::move(deepest));
        deepest = std::move(parent);
    }
    std::vector<ArticleInput> page{input("1", 1, 0)};
    page[0].content = std::vector<ContentNodeInput>{};
    page[0].content->push_back(std::move(deepest));
    std::string nested;
    for (int i = 0; i < kDeep; ++i) nested += "{\"node\":\"div\",\"items\":[";
    for (int i = 0; i < kDeep; ++i) nested += "]}";
    auto wire = nlohmann::json::parse(nested);

    auto depthOf = [](std::shared_ptr<ArticleContent> n) {
        int depth = 0;
        while (n) {
            ++depth;
            auto items = n->items();
            n = items.empty() ? nullptr : items.front();
        }
        return depth;
    };
    store.run([&](ManagedObjectContext& c) {
        upsert(page, c);
        auto root = store_.getContent("1", false, c)->front();
        EXPECT_EQ(depthOf(root), kMaxContentDepth + 1);  // the root, then the kept levels
        EXPECT_EQ(store_.findArticle("1", false, c)->title(), "Title 1");

        auto made = ArticleContent::from(wire, c);
        EXPECT_EQ(depthOf(made), kMaxContentDepth);
    });
    // Unwind iteratively so the test itself does not recurse 5,000 levels in destructors.
    auto& top = page[0].content->front();
    while (top.items && !top.items->empty()) {
        ContentNodeInput child = std::move(top.items->front());
        top = std::move(child);
    }
    // nlohmann tears down deep values without recursing.
}

// Content encoded in advance (off the store's thread) is stored exactly as the store would
// have encoded it, cut at the same depth; an article without content stays without.
TEST_F(ArticleSets, ContentEncodedInAdvanceStoresTheSameTree) {
    TestStore store;
    ContentNodeInput deepest = node("paragraph", "bottom");
    for (int i = 0; i < kMaxContentDepth + 5; ++i) {
        ContentNodeInput parent = node("div", "level " + std::to_string(i));
        parent.items = std::vector<ContentNodeInput>{std::move(deepest)};
        deepest = std::move(parent);
    }
    std::vector<ArticleInput> direct{input("1", 1, 0), input("3", 1, 0)};
    direct[0].content = std::vector<ContentNodeInput>{deepest, node("paragraph", "after")};
    direct[1].content = std::vector<ContentNodeInput>{};
    auto encoded = direct;
    encoded[0].identifier = "2";
    encoded[1].identifier = "4";
    encodeContent(encoded);
    EXPECT_FALSE(encoded[0].content);
    EXPECT_GT(encoded[0].encodedContentDropped, 0);
    EXPECT_FALSE(encoded[1].encodedContent);

    store.run([&](ManagedObjectContext& c) {
        upsert(direct, c);
        upsert(encoded, c);
        auto tree = [&](const char* id) {
            std::string out;
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(c.connection(), "SELECT tree FROM ArticleContent WHERE articleID = ?", -1, &s, nullptr);
            sqlite3_bind_text(s, 1, id, -1, SQLITE_STATIC);
            while (sqlite3_step(s) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) + std::string("|");
            sqlite3_finalize(s);
            return out;
        };
        EXPECT_FALSE(tree("1").empty());
        EXPECT_EQ(tree("2"), tree("1"));
        EXPECT_EQ(tree("3"), "");
        EXPECT_EQ(tree("4"), "");
    });
}

TEST(FeedDeletion, DeletesOnlyTheFeedAndLeavesOtherChangesPending) {
    TestStore store;
    store.run([](ManagedObjectContext& c) {
        for (int id : {1, 2}) {
            auto feed = FeedMO::from({{"id", id}, {"title", "Feed"}, {"url", "https://f.example/" + std::to_string(id)}}, c);
            feed->setMetadata(c.insertNew<FeedLocalMeta>());
        }
        c.save();
        ArticleInput a;
        a.identifier = "10";
        a.feedID = 1;
        ArticlesStore::shared().upsert({a}, c);

        auto feeds = FeedsStore::shared().allFeeds(c);
        ASSERT_EQ(feeds.size(), 2u);
        auto doomed = FeedsStore::shared().feed(1, c);
        auto kept = FeedsStore::shared().feed(2, c);
        kept->setLocalName(std::string("Pending rename"));
        FeedsStore::shared().deleteFeed(doomed, c);

        EXPECT_TRUE(c.hasChanges());  // the rename is still the caller's, unsaved
        EXPECT_TRUE(kept->isUpdated());
        auto other = c.persistentStoreCoordinator();
        FetchRequest<FeedMO> all;
        all.includesPendingChanges = false;
        EXPECT_EQ(c.count(all), 1);
        EXPECT_EQ(countOf<FeedLocalMeta>(c), 1);
        EXPECT_EQ(countOf<Article>(c), 0);
        c.rollback();
        EXPECT_EQ(FeedsStore::shared().feed(2, c)->localName(), std::nullopt);
    });
}

TEST(FeedDeletion, AFailedDeleteRollsBackItsOwnChanges) {
    TestStore store;
    std::shared_ptr<FeedMO> feed;
    store.run([&](ManagedObjectContext& c) {
        feed = FeedMO::from({{"id", 1}, {"title", "Feed"}, {"url", "https://f.example/1"}}, c);
        feed->setMetadata(c.insertNew<FeedLocalMeta>());
        c.save();
        // The feed row refuses to go, after its settings were deleted in the same transaction.
        sqlite3_exec(c.connection(), "CREATE TEMP TRIGGER refuse BEFORE DELETE ON FeedMO BEGIN SELECT RAISE(ABORT, 'no'); END",
                     nullptr, nullptr, nullptr);
        EXPECT_THROW(FeedsStore::shared().deleteFeed(feed, c), FeedDeleteError);
        EXPECT_FALSE(c.hasChanges());
        EXPECT_EQ(countOf<FeedMO>(c), 1);
        EXPECT_EQ(countOf<FeedLocalMeta>(c), 1);
        EXPECT_TRUE(feed->managedObjectContext());
    });
}

// Stores written by earlier schemas open, migrate and answer as before.
TEST_F(ArticleSets, EarlierSchemaStoresMigrateWithTheirFlagsAndContent) {
    struct Case {
        int version;
        const char* rows;
    };
    const Case cases[] = {
        {1, "INSERT INTO Article (Z_PK, identifier, feedID, title, timestamp) VALUES"
            " (1, '1', 4, 'Read one', 1718452000), (2, '2', 4, 'Unread one', 1718452000),"
            " (3, '3', 5, 'Bookmarked', 1718000000);"
            "INSERT INTO ArticleLocalMeta (articleID, isRead, isBookmarked, article) VALUES"
            " ('1', 1, 0, 1), ('2', 0, 0, 2), ('3', 0, 1, 3);"
            "INSERT INTO ArticleContent (Z_PK, articleID, type) VALUES (1, '2', 'container');"
            "INSERT INTO ArticleContent (articleID, type, content, position, parentItem) VALUES"
            " (NULL, 'paragraph', 'Old body', 0, 1);"},
        // The status rows' copies are filled by the schema's triggers.
        {2, "INSERT INTO Article (Z_PK, identifier, feedID, title, timestamp) VALUES"
            " (1, '1', 4, 'Read one', 1718452000), (2, '2', 4, 'Unread one', 1718452000),"
            " (3, '3', 5, 'Bookmarked', 1718000000);"
            "INSERT INTO ArticleLocalMeta (Z_PK, articleID, isRead, isBookmarked) VALUES"
            " (1, '1', 1, 0), (2, '2', 0, 0), (3, '3', 0, 1);"
            "INSERT INTO ArticleContent (articleID, type, tree) VALUES"
            " ('2', 'container', '[{\"node\":\"paragraph\",\"content\":\"Old body\"}]');"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.version);
        auto path = std::filesystem::path(mornex::test::testHome()) / ("schema-" + std::to_string(test.version) + ".sqlite");
        std::filesystem::remove(path);
        {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            for (int step = 0; step < test.version; ++step) mornexModel()->migrationSteps().at(step)(db);
            exec(db, "PRAGMA user_version = " + std::to_string(test.version) + ";" + test.rows);
            sqlite3_close(db);
        }
        PersistenceController controller(mornexModel(), path);
        auto c = controller.newTaskContext("migrated");
        c->performAndWait([&] {
            subscribe(*c, {4, 5});
            auto counts = store_.unreadCounts(*c);
            EXPECT_EQ(counts.total, 2u);
            EXPECT_EQ(counts.perFeed, (std::map<std::int64_t, std::uint64_t>{{4, 1}, {5, 1}}));
            EXPECT_EQ(store_.unreadCountsFromTallies(*c).perFeed, counts.perFeed);
            EXPECT_EQ(store_.bookmarkedCount(*c), 1u);
            EXPECT_EQ(store_.unreadCount(Predicate::parse("title CONTAINS \"Unread\""), *c), 1);
            EXPECT_TRUE(store_.findArticle("1", false, *c)->metadata()->isRead());
            EXPECT_FALSE(store_.findArticle("2", false, *c)->metadata()->isRead());
            EXPECT_EQ(c->count(store_.unreadArticlesRequest()), 2);
            auto content = store_.getContent("2", false, *c);
            ASSERT_TRUE(content);
            ASSERT_EQ(content->front()->items().size(), 1u);
            EXPECT_EQ(content->front()->items()[0]->content(), "Old body");
            auto marked = store_.mark(ArticleFlag::read, true, std::vector<std::string>{"2"}, *c);
            EXPECT_EQ(marked.changed.size(), 1u);
            EXPECT_EQ(store_.unreadCounts(*c).total, 1u);
            EXPECT_EQ(store_.unreadCountsFromTallies(*c).total, 1u);
        });
    }
}

// Earlier builds could keep an article's full text twice; the upgrade keeps the newest tree
// whole and removes the older ones with every node, range and size below them.
TEST_F(ArticleSets, TheUpgradeKeepsOneFullTextTreePerArticle) {
    const std::string twice = "9007199254740993", once = "9223372036854775807";
    auto path = std::filesystem::path(mornex::test::testHome()) / "full-text-twice.sqlite";
    std::filesystem::remove(path);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        for (int step = 0; step < 5; ++step) mornexModel()->migrationSteps().at(step)(db);
        exec(db, "PRAGMA user_version = 5;"
                 "INSERT INTO Article (Z_PK, identifier, feedID, title, timestamp) VALUES (1, '" + twice + "', 4, 'Twice', 1718452000),"
                 " (2, '" + once + "', 4, 'Once', 1718452000);"
                 // Regular content of the first article, then its older full text: a paragraph
                 // with a range, holding an image with a size.
                 "INSERT INTO ArticleContent (Z_PK, articleID, type) VALUES (1, '" + twice + "', 'container');"
                 "INSERT INTO ArticleContent (Z_PK, type, content, parentItem) VALUES (2, 'paragraph', 'Regular', 1);"
                 "INSERT INTO ArticleContent (Z_PK, articleID, type) VALUES (3, 'fulltext-" + twice + "', 'container');"
                 "INSERT INTO ArticleContent (Z_PK, type, content, parentItem) VALUES (4, 'paragraph', 'Old copy', 3);"
                 "INSERT INTO ArticleContent (Z_PK, type, url, parentImage) VALUES (5, 'image', 'https://i.example/1.png', 4);"
                 "INSERT INTO ArticleContentRange (rangeValue, element, content) VALUES ('{0, 3}', 'bold', 4);"
                 "INSERT INTO ArticleContentSize (width, height, content) VALUES (640, 480, 5);"
                 // The same full text stored again, and the second article's only copy.
                 "INSERT INTO ArticleContent (Z_PK, articleID, type) VALUES (6, 'fulltext-" + twice + "', 'container');"
                 "INSERT INTO ArticleContent (Z_PK, type, content, parentItem) VALUES (7, 'paragraph', 'Ünïcode copy', 6);"
                 "INSERT INTO ArticleContentRange (rangeValue, element, content) VALUES ('{0, 3}', 'bold', 7);"
                 "INSERT INTO ArticleContent (Z_PK, articleID, type, tree) VALUES"
                 " (8, 'fulltext-" + once + "', 'container', '[{\"node\":\"paragraph\",\"content\":\"Only copy\"}]');");
        sqlite3_close(db);
    }
    PersistenceController controller(mornexModel(), path);
    auto c = controller.newTaskContext("upgraded");
    c->performAndWait([&] {
        auto fullText = store_.getContent(twice, true, *c);
        ASSERT_TRUE(fullText);
        ASSERT_EQ(fullText->size(), 1u);
        EXPECT_EQ(fullText->front()->objectID().rowID(), 6);
        ASSERT_EQ(fullText->front()->items().size(), 1u);
        EXPECT_EQ(fullText->front()->items()[0]->content(), "Ünïcode copy");
        EXPECT_EQ(fullText->front()->items()[0]->ranges().size(), 1u);
        auto regular = store_.getContent(twice, false, *c);
        ASSERT_TRUE(regular);
        ASSERT_EQ(regular->size(), 1u);
        EXPECT_EQ(regular->front()->items()[0]->content(), "Regular");
        auto only = store_.getContent(once, true, *c);
        ASSERT_TRUE(only);
        ASSERT_EQ(only->size(), 1u);
        EXPECT_EQ(only->front()->items()[0]->content(), "Only copy");
        // Nothing of the older copy is left behind.
        SqlStatement left(*c, "SELECT (SELECT group_concat(Z_PK) FROM (SELECT Z_PK FROM ArticleContent ORDER BY Z_PK)),"
                              " (SELECT count(*) FROM ArticleContentRange), (SELECT count(*) FROM ArticleContentSize)",
                          "count content");
        ASSERT_TRUE(left.step());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(left.get(), 0))), "1,2,6,7,8");
        EXPECT_EQ(sqlite3_column_int(left.get(), 1), 1);
        EXPECT_EQ(sqlite3_column_int(left.get(), 2), 0);
    });
}

TEST_F(ArticleSets, APatternPastTheEvaluationBudgetStopsTheStatement) {
    TestStore store;
    store.run([&](ManagedObjectContext& c) {
        std::vector<ArticleInput> articles;
        for (int i = 1; i <= 20; ++i) articles.push_back(input(std::to_string(i), 1, 0));
        upsert(articles, c);
    });
    // Every look at the clock moves it on a second: the fifth row's pattern is past a 4 s budget.
    std::atomic<int> ticks{0};
    setEvaluationBudget(std::chrono::seconds(4), [&] { return std::chrono::steady_clock::time_point(std::chrono::seconds(ticks++)); });
    const auto matches = Predicate::parse("title MATCHES \"Title.*\"");
    FetchRequest<Article> list;
    list.predicate = matches;
    store.run([&](ManagedObjectContext& c) {
        for (auto evaluate : std::vector<std::function<void()>>{
                 [&] { store_.unreadCount(matches, c); },  // a smart folder's count
                 [&] { c.fetch(list); }}) {                // and its list's query
            try {
                evaluate();
                ADD_FAILURE() << "ran to the end";
            } catch (const std::exception& e) {
                EXPECT_TRUE(isEvaluationBudgetExceeded(e)) << e.what();
            }
        }
        // Queries without a pattern never look at the clock.
        const int seen = ticks;
        EXPECT_EQ(store_.unreadCount(Predicate::parse("title BEGINSWITH \"Title\""), c), 20);
        EXPECT_EQ(ticks, seen);
    });
    // Each statement has a budget of its own: a stopped one leaves nothing behind for the next.
    ticks = 0;
    setEvaluationBudget(std::chrono::seconds(100), [&] { return std::chrono::steady_clock::time_point(std::chrono::seconds(ticks++ / 20)); });
    store.run([&](ManagedObjectContext& c) {
        EXPECT_EQ(store_.unreadCount(matches, c), 20);
        EXPECT_EQ(store_.unreadCount(matches, c), 20);
    });
    setEvaluationBudget(kDefaultEvaluationBudget);
}
