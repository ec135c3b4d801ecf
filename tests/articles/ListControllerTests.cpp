#include "tests/articles/ArticleListTestSupport.h"

#include "app/articles/ArticleRowDelegate.h"
#include "app/articles/ListRequests.h"
#include "platform/Plinth/model/ArticleInput.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/system/Constants.h"
#include "platform/system/ImageLoader.h"
#include "platform/system/ImageProxy.h"

#include <QApplication>
#include <QBuffer>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <future>

namespace articles_test {
namespace {

using Ids = std::vector<std::string>;

// What each list's request selects, in each order, straight from the store.
TEST_F(ArticleListTest, RequestsSelectEachListInItsOrder) {
    struct Case {
        const char* name;
        std::function<ListObject()> list;
        FeedSorting sorting;
        Ids expected;
    };
    const std::vector<Case> cases = {
        {"unread newest", [] { return ListObject(std::int64_t(1)); }, FeedSorting::unreadLatestFirst, {"201", "101", "102", "301", "302"}},
        // Unread takes its content from the store's unread request alone, whatever the order.
        {"unread all oldest", [] { return ListObject(std::int64_t(1)); }, FeedSorting::allOldestFirst, {"302", "301", "102", "101", "201"}},
        {"today all", [] { return ListObject(std::int64_t(2)); }, FeedSorting::allLatestFirst, {"201", "101", "103"}},
        {"today unread", [] { return ListObject(std::int64_t(2)); }, FeedSorting::unreadLatestFirst, {"201", "101"}},
        {"bookmarks all", [] { return ListObject(std::int64_t(3)); }, FeedSorting::allLatestFirst, {"202"}},
        {"bookmarks unread", [] { return ListObject(std::int64_t(3)); }, FeedSorting::unreadLatestFirst, {}},
        {"feed unread", [&] { return ListObject(coordinator->feed(1)); }, FeedSorting::unreadLatestFirst, {"101", "102"}},
        {"feed all", [&] { return ListObject(coordinator->feed(1)); }, FeedSorting::allLatestFirst, {"101", "103", "102"}},
        {"feed unread oldest", [&] { return ListObject(coordinator->feed(1)); }, FeedSorting::unreadOldestFirst, {"102", "101"}},
        {"folder all", [&] { return ListObject(coordinator->folder(std::int64_t(10))); }, FeedSorting::allLatestFirst,
         {"201", "101", "103", "102", "202"}},
        {"smart all", [&] { return ListObject(coordinator->smartFolders().at(0)); }, FeedSorting::allLatestFirst, {"201", "202"}},
        {"smart unread", [&] { return ListObject(coordinator->smartFolders().at(0)); }, FeedSorting::unreadLatestFirst, {"201"}},
    };
    ui([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const ListObject object = c.list();
            (isUnreadList(object) ? Keys::unreadFeedSorting() : Keys::feedSorting()).setValue(c.sorting);
            auto request = makeFetchRequest(object);
            EXPECT_EQ(request.fetchBatchSize, 40u);
            Ids got;
            for (const auto& a : store->viewContext()->fetch(request)) got.push_back(a->identifier().value_or(""));
            EXPECT_EQ(got, c.expected);
        }
    });
}

// Articles of a feed the user left (a bookmark kept, or one a sync brought) count in the totals:
// the Unread and Today lists hold them too, on every path a list takes (the whole list from its
// index, its first screen, the general query).
TEST_F(ArticleListTest, TheFixedListsShowExactlyWhatTheirCountersCount) {
    const double now = testNow().secondsSince1970;
    inBackground([&](Plinth::ManagedObjectContext& ctx) {
        Plinth::Article::from(article(901, 9, now - 30 * kMinute, false, true), ctx);
        Plinth::Article::from(article(902, 9, now - 20 * kMinute), ctx);
    });
    ui([&] { coordinator->updateCounters(); });
    // The recount takes in the two articles of no stored feed.
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.25);
        return ui([&] { return !coordinator->needsUpdateCounters() && coordinator->totalUnread() == 7; });
    }));
    const auto [unread, today] = ui([&] { return std::make_pair(coordinator->totalUnread(), coordinator->totalToday()); });
    ASSERT_EQ(today, 4u);

    struct Case {
        const char* name;
        std::int64_t list;
        FeedSorting sorting;
        std::uint64_t counted;
    };
    for (const auto& c : std::vector<Case>{{"unread newest", 1, FeedSorting::unreadLatestFirst, unread},
                                           {"unread oldest", 1, FeedSorting::unreadOldestFirst, unread},
                                           {"today unread", 2, FeedSorting::unreadLatestFirst, today}}) {
        SCOPED_TRACE(c.name);
        (c.list == 1 ? Keys::unreadFeedSorting() : Keys::feedSorting()).setValue(c.sorting);
        show(std::int64_t(3));  // away and back: the list is queried afresh
        show(c.list);
        const Ids shown = rows();
        EXPECT_EQ(shown.size(), c.counted);
        EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const std::string& id) { return id.front() == '9'; }), 2);
        // The general query, which an empty list follows, selects the same.
        const auto fetched = ui([&] { return store->viewContext()->fetch(makeFetchRequest(ListObject(c.list))).size(); });
        EXPECT_EQ(fetched, c.counted);
    }
    // The kept bookmark is still in Bookmarks.
    Keys::feedSorting().setValue(FeedSorting::allLatestFirst);
    show(std::int64_t(3));
    EXPECT_EQ(rows(), (Ids{"901", "202"}));
}

