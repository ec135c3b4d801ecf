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

#include <QApplication>
#include <QBackingStore>
#include <QPointer>

#include <functional>
#include <map>
#include <set>

using namespace coordinator_test;

namespace {

using AssemblyTest = CoordinatorTest;

// Calls `fn` at the first event of `type` that the object `target()` names receives, as it
// arrives. The watch goes with `owner`.
void onFirstEvent(QObject* owner, QEvent::Type type, std::function<QObject*()> target, std::function<void()> fn) {
    struct Watch : QObject {
        QEvent::Type type;
        std::function<QObject*()> target;
        std::function<void()> fn;
        bool eventFilter(QObject* watched, QEvent* e) override {
            if (e->type() == type && fn && watched == target()) std::exchange(fn, nullptr)();
            return false;
        }
    };
    auto* watch = new Watch;
    watch->setParent(owner);
    watch->type = type;
    watch->target = std::move(target);
    watch->fn = std::move(fn);
    qApp->installEventFilter(watch);
}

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
// outline, or rows that get their numbers a paint later; the title has its count by then too.
// And it comes up drawn: the window server shows a window as soon as it is mapped, so the
// window's store holds it drawn before then.
TEST_F(AssemblyTest, TheWindowComesUpDrawnWithTheSidebarsRowsAndTheCounts) {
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
    struct Shown {
        std::map<std::string, std::uint64_t> counters;  // row title -> counter shown
        QString title;
        bool done = false;
        double drawnShare = -1;  // of the store's pixels as the window was mapped
    };
    auto shown = std::make_shared<Shown>();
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
        onFirstEvent(window, QEvent::Show, [window] { return window; },
                     [shown, window, model = qobject_cast<SidebarModel*>(outline->model())] {
                         shown->done = true;
                         shown->title = window->windowTitle();
                         std::function<void(const SidebarNodes&)> visit = [&](const SidebarNodes& level) {
                             for (const auto& node : level) {
                                 shown->counters[node->title] = model->counter(node.get());
                                 visit(node->children);
                             }
                         };
                         visit(model->nodes());
                     });
        // What the window's store holds as its native window is about to be mapped.
        onFirstEvent(window, QEvent::Show, [window] { return window->windowHandle(); }, [shown, window] {
            auto* device = window->backingStore() ? window->backingStore()->paintDevice() : nullptr;
            if (!device || device->devType() != QInternal::Image) return void(shown->drawnShare = 0);
            const QImage stored = static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32);
            const QImage drawn = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            if (stored.size() != drawn.size()) return void(shown->drawnShare = 0);
            long same = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x) same += stored.pixel(x, y) == drawn.pixel(x, y);
            shown->drawnShare = double(same) / (double(drawn.width()) * drawn.height());
        });
    });
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return shown->done && shown->drawnShare >= 0; }); }));
    for (const auto& [title, count] : std::vector<std::pair<std::string, std::uint64_t>>{
             {"Überblick — ein langer Ordnername", 4}, {"Feed 9007199254740993", 3}, {"Feed 9007199254740994", 0},
             {"Feed 9007199254740995", 1}, {"Lose — ohne Ordner", 2}, {"Unread", 6}}) {
        ASSERT_TRUE(shown->counters.count(title)) << title << " among " << shown->counters.size();
        EXPECT_EQ(shown->counters.at(title), count) << title;
    }
    EXPECT_EQ(shown->title.toStdString(), "Unread \u2014 6 unread articles");
    EXPECT_GT(shown->drawnShare, 0.99) << "the window was mapped before it was painted";
    onMain([&] {
        app.reset();
        launched.reset();
    });
}

} // namespace
