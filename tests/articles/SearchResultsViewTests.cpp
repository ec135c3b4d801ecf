/*
 * Checks which rows the search results show, what activating them opens and how they follow later
 * changes. Feeds and articles are put into a shared SearchResultsViewModel, and the tests read the
 * rows back from the view's SearchResultsModel. An Opener stands in for the main window and
 * records what it is asked to open. The work on the view runs inside ui blocks, while the deletion
 * of a feed runs in the background and has to be waited for.
 */
#include "tests/articles/ArticleListTestSupport.h"

#include "app/articles/search/SearchResultsView.h"
#include "app/sheets/search/SearchController.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/TUArticle.h"
#include "platform/Plinth/model/TUFeed.h"

#include <QImage>

using namespace articles_test;

namespace {

// Writes each request down as text, so that one comparison covers what was opened, in which order
// and with which feed.
struct Opener : SearchResultsViewDelegate {
    std::vector<std::string> opened;
    void openFeedInMainWindow(const Plinth::TUFeed& feed) override { opened.push_back("feed " + std::to_string(feed.feedID)); }
    void openArticleInMainWindow(const Plinth::TUArticle& article, const Plinth::TUFeed* feed) override {
        // The feed may be null, for an article whose feed is not stored; it is then recorded as
        // "none".
        opened.push_back("article " + article.identifier + " of " + (feed ? std::to_string(feed->feedID) : "none"));
    }
};

// Builds an article value that is not put into the store. All of them share author, summary and
// time, so rows differ only by identifier, title and feed.
std::shared_ptr<Plinth::TUArticle> articleValue(const std::string& id, std::int64_t feedID) {
    auto a = std::make_shared<Plinth::TUArticle>();
    a->identifier = id;
    a->feedID = feedID;
    a->title = "Result " + id;
    a->summary = "A summary line";
    a->author = "Ann";
    a->timestamp = testNow();
    a->metadata = Plinth::TUArticleLocalMeta{};
    return a;
}

} // namespace

TEST_F(ArticleListTest, SearchResultsShowSubscribedFeedsAndTheirArticles) {
    auto results = std::make_shared<SearchResultsViewModel>();
    auto opener = std::make_shared<Opener>();
    ui([&] {
        // The view model takes plain values, so the coordinator's stored feed is turned into one
        // first.
        auto feedOne = Plinth::HVManagedObject::object(coordinator->feed(1), &Plinth::TUFeed::cache());
        results->setFeeds({feedOne});
        // Feed 9 is not stored: its article is found all the same, named by its author alone.
        results->setArticles({articleValue("101", 1), articleValue("900", 9), articleValue("201", 2)});

        SearchResultsView view(results, coordinator, opener);
        auto* model = view.resultsModel();
        using Kind = SearchResultsModel::Kind;
        std::vector<std::pair<Kind, QString>> rows;
        // Kind and title together pin down both the grouping into sections and the order, which
        // for the articles is the order of delivery and not that of the identifiers.
        for (int r = 0; r < model->rowCount(); ++r) rows.emplace_back(model->kind(r), model->rowAt(r).title);
        EXPECT_EQ(rows, (std::vector<std::pair<Kind, QString>>{{Kind::section, "Feeds"},
                                                                {Kind::feed, "One"},
                                                                {Kind::section, "Articles"},
                                                                {Kind::article, "Result 101"},
                                                                {Kind::article, "Result 900"},
                                                                {Kind::article, "Result 201"}}));
        EXPECT_EQ(model->articleRow(3)->byline(), "Ann — One");
        EXPECT_EQ(model->articleRow(4)->byline(), "Ann");
        // The author is part of the byline as well, so a second mention in the accessible text
        // would have it read out twice.
        EXPECT_EQ(model->data(model->index(4), Qt::AccessibleTextRole).toString().count("Ann"), 1);
        // Row 1 is a feed, and only article rows have article content to give.
        EXPECT_FALSE(model->articleRow(1));

        view.resize(SearchResultsView::kWidth, 500);
        QImage picture = view.grab().toImage();  // every kind of row paints
        EXPECT_FALSE(picture.isNull());

        // Rows 0 and 2 are section headings and open nothing, so five activations leave three
        // entries. Article 201 gets feed 2 although that feed is not among the feeds found.
        for (int r : {0, 1, 2, 4, 5}) view.activateRow(r);
        EXPECT_EQ(opener->opened, (std::vector<std::string>{"feed 1", "article 900 of none", "article 201 of 2"}));

        // A newer delivery replaces the rows; with nothing found the sections stay, empty.
        results->setFeeds({});
        results->setArticles({});
        EXPECT_EQ(model->rowCount(), 2);

        // Once a text is searched: too short says what is needed, nothing found says so, and
        // the view is no taller than its rows.
        view.setSearchText(std::string("ab"));
        ASSERT_EQ(model->rowCount(), 1);
        EXPECT_EQ(model->kind(0), Kind::message);
        EXPECT_EQ(model->rowAt(0).title, "Type at least 4 characters to search.");
        // Four characters reach the minimum, so the same empty results now give the other message.
        view.setSearchText(std::string("abcd"));
        ASSERT_EQ(model->rowCount(), 1);
        EXPECT_EQ(model->rowAt(0).title, "No results");
        EXPECT_LT(view.sizeHint().height(), 120);
        view.activateRow(0);
        // Still the three entries from before: activating the message row asks the opener for
        // nothing.
        EXPECT_EQ(opener->opened.size(), 3u);

        // A user without subscribed feeds sees no "Articles" section while none is found, and
        // the articles found (of no stored feed, as every article is then) when there are.
        SearchResultsModel withoutFeeds(results, nullptr);
        EXPECT_EQ(withoutFeeds.rowCount(), 1);
        results->setArticles({articleValue("101", 1)});
        // Two headings and the article, which puts the article at row 2.
        ASSERT_EQ(withoutFeeds.rowCount(), 3);
        EXPECT_EQ(withoutFeeds.rowAt(2).title, "Result 101");
    });
}