TEST_F(ArticleListTest, CacheNamesChangeWithBuildListDayAndOrder) {
    ui([&] {
        Keys::unreadFeedSorting().setValue(FeedSorting::unreadLatestFirst);
        EXPECT_EQ(fetchCacheName(std::int64_t(1)), bundleVersion() + ":1::feed-unread::sorting:0");
        Keys::feedSorting().setValue(FeedSorting::allOldestFirst);
        EXPECT_EQ(fetchCacheName(coordinator->feed(3)), bundleVersion() + ":1::feed-feed-3::sorting:3");
        EXPECT_EQ(fetchCacheName(coordinator->smartFolders().at(0)), bundleVersion() + ":1::feed-smartFolder-5::sorting:3");
        const auto today = fetchCacheName(std::int64_t(2));
        EXPECT_NE(today.find(":1::feed-today-"), std::string::npos);
        Plinth::ArticlesStore::shared().setClock([] { return Plinth::Date{testNow().secondsSince1970 + 86400}; });
        EXPECT_NE(fetchCacheName(std::int64_t(2)), today);
        Plinth::ArticlesStore::shared().setClock([] { return testNow(); });
    });
}

TEST_F(ArticleListTest, ShowingAListFetchesItsRowsAndTheSubtitleFollowsItsCount) {
    show(std::int64_t(1));
    EXPECT_EQ(rows(), (Ids{"201", "101", "102", "301", "302"}));
    EXPECT_EQ(ui([&] { return list->state(); }), ArticleListVC::ViewState::content);
    EXPECT_EQ(window->subtitle(), "5 unread articles");
    // Titles with numeric references are shown decoded, and the record in the view context
    // takes the decoded title; named entities alone stay.
    EXPECT_EQ(row(3).title, "Fish & Chips");
    EXPECT_EQ(viewArticle(301)->title(), "Fish & Chips");
    EXPECT_EQ(row(4).title, "Salt &amp; Pepper");
    EXPECT_EQ(row(1).byline(), "Ann \u2014 One");

    // Switching to a feed shows its count at once; a count of 0 empties the subtitle.
    ui([&] { coordinator->feed(1)->setUnread(2); });
    show(ui([&] { return coordinator->feed(1); }));
    EXPECT_EQ(window->subtitle(), "2 unread articles");
    ui([&] { coordinator->feed(1)->setUnread(0); });
    advance(0.25);
    EXPECT_EQ(window->subtitle(), "");

    // Bookmarks count their unread articles, not themselves.
    show(std::int64_t(3));
    ui([&] { coordinator->userMarkedArticles(std::vector<std::string>{"202"}, false); });
    settle();
    ASSERT_TRUE(test::waitUntil([&] { return window->subtitle() == "1 unread article"; }));
    ui([&] { coordinator->userMarkedArticles(std::vector<std::string>{"202"}, true); });
    settle();
    EXPECT_TRUE(test::waitUntil([&] { return window->subtitle().empty(); }));
}

