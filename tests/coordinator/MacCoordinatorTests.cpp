#include "tests/coordinator/CoordinatorTestSupport.h"

#include "platform/system/DockTile.h"
#include "platform/system/SettingsKeys.h"

#include <future>
#include <thread>

namespace coordinator_test {
namespace {

// Feed 1 in folder 10 (inside nothing), feed 2 loose, smart folder 5; a sidebar tree
// group -> folder -> feed as the sidebar would build it.
class MacHooksTest : public CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        inBackground([](Plinth::ManagedObjectContext& ctx) {
            auto folder = Plinth::FolderMO::from({{"id", 10}, {"title", "News"}}, ctx);
            Plinth::FeedMO::from({{"id", 1}, {"title", "One"}}, ctx)->setFolder(folder);
            Plinth::FeedMO::from({{"id", 2}, {"title", "Two"}}, ctx);
            Plinth::SmartFolderMO::from({{"id", 5}, {"title", "Matches"}, {"predicate", "title CONTAINS 'x'"}}, ctx);
        });
        split = std::dynamic_pointer_cast<SplitVC>(startCoordinator());
        ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->feeds().size() == 2; }); }));
        onMain([&] {
            sidebar = std::dynamic_pointer_cast<SidebarVC>(split->splitViewItems[0]);
            list = std::dynamic_pointer_cast<FeedVC>(split->splitViewItems[1]);
            outline = std::make_shared<OutlineView>();
            sidebar->outlineView = outline;
            group = std::make_shared<SidebarNode>();
            group->isLeaf = false;
            folderNode = std::make_shared<SidebarNode>();
            folderNode->isLeaf = false;
            folderNode->representedObject = coordinator->folder(std::int64_t(10));
            folderNode->parent = group;
            feedNode = std::make_shared<SidebarNode>();
            feedNode->representedObject = coordinator->feed(1);
            feedNode->parent = folderNode;
            folderNode->children = {feedNode};
            group->children = {folderNode};
            sidebar->viewModel.nodes = {group};
        });
    }
    std::shared_ptr<SplitVC> split;
    std::shared_ptr<SidebarVC> sidebar;
    std::shared_ptr<FeedVC> list;
    std::shared_ptr<OutlineView> outline;
    std::shared_ptr<SidebarNode> group, folderNode, feedNode;
};

TEST_F(MacHooksTest, ShowingAFeedSelectsItsRowAndExpandsItsOutermostAncestor) {
    onMain([&] {
        EXPECT_TRUE(coordinator->showFeedWithID(1));
        EXPECT_EQ(window->title(), "One");
        EXPECT_TRUE(outline->isSelected(feedNode));
        EXPECT_TRUE(outline->isExpanded(group) && outline->isExpanded(folderNode));
        EXPECT_EQ(std::get<std::shared_ptr<Plinth::FeedMO>>(list->representedObject())->feedID(), 1);
        EXPECT_FALSE(coordinator->showFeedWithID(99));

        coordinator->showUnread();
        EXPECT_EQ(window->title(), "Unread");
        EXPECT_EQ(std::get<std::int64_t>(list->representedObject()), 1);
        // A record never saved is shown without touching the sidebar.
        auto unsaved = Plinth::PersistenceController::shared()->viewContext()->insertNew<Plinth::FeedMO>();
        unsaved->setTitle(std::string("Draft"));
        coordinator->showFeed(unsaved);
        EXPECT_EQ(window->title(), "Draft");
        EXPECT_TRUE(outline->isSelected(feedNode));
        Plinth::PersistenceController::shared()->viewContext()->rollback();
    });
    // Off the main thread the answer is true at once and the work follows there.
    EXPECT_TRUE(coordinator->showSmartFolderVC(99));
    EXPECT_TRUE(coordinator->showSmartFolderVC(5));
    test::drainMainQueue();
    onMain([&] {
        EXPECT_EQ(window->title(), "Matches");
        EXPECT_FALSE(coordinator->showSmartFolderVC(99));
    });
}

TEST_F(MacHooksTest, BadgeFollowsUnreadAndTheSetting) {
    onMain([&] {
        coordinator->showToday();
        Keys::badgeAppIconPreference().setValue(true);
        coordinator->setTotalUnread(12);
        EXPECT_EQ(DockTile::shared().badgeLabel(), "12");
        EXPECT_EQ(window->title(), "Today (12)");
        coordinator->setTotalUnread(0);
        EXPECT_EQ(DockTile::shared().badgeLabel(), std::nullopt);
        EXPECT_EQ(window->title(), "Today");
        Keys::badgeAppIconPreference().setValue(false);
        coordinator->setTotalUnread(3);
        EXPECT_EQ(DockTile::shared().badgeLabel(), std::nullopt);
    });
}

TEST_F(MacHooksTest, SheetsAndTheLaunchScreen) {
    std::atomic<int> alerts{0};
    onMain([&] {
        coordinator->accountDeletedAlert = [&] { ++alerts; };
        coordinator->showNewFeedVC(std::nullopt);
        auto sheet = std::dynamic_pointer_cast<NewFeedVC>(split->presentedViewControllers().back());
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->url, "");
        coordinator->showEditFolderVC(coordinator->folder(std::int64_t(10)));
        auto folderSheet = std::dynamic_pointer_cast<NewFolderVC>(split->presentedViewControllers().back());
        ASSERT_TRUE(folderSheet);
        EXPECT_TRUE(folderSheet->isEditing);
        coordinator->showSmartFolderEditor(coordinator->smartFolders().at(0));
        auto editor = std::dynamic_pointer_cast<SmartFolderController>(split->presentedViewControllers().back());
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->id, 5u);
        EXPECT_EQ(editor->folderTitle, "Matches");

        coordinator->showMainScene();
        EXPECT_FALSE(coordinator->isPresentingOnboarding());
        coordinator->showLaunchVC(true);
        EXPECT_TRUE(coordinator->isPresentingOnboarding());
        EXPECT_FALSE(Keys::hasShownIntro().value());
    });
    test::drainMainQueue();
    EXPECT_EQ(alerts, 1);
}