TEST_F(ArticleListTest, SearchResultsDropAFeedUnsubscribedWhileTheyShow) {
    auto results = std::make_shared<SearchResultsViewModel>();
    auto opener = std::make_shared<Opener>();
    std::unique_ptr<SearchResultsView> view;
    // Copies the titles out inside ui and returns them, so the comparison itself can be made
    // outside.
    auto titles = [&] {
        return ui([&] {
            std::vector<QString> out;
            for (int r = 0; r < view->resultsModel()->rowCount(); ++r) out.push_back(view->resultsModel()->rowAt(r).title);
            return out;
        });
    };
    ui([&] {
        auto value = [&](int id) { return Plinth::HVManagedObject::object(coordinator->feed(id), &Plinth::TUFeed::cache()); };
        results->setFeeds({value(1), value(2)});
        // The stored articles, as a search finds them: the feed's leave with it.
        auto stored = [&](const char* identifier) {
            // Looked up in the store, unlike articleValue in the test above, so that deleting the
            // feed has a stored article to act on.
            auto a = Plinth::ArticlesStore::shared().findArticle(identifier, false, *Plinth::PersistenceController::shared()->viewContext());
            return Plinth::HVManagedObject::object(a, &Plinth::TUArticle::cache());
        };
        results->setArticles({stored("101"), stored("201")});
        view = std::make_unique<SearchResultsView>(results, coordinator, opener);
    });
    EXPECT_EQ(titles(), (std::vector<QString>{"Feeds", "One", "Two", "Articles", "Article 101", "A Match"}));

    inBackground([](Plinth::ManagedObjectContext& ctx) {
        Plinth::FeedsStore::shared().deleteFeed(Plinth::FeedsStore::shared().feed(2, ctx), ctx);
    });
    // The deletion reaches the coordinator some time after the background save. Each round moves
    // the time on by 0.1 and looks again.
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.1);
        return ui([&] { return coordinator->feed(2) == nullptr; });
    }));
    // Nothing was delivered to the view model since: the view itself has dropped feed 2 together
    // with its article "A Match".
    EXPECT_EQ(titles(), (std::vector<QString>{"Feeds", "One", "Articles", "Article 101"}));
    // The view was made inside ui and is destroyed there too, rather than by the unique_ptr when
    // the test body ends.
    ui([&] { view.reset(); });
}