TEST_F(ArticleListTest, RowsReadBeforeTheirFeedWasKnownGetItWhenTheFeedsChange) {
    show(std::int64_t(1));
    waitForRows();
    // The rows are read while the feeds are still unknown (the first sync).
    ui([&] {
        list->model()->setFeedLookup([](std::int64_t) { return nullptr; });
        list->model()->reloadAll();
    });
    EXPECT_EQ(row(1).feedTitle, "");
    // The feeds arrive: the rows on hand are read again with them.
    ui([&] {
        list->model()->setFeedLookup([c = coordinator](std::int64_t id) { return c->feed(id); });
        coordinator->setFeeds(coordinator->feeds());
    });
    EXPECT_EQ(row(1).byline(), "Ann \u2014 One");
}

TEST_F(ArticleListTest, TheSameListAgainNeitherQueriesNorScrollsAndNilChangesNothing) {
    ui([] { Keys::feedSorting().setValue(FeedSorting::allLatestFirst); });
    show(ui([&] { return coordinator->feed(1); }));
    auto firstQuery = ui([&] { return list->FRC(); });

    // The same record, also as another context's object with the same id, and then nil.
    const auto id = ui([&] { return coordinator->feed(1)->objectID(); });
    auto other = store->processingContext();
    auto sameFeed = other->performAndWait([&] { return Plinth::Managed::object<Plinth::FeedMO>(id, *other); });
    ASSERT_TRUE(sameFeed);
    ui([&] {
        list->updateRepresentedObject(coordinator->feed(1));
        list->updateRepresentedObject(sameFeed);
        list->updateRepresentedObject(ListObject{});
    });
    advance(0.2);
    EXPECT_EQ(ui([&] { return list->FRC(); }), firstQuery);
    EXPECT_EQ(rows(), (Ids{"101", "103", "102"}));

    show(ui([&] { return coordinator->feed(2); }));
    EXPECT_NE(ui([&] { return list->FRC(); }), firstQuery);
    EXPECT_EQ(rows(), (Ids{"201", "202"}));
}

TEST_F(ArticleListTest, AListStopsFollowingTheStoreOnceItShowsArticles) {
    const double now = testNow().secondsSince1970;
    show(ui([&] { return coordinator->feed(3); }));
    EXPECT_EQ(rows(), (Ids{"301", "302"}));
    inBackground([now](Plinth::ManagedObjectContext& ctx) { Plinth::Article::from(article(303, 3, now), ctx); });
    advance(0.2);
    EXPECT_EQ(rows(), (Ids{"301", "302"}));
    // Changing the order queries again.
    ui([] { Keys::feedSorting().setValue(FeedSorting::allOldestFirst); });
    ASSERT_TRUE(test::waitUntil([&] { return rows() == Ids{"302", "301", "303"}; }));

    // An empty list keeps following until its first articles arrive.
    ui([] { Keys::feedSorting().setValue(FeedSorting::unreadLatestFirst); });
    show(std::int64_t(3));
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(ui([&] { return list->state(); }), ArticleListVC::ViewState::empty);
    EXPECT_EQ(ui([&] { return list->emptyText().toStdString(); }), "No bookmarks");
    // Each empty list says why it is empty.
    ui([&] {
        EXPECT_EQ(emptyListText(std::int64_t(1)), "No unread articles");
        EXPECT_EQ(emptyListText(std::int64_t(2)), "No articles today");
        EXPECT_EQ(emptyListText(coordinator->feed(3)), "No unread articles");
        Keys::feedSorting().setValue(FeedSorting::allLatestFirst);
        EXPECT_EQ(emptyListText(coordinator->feed(3)), "No articles");
        EXPECT_EQ(emptyListText(std::int64_t(1)), "No unread articles");
        Keys::feedSorting().setValue(FeedSorting::unreadLatestFirst);
    });
    inBackground([now](Plinth::ManagedObjectContext& ctx) { Plinth::Article::from(article(401, 3, now, false, true), ctx); });
    ASSERT_TRUE(test::waitUntil([&] { return rows() == Ids{"401"}; }));
    EXPECT_EQ(ui([&] { return list->state(); }), ArticleListVC::ViewState::content);
    inBackground([now](Plinth::ManagedObjectContext& ctx) { Plinth::Article::from(article(402, 3, now, false, true), ctx); });
    advance(0.2);
    EXPECT_EQ(rows(), Ids{"401"});
}

