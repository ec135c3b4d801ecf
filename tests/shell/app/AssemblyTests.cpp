// The application put together as the program does it, then taken down again (as a test does,
// or a window that closes): nothing left behind points into what is gone.

#include "app/articles/search/SearchResultsView.h"
#include "app/shell/AppAssembly.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainWindowController.h"
#include "app/sheets/search/SearchController.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/Plinth/model/UserMO.h"
#include "tests/coordinator/CoordinatorTestSupport.h"

#include <QPointer>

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

} // namespace