TEST_F(MacHooksTest, SyncCompletedRefreshesTheListAndRecounts) {
    onMain([&] {
        coordinator->setSyncProgress(1);
        coordinator->syncCompleted();
    });
    test::drainMainQueue();
    EXPECT_EQ(onMain([&] { return list->resetupCount; }), 1);
    EXPECT_EQ(onMain([&] { return coordinator->syncProgress(); }), 0);
}

TEST_F(MacHooksTest, ReloadingContentReplacesItOnlyAfterASuccessfulFetch) {
    service->withState([](test::ServiceState& s) {
        s.articles.push_back({{"id", 101}, {"feedID", 1}, {"title", "Old"}, {"content", {{{"node", "paragraph"}, {"content", "Old text"}}}}});
    });
    auto call = [&](auto start) {
        std::atomic<bool> done{false};
        std::exception_ptr error;
        onMain([&] {
            start([&](std::exception_ptr e, std::shared_ptr<Plinth::Article>) {
                error = e;
                done = true;
            });
        });
        EXPECT_TRUE(test::waitUntil([&] { return done.load(); }));
        return error;
    };
    ASSERT_FALSE(call([&](auto cb) { coordinator->fetchFullText("101", cb); }));
    auto ctx = store->processingContext();
    ctx->performAndWait([&] {
        auto a = Plinth::ArticlesStore::shared().findArticle("101", false, *ctx);
        a->setupMetadataIfNil(*ctx);
        a->metadata()->setIsRead(true);
        ctx->save();
    });
    auto stored = [&] {
        auto fresh = store->newTaskContext("check");
        return fresh->performAndWait([&] {
            auto a = Plinth::ArticlesStore::shared().findArticle("101", false, *fresh);
            auto content = Plinth::ArticlesStore::shared().getContent("101", false, *fresh);
            std::string text;
            if (content)
                for (const auto& root : *content) text += Plinth::Article::textFromContent(*root);
            return std::make_tuple(a->title().value_or(""), text, content ? content->size() : 0u, a->metadata()->isRead());
        });
    };
    ASSERT_EQ(stored(), std::make_tuple(std::string("Old"), std::string("Old text"), std::size_t(1), true));

    service->withState([](test::ServiceState& s) {
        s.articles.back()["title"] = "New";
        s.articles.back()["content"] = {{{"node", "paragraph"}, {"content", "New text"}}};
    });
    service->injectReply("GET", "/2026.2/article/101", test::ServiceReply::error(503, "Busy"), 1);
    EXPECT_TRUE(call([&](auto cb) { coordinator->reloadArticleContent("101", cb); }));
    EXPECT_EQ(stored(), std::make_tuple(std::string("Old"), std::string("Old text"), std::size_t(1), true));

    EXPECT_FALSE(call([&](auto cb) { coordinator->reloadArticleContent("101", cb); }));
    EXPECT_EQ(stored(), std::make_tuple(std::string("New"), std::string("New text"), std::size_t(1), true));
}

// Fetching a stored article again brings the service's copy of its flags, older than the
// local marks: a mark made while the fetch is out stands, and so does one made before.
TEST_F(MacHooksTest, FetchingAStoredArticleAgainKeepsItsLocalMarks) {
    addReadTask();
    service->withState([](test::ServiceState& s) {
        s.articles.push_back({{"id", 101}, {"feedID", 1}, {"title", "Old"}, {"read", false}, {"bookmarked", false},
                              {"content", {{{"node", "paragraph"}, {"content", "Old text"}}}}});
    });
    auto call = [&](auto start) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        onMain([&] { start([done](std::exception_ptr, std::shared_ptr<Plinth::Article>) { *done = true; }); });
        return done;
    };
    auto storedRead = [&] {
        auto fresh = store->newTaskContext("check");
        return fresh->performAndWait([&] {
            auto a = Plinth::ArticlesStore::shared().findArticle("101", false, *fresh);
            return a && a->metadata() && a->metadata()->isRead();
        });
    };
    auto fetched = call([&](auto cb) { coordinator->fetchFullText("101", cb); });
    ASSERT_TRUE(test::waitUntil([&] { return fetched->load(); }));
    ASSERT_FALSE(storedRead());

    // The service holds the reply while the article is marked read here.
    std::promise<void> release;
    auto held = std::async(std::launch::async, [&, released = release.get_future()] {
        service->withState([&](test::ServiceState&) { released.wait(); });
    });
    auto reloaded = call([&](auto cb) { coordinator->reloadArticleContent("101", cb); });
    EXPECT_TRUE(test::waitUntil([&] { return !service->requests("GET", "/2026.2/article/101").empty(); }));
    std::atomic<bool> marked{false};
    onMain([&] { coordinator->userMarkedArticles(std::vector<std::string>{"101"}, true, [&](bool, std::exception_ptr) { marked = true; }); });
    EXPECT_TRUE(test::waitUntil([&] { return marked.load(); }));
    release.set_value();
    held.get();
    ASSERT_TRUE(test::waitUntil([&] { return reloaded->load(); }));
    EXPECT_TRUE(storedRead());

    fetched = call([&](auto cb) { coordinator->fetchFullText("101", cb); });
    ASSERT_TRUE(test::waitUntil([&] { return fetched->load(); }));
    EXPECT_TRUE(storedRead());
}

} // namespace
} // namespace coordinator_test