TEST_F(ArticleListTest, SelectionShowsTheLastSelectedArticleInTheReader) {
    show(std::int64_t(1));
    ui([&] {
        auto* selection = list->tableView()->selectionModel();
        selection->setCurrentIndex(list->model()->index(1), QItemSelectionModel::ClearAndSelect);
        ASSERT_TRUE(reader->representedObject());
        EXPECT_EQ(reader->representedObject()->identifier(), "101");
        selection->setCurrentIndex(list->model()->index(3), QItemSelectionModel::Select);
        EXPECT_EQ(reader->representedObject()->identifier(), "301");
        // Emptying the selection leaves the reader as it is.
        list->tableView()->clearSelection();
        EXPECT_EQ(reader->representedObject()->identifier(), "301");
    });
}

// The reader never shows an article of another list: a new list without it empties the
// reader, and so does deleting the article's feed; a list queried again keeps it open.
TEST_F(ArticleListTest, TheReaderLetsGoOfAnArticleTheListNoLongerHas) {
    auto shown = [&] {
        return ui([&] {
            auto a = reader->representedObject();
            return a ? a->identifier().value_or("") : std::string();
        });
    };
    auto select = [&](const std::string& identifier) {
        const int r = rowOf(identifier);
        ASSERT_GE(r, 0);
        ui([&] { list->tableView()->selectionModel()->setCurrentIndex(list->model()->index(r), QItemSelectionModel::ClearAndSelect); });
        ASSERT_EQ(shown(), identifier);
    };
    show(ui([&] { return coordinator->feed(1); }));
    select("101");
    show(ui([&] { return coordinator->feed(3); }));  // as a search result chosen does
    EXPECT_EQ(shown(), "");

    // Another list that holds the article keeps it.
    show(ui([&] { return coordinator->feed(1); }));
    select("101");
    show(std::int64_t(1));
    EXPECT_EQ(shown(), "101");
    // The same list queried again (a sync) keeps it open, read or not.
    ui([&] { list->resetupFRC(); });
    advance(0.1);
    test::drainMainQueue();
    EXPECT_EQ(shown(), "101");

    // An article shown after the list was asked for (a link followed) is left alone.
    ui([&] {
        list->updateRepresentedObject(coordinator->feed(3));
        coordinator->showArticle(Plinth::ArticlesStore::shared().findArticle("102", false, *store->viewContext()));
    });
    advance(0.1);
    ASSERT_TRUE(test::waitUntil([&] { return ui([&] { return !list->isProcessing() && list->hasSnapshot(); }); }));
    test::drainMainQueue();
    EXPECT_EQ(shown(), "102");

    // Deleting the feed of the article being read.
    show(std::int64_t(1));
    select("201");
    inBackground([](Plinth::ManagedObjectContext& ctx) {
        Plinth::FeedsStore::shared().deleteFeed(Plinth::FeedsStore::shared().feed(2, ctx), ctx);
    });
    ASSERT_TRUE(test::waitUntil([&] { return shown().empty(); }));
}

