/*
 * Drives the search controller against a store, an index and a manual clock, and reads what its
 * delegate receives. The fixture gives each of its tests fresh files and installs its store as the
 * shared persistence controller until TearDown. store() and indexItem() fill the two sources
 * separately, so a test decides which one can answer. run() then sets the text, starts the search
 * and keeps moving the clock until a delivery arrives.
 */
#include "app/sheets/search/SearchController.h"

#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/ArticleInput.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/model/TUArticle.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/system/SearchIndex.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

using namespace mornex;

namespace {

// Records every delivery.
struct Recorder : SearchControllerDelegate {
    int deliveries = 0;
    std::vector<std::int64_t> feeds;
    std::vector<std::string> articles;
    void didFindResults(const std::vector<SearchResult>& f,
                        const std::vector<std::shared_ptr<Plinth::TUArticle>>& a) override {
        ++deliveries;
        feeds.clear();
        articles.clear();
        for (const auto& r : f) feeds.push_back(r.feedID);
        for (const auto& x : a) articles.push_back(x->identifier);
    }
};

class SearchControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        auto dir = std::filesystem::path(test::testHome()) / ("search-" + std::to_string(counter++));
        std::filesystem::create_directories(dir);
        controller = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), dir / "store.sqlite");
        Plinth::PersistenceController::setShared(controller);
        index = std::make_shared<SearchIndex>(dir / "index.sqlite");
        clock = std::make_shared<VIZidivuviv::ManualClock>();
        search = std::make_unique<SearchController>(std::nullopt, nullptr, nullptr, clock);
        search->setSearchIndex(index);
        search->delegate = &recorder;
    }
    void TearDown() override {
        // The search goes first, while the recorder it points to and the shared store are still
        // there. Left to member destruction, recorder would go before search, being declared after
        // it.
        search.reset();
        Plinth::PersistenceController::setShared(nullptr);
    }

    void store(std::vector<Plinth::ArticleInput> inputs) {
        // Widget tests run on the main thread, which never waits on a store context; the
        // save's merge into the view context needs the main thread to keep turning.
        std::atomic<bool> done{false};
        std::thread writer([&] {
            auto context = controller->newTaskContext("fixture");
            context->setMergePolicy(Plinth::MergePolicy::overwrite);
            context->performAndWait([&] {
                Plinth::ArticlesStore::shared().upsert(inputs, *context);
                context->save();
            });
            done = true;
        });
        EXPECT_TRUE(test::waitUntil([&] { return done.load(); }));
        writer.join();
    }
    static Plinth::ArticleInput article(const std::string& id, std::int64_t feedID, const std::string& title,
                                        std::optional<double> timestamp = 1.7e9) {
        Plinth::ArticleInput in;
        in.identifier = id;
        in.feedID = feedID;
        in.title = title;
        if (timestamp) in.timestamp = Plinth::Date{*timestamp};
        return in;
    }
    void indexItem(const std::string& uid, const std::string& title) {
        // The uid prefix picks the domain: "feed:5" goes to feeds, anything else, such as
        // "article:1", to articles.
        SearchableItem item{uid, uid.rfind("feed:", 0) == 0 ? "feeds" : "articles", {}};
        item.attributes.title = title;
        index->indexSearchableItems({item});
    }
    // Runs a search until a delivery satisfies `until` (any delivery by default).
    void run(const std::string& text, std::function<bool()> until = {}) {
        search->searchText = text;
        int before = recorder.deliveries;
        search->updateSearchResults();
        // Workers answer, then the coalesced delivery fires once the interval has passed.
        ASSERT_TRUE(test::waitUntil([&] {
            // The manual clock moves only by such calls, so the coalescing delay passes without
            // real waiting. A worker that answers late is still covered, since each poll advances
            // again.
            clock->advanceSeconds(0.2);
            return recorder.deliveries > before && (!until || until());
        }));
        for (int i = 0; i < 5; ++i) {  // later answers of the same search
            test::drainMainQueue();
            clock->advanceSeconds(0.2);
        }
        test::drainMainQueue();
    }

    std::shared_ptr<Plinth::PersistenceController> controller;
    std::shared_ptr<SearchIndex> index;
    std::shared_ptr<VIZidivuviv::ManualClock> clock;
    std::unique_ptr<SearchController> search;
    Recorder recorder;
};

} // namespace

