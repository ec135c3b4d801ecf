// The application put together as the program does it, then taken down again (as a test does,
// or a window that closes): nothing left behind points into what is gone.

#include "app/articles/search/SearchResultsView.h"
#include "app/shell/AppAssembly.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainWindowController.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarOutlineView.h"
#include "app/sheets/search/SearchController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/Plinth/model/UserMO.h"
#include "tests/coordinator/CoordinatorTestSupport.h"

#include <QPointer>

#include <functional>
#include <map>
#include <set>

using namespace coordinator_test;

namespace {

using AssemblyTest = CoordinatorTest;

TEST_F(AssemblyTest, TearingTheAssemblyDownLeavesNothingPointingIntoIt) {
    static constexpr std::int64_t feedID = 9007199254740993;
    inBackground([](Plinth::ManagedObjectContext& ctx) {
        Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx);
        Plinth::FeedMO::from({{"id", feedID}, {"title", "Systemwoche — Ünïcode"}}, ctx);
    });
    auto app = onMain([&] { return shell::assembleApp(coordinator, {}); });
    advance(0.1);
    EXPECT_EQ(AppDelegate::shared(), static_cast<AppDelegate*>(app->delegate.get()));

    // A search popover's list made now outlives whatever opened its results.
    auto results = app->searchResults;
    std::unique_ptr<QWidget> made(onMain([&] { return app->controller->makeSearchResultsView(); }));
    auto* view = qobject_cast<SearchResultsView*>(made.get());
    ASSERT_TRUE(view);
    int feedRow = -1;
    onMain([&] {
        auto feed = coordinator->feed(feedID);
        ASSERT_TRUE(feed);
        results->setFeeds({Plinth::TUFeed::with(*feed)});
        view->setSearchText(std::string("Systemwoche"));
        for (int row = 0; row < view->resultsModel()->rowCount(); ++row)
            if (view->resultsModel()->kind(row) == SearchResultsModel::Kind::feed) feedRow = row;
    });
    ASSERT_GE(feedRow, 0);

    onMain([&] { app.reset(); });
    test::drainMainQueue();
    EXPECT_EQ(AppDelegate::shared(), nullptr) << "the shared delegate still names the one that is gone";
    // A click on the late list's row reaches nothing that is gone (the sanitized build checks).
    onMain([&] { view->activateRow(feedRow); });
    onMain([&] { made.reset(); });
}

// At launch the window comes up once the lists have made the sidebar's tree and the first
// counts are in, so its first paint shows the rows filled in and numbered rather than an empty
// outline, or rows that get their numbers a paint later.
TEST_F(AssemblyTest, TheWindowComesUpWithTheSidebarsRowsAndTheirCounts) {
    static constexpr std::int64_t folderID = 9223372036854775000, first = 9007199254740993;
    inBackground([](Plinth::ManagedObjectContext& ctx) {
        Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx);
        auto folder = Plinth::FolderMO::from({{"id", folderID}, {"title", "Überblick — ein langer Ordnername"}}, ctx);
        for (std::int64_t id = first; id < first + 3; ++id)
            Plinth::FeedMO::from({{"id", id}, {"title", "Feed " + std::to_string(id)}}, ctx)->setFolder(folder);
        Plinth::FeedMO::from({{"id", first + 3}, {"title", "Lose — ohne Ordner"}}, ctx);
        std::int64_t article = 9223372036854770001;
        for (auto [feed, unread] : std::vector<std::pair<std::int64_t, int>>{{first, 3}, {first + 2, 1}, {first + 3, 2}})
            for (int i = 0; i < unread; ++i)
                Plinth::Article::from(AssemblyTest::article(article++, feed, testNow().secondsSince1970 - i * 60), ctx);
    });
    auto shownWith = std::make_shared<std::map<std::string, std::uint64_t>>();  // title -> counter shown
    auto shown = std::make_shared<bool>(false);
    std::unique_ptr<shell::AssembledApp> app;
    std::shared_ptr<MacCoordinator> launched;
    onMain([&] {
        // The program's coordinator, made in the turn that assembles the window as main does.
        launched = MacCoordinator::sharedPointer();
        app = shell::assembleApp(launched, {});
        auto* window = app->controller->windowView();
        EXPECT_FALSE(window->isVisible()) << "shown before its lists";
        auto* outline = window->findChild<SidebarOutlineView*>();
        ASSERT_TRUE(outline);
        // What the outline holds as the window shows is what its first paint draws.
        struct OnShow : QObject {
            std::function<void()> fn;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Show && fn) std::exchange(fn, nullptr)();
                return false;
            }
        };
        auto* filter = new OnShow;
        filter->setParent(window);
        filter->fn = [shownWith, shown, model = qobject_cast<SidebarModel*>(outline->model())] {
            *shown = true;
            std::function<void(const SidebarNodes&)> visit = [&](const SidebarNodes& level) {
                for (const auto& node : level) {
                    (*shownWith)[node->title] = model->counter(node.get());
                    visit(node->children);
                }
            };
            visit(model->nodes());
        };
        window->installEventFilter(filter);
    });
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return *shown; }); }));
    for (const auto& [title, count] : std::vector<std::pair<std::string, std::uint64_t>>{
             {"Überblick — ein langer Ordnername", 4}, {"Feed 9007199254740993", 3}, {"Feed 9007199254740994", 0},
             {"Feed 9007199254740995", 1}, {"Lose — ohne Ordner", 2}, {"Unread", 6}}) {
        ASSERT_TRUE(shownWith->count(title)) << title << " among " << shownWith->size();
        EXPECT_EQ(shownWith->at(title), count) << title;
    }
    onMain([&] {
        app.reset();
        launched.reset();
    });
}

} // namespace