// A cover's place shows a quiet tile until its picture is in, and where it failed; a
// picture the loader's memory let go (the reader empties it for each article) comes back.
TEST_F(ArticleListTest, CoversShowAPlaceholderUntilTheirPictureIsInAndComeBackWhenDropped) {
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    // Covers come through the image proxy, here the local service's.
    service->openRoute("GET", "/proxy", [bytes = png.toStdString()](const test::ServiceRequest& request, test::ServiceState&) {
        const auto url = request.queryValue("url").value_or("");
        if (url.ends_with("/red.png")) return test::ServiceReply::raw(200, bytes, "image/png");
        if (url.ends_with("/refused.png")) return test::ServiceReply::error(403, "Not allowed");
        return test::ServiceReply::raw(200, "not a picture", "image/png");
    });
    imageProxyBaseKey().setValue(service->baseURL() + "/proxy");
    const double now = testNow().secondsSince1970;
    const std::string base = service->baseURL();
    inBackground([now, base](Plinth::ManagedObjectContext& ctx) {
        auto shown = article(401, 3, now - 5 * kHour);
        shown["enclosures"] = {{{"url", base + "/covers/red.png"}, {"type", "image/png"}}};
        Plinth::Article::from(shown, ctx);
        auto broken = article(402, 3, now - 6 * kHour);
        broken["enclosures"] = {{{"url", base + "/covers/broken.png"}, {"type", "image/png"}}};
        Plinth::Article::from(broken, ctx);
        auto refused = article(403, 3, now - 7 * kHour);
        refused["coverImage"] = base + "/covers/refused.png";
        Plinth::Article::from(refused, ctx);
    });
    Keys::useImageProxy().setValue(true);
    show(ui([&] { return coordinator->feed(3); }));
    ASSERT_EQ(rows(), (Ids{"401", "402", "403", "301", "302"}));

    // The colour in the middle of a row's cover, as the list paints it now.
    auto coverColour = [&](int r) {
        return ui([&] {
            auto* view = list->tableView();
            const QRect rect = view->visualRect(list->model()->index(r));
            const auto g = list->rowDelegate()->rowLayout().layout(*list->model()->row(r), rect, now);
            return view->viewport()->grab().toImage().pixelColor(g.cover.center().toPoint());
        });
    };
    const QColor background = ui([&] { return list->tableView()->viewport()->palette().color(QPalette::Base); });
    auto isRed = [](const QColor& c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };

    ASSERT_TRUE(test::waitUntil([&] { return isRed(coverColour(0)); }));
    // A picture that can't be read leaves its tile, not a blank.
    ASSERT_TRUE(test::waitUntil([&] {
        for (const auto& request : service->requests("GET", "/proxy"))
            if (request.queryValue("url").value_or("").ends_with("/broken.png")) return true;
        return false;
    }));
    test::drainMainQueue();
    const QColor tile = coverColour(1);
    EXPECT_NE(tile.rgb(), background.rgb());
    EXPECT_FALSE(isRed(tile));

    // A cover the proxy refuses keeps its place as the same tile: a user who asked for the
    // proxy never has the origin asked instead.
    // The row hears of the refusal as the list's delegate tells it.
    ui([&] { list->model()->coverProxyFailed(list->model()->row(2)->id); });
    ASSERT_TRUE(test::waitUntil([&] {
        return ui([&] {
            const auto* refused = list->model()->row(2);
            return refused && refused->coverRefused;
        });
    }));
    test::drainMainQueue();
    EXPECT_TRUE(ui([&] { return list->model()->row(2)->hasCover(); }));
    EXPECT_EQ(coverColour(2).rgb(), tile.rgb());
    EXPECT_TRUE(service->requests("GET", "/covers/refused.png").empty());

    ui([] { ImageLoader::shared()->clearMemoryCache(); });
    EXPECT_FALSE(isRed(coverColour(0)));  // the tile, while the picture comes again
    EXPECT_TRUE(test::waitUntil([&] { return isRed(coverColour(0)); }));
    imageProxyBaseKey().reset();
    Keys::useImageProxy().reset();
}