TEST_F(SearchControllerTest, ShortTextsStartNothing) {
    struct Case {
        const char* text;
        std::size_t graphemes;
    };
    // Graphemes, not bytes or code points: three e's with a combining accent are six code points
    // but count 3, and two flags plus "ab" are six code points but count 4. The accented literal
    // is split because an e right after \x81 would be read as another hex digit.
    const Case cases[] = {{"abc", 3}, {"abcd", 4}, {"éééé", 4}, {"e\xCC\x81" "e\xCC\x81" "e\xCC\x81", 3}, {"🇫🇷🇩🇪ab", 4}, {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(graphemeCount(c.text), c.graphemes) << c.text;

    search->searchText = "abc";
    search->updateSearchResults();
    search->searchText = std::nullopt;
    search->updateSearchResults();
    // Three graphemes and an absent text both leave the generation at 0; four graphemes raise it
    // to 1 below.
    EXPECT_EQ(search->generation(), 0u);
    search->searchText = "éééé";
    search->updateSearchResults();
    EXPECT_EQ(search->generation(), 1u);
}

TEST_F(SearchControllerTest, IndexHitsBecomeArticlesAndFeeds) {
    // Article 2 matches the text but is left out of the index, so its absence from the results
    // shows that the store was not searched.
    store({article("1", 30, "Gardening in winter"), article("2", 31, "Garden tools")});
    indexItem("article:1", "Gardening in winter");
    indexItem("article:404", "Garden gone from the store");
    indexItem("feed:5", "Garden feed");
    // Its ID is not a number, so this hit must be dropped without disturbing the others.
    indexItem("feed:abc", "Garden bad id");
    run("garden");
    EXPECT_EQ(recorder.articles, (std::vector<std::string>{"1"}));  // the index had an article: no store look-up
    EXPECT_EQ(recorder.feeds, (std::vector<std::int64_t>{5, 30}));  // one feed hit: the articles' feeds join
}

TEST_F(SearchControllerTest, StoreLookUpWhenTheIndexHasNoArticle) {
    store({article("9", 1, "Quantum news", 1.7e9), article("10", 2, "More quantum", 1.7e9),
           article("11", 3, "Quantum old", 1.6e9), article("12", 3, "Quantum undated", std::nullopt),
           article("13", 3, "Nothing to see")});
    indexItem("feed:7", "Quantum feed");
    // The feed hit can be delivered before the store look-up answers, so the run waits for a
    // delivery with articles.
    run("quantum", [&] { return !recorder.articles.empty(); });
    // Newest first, undated last. 10 and 9 share a timestamp, and 10 leads, as it does when
    // identifiers are compared as text.
    EXPECT_EQ(recorder.articles, (std::vector<std::string>{"10", "9", "11", "12"}));
    // The indexed feed comes first, then the articles' feeds by ascending ID, with 3 listed once
    // for its two articles.
    EXPECT_EQ(recorder.feeds, (std::vector<std::int64_t>{7, 1, 2, 3}));
}

TEST_F(SearchControllerTest, UserTextIsMatchedLiterally) {
    store({article("1", 1, "It's 100% \"quoted\" _text_"), article("2", 1, "Its 100 quoted text")});
    for (const char* text : {"100% \"quoted\"", "It's", "_text_"}) {
        SCOPED_TRACE(text);
        run(text);
        EXPECT_EQ(recorder.articles, (std::vector<std::string>{"1"}));
    }
    // As wildcards these would match both articles; taken literally, four percent signs in a row
    // occur in neither.
    run("%%%%");
    EXPECT_TRUE(recorder.articles.empty());
}

TEST_F(SearchControllerTest, AnEarlierSearchNeverMixesIntoALaterOne) {
    store({article("1", 1, "alpha article"), article("2", 2, "bravo article")});
    indexItem("article:1", "alpha article");
    indexItem("article:2", "bravo article");
    search->searchText = "alpha";
    // Started but not waited for, so its answers may arrive while the search for bravo is running.
    search->updateSearchResults();
    run("bravo");
    EXPECT_EQ(recorder.articles, (std::vector<std::string>{"2"}));
    EXPECT_EQ(search->articles().size(), 1u);
}

TEST_F(SearchControllerTest, AtMostSevenFeeds) {
    std::vector<Plinth::ArticleInput> inputs;
    for (int i = 1; i <= 9; ++i) indexItem("feed:" + std::to_string(i), "ocean feed");
    run("ocean");
    // Nine feeds match; both the delivery and the controller's own list stop at seven.
    EXPECT_EQ(recorder.feeds.size(), 7u);
    EXPECT_EQ(search->feeds().size(), 7u);
}

TEST(SearchTextUtilities, EditDistanceAndBase64) {
    EXPECT_EQ(editDistance("", "abc"), 3);
    EXPECT_EQ(editDistance("kitten", "sitting"), 3);
    // Counts characters: by bytes the distance would be 2, since é takes two in UTF-8.
    EXPECT_EQ(editDistance("café", "cafe"), 1);
    EXPECT_EQ(decodePaddedBase64("aGk"), "hi");
    EXPECT_EQ(decodePaddedBase64("aGk="), "hi");
    EXPECT_FALSE(decodePaddedBase64("a$b"));
    EXPECT_EQ(SearchResult({SearchResult::article, 0, "987"}).id(), 987);
    EXPECT_EQ(SearchResult::forFeed(12).id(), 12);
}