// A change heard while the row's window is being read by a read that began before it: the
// row shows the change once that read is in, not what the read found.
TEST_F(ArticleListTest, AChangeHeardWhileItsRowsAreReadReachesTheRow) {
    service->openRoute("GET", "/proxy", [](const test::ServiceRequest&, test::ServiceState&) {
        return test::ServiceReply::raw(200, "not a picture", "image/png");
    });
    imageProxyBaseKey().setValue(service->baseURL() + "/proxy");
    Keys::useImageProxy().setValue(true);
    const double now = testNow().secondsSince1970;
    inBackground([now](Plinth::ManagedObjectContext& ctx) {
        auto covered = article(401, 3, now - kHour);
        covered["coverImage"] = "https://example.org/covers/\u00e9t\u00e9.png";
        Plinth::Article::from(covered, ctx);
    });
    show(ui([&] { return coordinator->feed(3); }));
    ASSERT_EQ(rows(), (Ids{"401", "301", "302"}));
    ui([&] {
        auto* model = list->model();
        ASSERT_FALSE(model->row(0)->coverRefused);
        model->reloadAll();
        ASSERT_TRUE(model->row(0));  // a read of its window is under way now
        model->coverProxyFailed(model->row(0)->id);
    });
    ASSERT_TRUE(test::waitUntil([&] { return ui([&] { return list->model()->isRowLoaded(0); }); }));
    EXPECT_TRUE(ui([&] { return list->model()->row(0)->coverRefused; }));
    imageProxyBaseKey().reset();
    Keys::useImageProxy().reset();
}

TEST_F(ArticleListTest, RowsAreAsTallAsTheirContentAndTakeCoversFromImageEnclosures) {
    const double now = testNow().secondsSince1970;
    inBackground([now](Plinth::ManagedObjectContext& ctx) {
        auto picture = article(401, 3, now - 5 * kHour);
        picture["enclosures"] = {{{"url", "https://example.com/a.mp3"}, {"type", "audio/mpeg"}},
                                 {{"url", "https://example.com/e.png"}, {"type", "image/png"}}};
        Plinth::Article::from(picture, ctx);
        auto sound = article(402, 3, now - 6 * kHour);
        sound["enclosures"] = {{{"url", "https://example.com/b.mp3"}, {"type", "audio/mpeg"}}};
        sound["title"] = "A title long enough to take a second line once the list is made narrow enough for it";
        sound["summary"] = "A summary of several words that wraps onto more lines when there is room for them in the row";
        Plinth::Article::from(sound, ctx);
    });
    show(ui([&] { return coordinator->feed(3); }));
    ASSERT_EQ(rows(), (Ids{"401", "402", "301", "302"}));
    ASSERT_TRUE(row(0).coverAddress);
    EXPECT_NE(row(0).coverAddress->find("e.png"), std::string::npos);
    EXPECT_FALSE(row(1).hasCover());

    // Each row's height is its content's at the list's width; unread rows are measured too.
    auto heights = [&] {
        return ui([&] {
            std::vector<int> out;
            for (int r = 0; r < list->model()->rowCount(); ++r) out.push_back(list->tableView()->rowHeight(r));
            return out;
        });
    };
    auto measured = [&] {
        return ui([&] {
            std::vector<int> out;
            const int width = list->tableView()->viewport()->width();
            for (int r = 0; r < list->model()->rowCount(); ++r)
                out.push_back(list->rowDelegate()->rowLayout().rowHeight(*list->model()->cachedRow(r), width));
            return out;
        });
    };
    const auto before = heights();
    EXPECT_EQ(before, measured());
    const int oneLine = ui([&] { return list->rowDelegate()->rowLayout().minimumRowHeight(); });
    EXPECT_EQ(before[2], oneLine);
    EXPECT_GT(before[0], oneLine);  // the cover

    // More summary lines, or a narrower list, make the row with a summary and a long title taller.
    Keys::summaryPreviewLines().setValue(3);
    waitForRows();
    ASSERT_TRUE(test::waitUntil([&] { return heights()[1] > before[1]; }));
    EXPECT_EQ(heights(), measured());
    const auto wide = heights();
    ui([&] { list->view()->resize(320, 900); });
    ASSERT_TRUE(test::waitUntil([&] { return heights()[1] > wide[1]; }));
    EXPECT_EQ(heights(), measured());
}

// A store written before texts were cut at intake holds five articles with a megabyte of
// title, author and summary each: the rows lay out no more than the limits, so the window
// keeps answering keys.
TEST_F(ArticleListTest, MegabyteTitlesInTheStoreAreCutBeforeTheRowsLayThemOut) {
    std::string huge;
    while (huge.size() < (1u << 20)) huge += "A title that never ends \u2014 \u00fcberlang, ";
    const double now = testNow().secondsSince1970;
    inBackground([&](Plinth::ManagedObjectContext& ctx) {
        for (int id = 501; id <= 505; ++id) {
            auto a = Plinth::Article::from(article(id, 3, now - id), ctx);
            a->setTitle(huge);
            a->setAuthor(huge);
            a->setSummary(huge);
        }
    });
    Keys::summaryPreviewLines().setValue(3);
    show(ui([&] { return coordinator->feed(3); }));
    ASSERT_EQ(rows(), (Ids{"501", "502", "503", "504", "505", "301", "302"}));
    auto chars = [](const auto& text) { return static_cast<std::size_t>(QString(text).size()); };
    for (int r = 0; r < 5; ++r) {
        const auto content = row(r);
        EXPECT_EQ(chars(QString::fromStdString(content.title)), Plinth::kMaxTitleCharacters) << r;
        ASSERT_TRUE(content.summary);
        EXPECT_LE(chars(QString::fromStdString(*content.summary)), Plinth::kMaxSummaryCharacters) << r;
        EXPECT_LE(chars(QString::fromStdString(content.author)), Plinth::kMaxAuthorCharacters) << r;
    }
    ui([&] {
        auto* view = list->tableView();
        const int width = view->viewport()->width();
        const auto& layout = list->rowDelegate()->rowLayout();
        // Even a row given the whole text (as search results hold it) lays out the limit only.
        ArticleRowContent whole = *list->model()->cachedRow(0);
        whole.title = huge;
        whole.author = huge;
        whole.summary = huge;
        EXPECT_EQ(layout.rowHeight(whole, width), view->rowHeight(0));
        const auto geometry = layout.layout(whole, QRectF(0, 0, width, view->rowHeight(0)), now);
        ASSERT_TRUE(geometry.title.layout);
        EXPECT_EQ(chars(geometry.title.layout->text()), Plinth::kMaxTitleCharacters);

        view->setFocus();
        view->selectionModel()->setCurrentIndex(list->model()->index(0), QItemSelectionModel::ClearAndSelect);
        QTest::keyClick(view, Qt::Key_Down);
        EXPECT_EQ(view->selectionModel()->currentIndex().row(), 1);
    });
    Keys::summaryPreviewLines().reset();
}

TEST_F(ArticleListTest, ARightClickOpensTheRowsMenuWithoutSelectingOrOpeningIt) {
    show(std::int64_t(1));
    waitForRows();
    ui([&] {
        auto* view = list->tableView();
        view->selectionModel()->setCurrentIndex(list->model()->index(1), QItemSelectionModel::ClearAndSelect);
        const QPoint at = view->visualRect(list->model()->index(3)).center();
        for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), Qt::RightButton,
                              type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(view->viewport(), &event);
        }
        EXPECT_EQ(view->selectionModel()->selectedRows().size(), 1);
        EXPECT_EQ(view->selectionModel()->currentIndex().row(), 1);
        EXPECT_EQ(reader->representedObject()->identifier(), "101");
        // The menu is the clicked row's.
        list->menuNeedsUpdate(view->indexAt(at).row());
        const auto target = list->menu()->actions().front()->data().value<MenuTarget>();
        ASSERT_EQ(target.articles.size(), 1u);
        EXPECT_EQ(target.articles.front()->identifier(), "301");
        EXPECT_EQ(reader->representedObject()->identifier(), "101");
    });
}

TEST_F(ArticleListTest, RowsFollowStateChangesOfTheirArticles) {
    show(ui([&] { return coordinator->feed(1); }));
    ASSERT_EQ(row(0).state, 1);
    ui([&] { coordinator->userMarkedArticles(std::vector<std::string>{"101"}, true); });
    settle();
    ASSERT_TRUE(test::waitUntil([&] { return row(0).state == 0; }));
    EXPECT_EQ(rows(), (Ids{"101", "103", "102"}));  // the row stays where it was
}


// The list as the launch makes it: the coordinator started with the window's panes, the
// Unread list shown, nothing waited for.
class ArticleListLaunchTest : public coordinator_test::CoordinatorTest {
protected:
    void TearDown() override {
        ui([&] {
            if (list && list->view()) list->view()->hide();
            list.reset();
            split.reset();
        });
        CoordinatorTest::TearDown();
    }
    // The context the list reads the ids of Unread with.
    std::shared_ptr<Plinth::ManagedObjectContext> listReader() const {
        for (auto& ctx : store->persistentStoreCoordinator()->registeredContexts())
            if (ctx->name() == "ArticleListIDs") return ctx;
        return nullptr;
    }
    std::shared_ptr<SplitVC> split;
    std::shared_ptr<ArticleListVC> list;
};

// At launch the Unread list shows its first screen at once and reads the rest only once the
// first counts are in: the counts the window waits for, and a hundred thousand ids, would
// otherwise read the store at the same time.
TEST_F(ArticleListLaunchTest, TheRestOfUnreadWaitsForTheFirstCounts) {
    constexpr int kUnread = 300;
    coordinator_test::addUnreadArticles(*store->backgroundContext(), kUnread);
    // Counting starts on the processing context: held there until the test lets it go.
    std::promise<void> go;
    auto held = go.get_future().share();
    struct Release {
        std::promise<void>& go;
        bool done = false;
        void operator()() {
            if (!std::exchange(done, true)) go.set_value();
        }
        ~Release() { (*this)(); }
    } release{go};
    store->processingContext()->perform([held] { held.wait(); });
    ui([&] {
        split = std::make_shared<SplitVC>();
        list = ArticleListVC::create(coordinator);
        split->splitViewItems = {std::make_shared<SidebarVC>(), list, std::make_shared<ArticleVC>()};
        coordinator->start(split);
        list->view()->resize(700, 900);
        list->view()->show();
    });
    advance(0.1);
    ASSERT_TRUE(test::waitUntil([&] { return ui([&] { return list->model()->rowCount() > 0; }); }));
    // All the list's reader was asked has been read and handed over.
    auto reader = listReader();
    ASSERT_TRUE(reader);
    reader->performAndWait([] {});
    test::drainMainQueue();
    ui([&] {
        EXPECT_EQ(list->model()->rowCount(), static_cast<int>(kListBatchSize));
        EXPECT_FALSE(list->hasSnapshot());
        EXPECT_EQ(list->state(), ArticleListVC::ViewState::content);
        EXPECT_EQ(coordinator->totalUnread(), 0u);
    });
    release();
    ASSERT_TRUE(test::waitUntil([&] { return ui([&] { return list->hasSnapshot(); }); }));
    ui([&] {
        EXPECT_EQ(coordinator->totalUnread(), static_cast<std::uint64_t>(kUnread));
        EXPECT_EQ(list->model()->rowCount(), kUnread);
    });
    // Newest first, the first screen kept at the top.
    auto identifierAt = [&](int r) {
        std::string id;
        EXPECT_TRUE(test::waitUntil([&] {
            return ui([&] {
                const auto* row = list->model()->row(r);  // asks for its window
                if (row) id = row->identifier;
                return row != nullptr;
            });
        }));
        return id;
    };
    EXPECT_EQ(identifierAt(0), std::to_string(kUnread));
    EXPECT_EQ(identifierAt(kUnread - 1), "1");
}

} // namespace
} // namespace articles_test
