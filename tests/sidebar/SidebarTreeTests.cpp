#include "tests/sidebar/SidebarTestSupport.h"

#include "platform/Plinth/Managed.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/system/ImageProxy.h"
#include "platform/system/SettingsKeys.h"

#include <map>

namespace sidebar_test {
namespace {

using Ctx = Plinth::ManagedObjectContext;

std::shared_ptr<Plinth::FeedMO> feed(Ctx& ctx, std::int64_t id, const std::string& title,
                                     const std::shared_ptr<Plinth::FolderMO>& folder = nullptr) {
    auto f = Plinth::FeedMO::from({{"id", id}, {"title", title}, {"url", "https://example.com/" + std::to_string(id)}}, ctx);
    if (folder) f->setFolder(folder);
    return f;
}

// Folders with feeds, an empty folder, a folder whose relationship is empty but whose ids
// name feeds, one whose relationship lacks a feed it lists, loose feeds with non-ASCII and
// numbered titles, and ids above 1,000,000 that the offsets of old would have collided.
void fixture(Ctx& ctx) {
    auto news = Plinth::FolderMO::from({{"id", 10}, {"title", "News"}}, ctx);
    feed(ctx, 1, "Feed 10", news);
    feed(ctx, 2, "Feed 9", news);
    Plinth::FolderMO::from({{"id", 11}, {"title", "Empty"}}, ctx);
    Plinth::FolderMO::from({{"id", 12}, {"title", "Repaired"}, {"feedIDs", {3, 999}}}, ctx);
    feed(ctx, 3, "Three");
    auto partial = Plinth::FolderMO::from({{"id", 13}, {"title", "Partial"}, {"feedIDs", {4, 5}}}, ctx);
    feed(ctx, 4, "Four", partial);
    feed(ctx, 5, "Five");
    feed(ctx, 6, "Ökonomie");
    feed(ctx, 9, "öffentlich");
    feed(ctx, 7, "Delta");
    feed(ctx, 8, "Fox");
    auto big = Plinth::FolderMO::from({{"id", 1000002}, {"title", "Big"}}, ctx);
    feed(ctx, 1000003, "Zed", big);
    Plinth::SmartFolderMO::from({{"id", 5}, {"title", "Matches"}, {"predicate", "title CONTAINS 'x'"}}, ctx);
    Plinth::SmartFolderMO::from({{"id", 1000010}, {"title", "Huge"}, {"predicate", "title CONTAINS 'y'"}}, ctx);
}

class SidebarTreeTest : public SidebarTest {
protected:
    void SetUp() override {
        SidebarTest::SetUp();
        startWith(fixture);
    }
    mornex::SidebarNodes nodes() { return onMain([&] { return sidebar->viewModel.nodes; }); }
    std::shared_ptr<SidebarNode> top(const std::string& title) {
        for (const auto& n : nodes())
            if (n->title == title) return n;
        return nullptr;
    }
};

TEST_F(SidebarTreeTest, BuildsFixedListsGroupFoldersAndLooseFeedsInOrder) {
    // An empty folder (a new one) is listed among the folders.
    EXPECT_EQ(titles(nodes()), (std::vector<std::string>{"Unread", "Today", "Bookmarks", "Smart Folders", "Big", "Empty",
                                                         "News", "Partial", "Repaired", "Delta", "Fox", "öffentlich",
                                                         "Ökonomie"}));
    EXPECT_EQ(titles(top("News")->children), (std::vector<std::string>{"Feed 9", "Feed 10"}));
    // Ids naming no feed are skipped; a listed feed the relationship lacks is still shown.
    EXPECT_EQ(titles(top("Repaired")->children), std::vector<std::string>{"Three"});
    EXPECT_EQ(titles(top("Partial")->children), (std::vector<std::string>{"Five", "Four"}));
    EXPECT_EQ(titles(top("Smart Folders")->children), (std::vector<std::string>{"Huge", "Matches"}));
    EXPECT_FALSE(top("Smart Folders")->isLeaf);
    EXPECT_TRUE(top("Empty")->isLeaf);
    EXPECT_FALSE(top("News")->isLeaf);
    EXPECT_EQ(top("Unread")->imageName, "circle.inset.filled");
    EXPECT_EQ(top("News")->imageName, "folder");

    // Lookups by record find the node of that record, whatever its id.
    onMain([&] {
        auto& vm = sidebar->viewModel;
        auto news = vm.node(coordinator->folder(std::int64_t(10))->objectID());
        ASSERT_TRUE(news);
        EXPECT_EQ(news->title, "News");
        auto big = vm.node(coordinator->folder(std::int64_t(1000002))->objectID());
        ASSERT_TRUE(big);
        EXPECT_EQ(big->title, "Big");
        auto zed = vm.node(coordinator->feed(1000003)->objectID());
        ASSERT_TRUE(zed);
        EXPECT_EQ(zed->parent.lock(), big);
        for (const auto& smart : coordinator->smartFolders()) {
            auto node = vm.node(smart->objectID());
            ASSERT_TRUE(node);
            EXPECT_EQ(node->kind, SidebarNodeKind::smartFolder);
            EXPECT_EQ(node->parent.lock()->title, "Smart Folders");
        }
        auto unsaved = Plinth::PersistenceController::shared()->viewContext()->insertNew<Plinth::FeedMO>();
        EXPECT_FALSE(vm.node(unsaved->objectID()));
        Plinth::PersistenceController::shared()->viewContext()->rollback();
    });
    // The outline shows the same tree.
    EXPECT_TRUE(row(SidebarNodeKind::feed, 1000003).isValid());
    EXPECT_EQ(onMain([&] { return sidebar->model()->rowCount(); }), 13);
}

// Right after a sync stored feeds and folders, the folders list may be published before the
// feeds list. A folder built then finds none of its feeds in the list; the links it holds must
// stay as they are, or the view context's next save stores them away. A folder whose
// relationship really is empty is still repaired, and that save keeps the repair.
TEST_F(SidebarTreeTest, AFeedsListLaggingTheFoldersLeavesTheStoredLinksAlone) {
    onMain([&] {
        const auto feeds = coordinator->feeds();
        coordinator->setFeeds({});
        for (auto id : {std::int64_t(12), std::int64_t(13)}) {
            auto node = mornex::folderNode(*coordinator, coordinator->folder(id));
            EXPECT_TRUE(node->children.empty()) << node->title;
        }
        coordinator->setFeeds(feeds);
        Plinth::PersistenceController::shared()->viewContext()->save();
    });
    std::map<std::int64_t, std::int64_t> stored;
    inBackground([&](Ctx& ctx) {
        for (auto& f : Plinth::Managed::fetch<Plinth::FeedMO>(ctx))
            if (auto folder = f->folder()) stored[f->feedID()] = folder->folderID();
    });
    EXPECT_EQ(stored, (std::map<std::int64_t, std::int64_t>{{1, 10}, {2, 10}, {3, 12}, {4, 13}, {1000003, 1000002}}));
}

// A feed resync keeps the purged folder records shown until the sync has stored the folders
// again. The feeds list can come first: a purged folder then finds none of the feeds stored
// again among its members, and must not take them, or they point at a deleted row and their
// new folder holds (and counts) none of them.
TEST_F(SidebarTreeTest, AResyncsPurgedFoldersLeaveTheFeedsStoredAgainInTheirNewFolders) {
    const auto purged = onMain([&] { return coordinator->folders(); });
    coordinator->purgeForFeedResync();
    // Stored again as a sync stores them: the same ids in new rows, each feed in its folder.
    inBackground([&](Ctx& ctx) {
        auto news = Plinth::FolderMO::from({{"id", 10}, {"title", "News"}, {"feedIDs", {1, 2}}}, ctx);
        feed(ctx, 1, "Feed 10", news);
        feed(ctx, 2, "Feed 9", news);
        auto repaired = Plinth::FolderMO::from({{"id", 12}, {"title", "Repaired"}, {"feedIDs", {3, 999}}}, ctx);
        feed(ctx, 3, "Three", repaired);
    });
    const std::map<std::int64_t, std::int64_t> expected{{1, 10}, {2, 10}, {3, 12}};
    onMain([&] {
        auto view = Plinth::PersistenceController::shared()->viewContext();
        coordinator->setFeeds(Plinth::Managed::fetch<Plinth::FeedMO>(*view));
        for (const auto& folder : purged) {
            auto node = mornex::folderNode(*coordinator, folder);
            // Shown with the feeds it lists all the same.
            if (folder->folderID() == 12) {
                EXPECT_EQ(titles(node->children), std::vector<std::string>{"Three"});
            }
        }
        std::map<std::int64_t, std::int64_t> linked;
        for (const auto& f : coordinator->feeds())
            if (auto folder = f->folder()) linked[f->feedID()] = folder->folderID();
        EXPECT_EQ(linked, expected) << "the feeds' folders in the view context";
        view->save();
    });
    std::map<std::int64_t, std::int64_t> stored;
    inBackground([&](Ctx& ctx) {
        for (auto& f : Plinth::Managed::fetch<Plinth::FeedMO>(ctx))
            if (auto folder = f->folder()) stored[f->feedID()] = folder->folderID();
    });
    EXPECT_EQ(stored, expected) << "the feeds' folders in the store";
}

// A repair moves feeds between folders after the counts landed: the folder that took them and
// the one they left sum their feeds again, with no recount to come.
TEST_F(SidebarTreeTest, ARepairedFolderCountsTheFeedsItTook) {
    onMain([&] {
        auto repaired = coordinator->folder(std::int64_t(12));
        auto partial = coordinator->folder(std::int64_t(13));
        auto three = coordinator->feed(3), four = coordinator->feed(4);
        three->setUnread(5);
        four->setUnread(7);
        // The service lists the feed of the other folder here too, and the relationship is empty.
        three->setFolder(nullptr);
        repaired->setFeedIDs(std::vector<std::int64_t>{3, 4});
        repaired->updateCounters();
        partial->updateCounters();
        ASSERT_EQ(repaired->unread(), 0u);
        ASSERT_EQ(partial->unread(), 7u);
        EXPECT_EQ(titles(mornex::folderNode(*coordinator, repaired)->children), (std::vector<std::string>{"Four", "Three"}));
        EXPECT_EQ(repaired->unread(), 12u);
        EXPECT_EQ(partial->unread(), 0u);
        Plinth::PersistenceController::shared()->viewContext()->rollback();
    });
}

TEST_F(SidebarTreeTest, RebuildsOnlyWhenTheRowsChange) {
    Keys::hideBookmarks().setValue(true);
    advance(0.3);
    EXPECT_EQ(titles(nodes()).at(2), "Smart Folders");
    EXPECT_EQ(onMain([] { return mornex::buildTopNodes().size(); }), 2u);
    // A rebuild that came late still holds the next one back for 0.2 s: wait out that too.
    advance(0.3);
    Keys::hideBookmarks().setValue(false);
    test::drainMainQueue();
    EXPECT_EQ(titles(nodes()).at(2), "Bookmarks") << "a change after a quiet spell shows at once";
    // Changes right after it are coalesced for 0.2 s.
    Keys::hideBookmarks().setValue(true);
    test::drainMainQueue();
    advance(0.1);
    EXPECT_EQ(titles(nodes()).at(2), "Bookmarks") << "coalesced for 0.2 s";
    advance(0.15);
    EXPECT_EQ(titles(nodes()).at(2), "Smart Folders");
    Keys::hideBookmarks().setValue(false);
    advance(0.3);
    EXPECT_EQ(titles(nodes()).at(2), "Bookmarks");

    auto feedWith = [](Ctx& ctx, std::int64_t id) {
        Plinth::FetchRequest<Plinth::FeedMO> request;
        request.setPredicate("feedID == %@", {Plinth::Value(id)});
        return ctx.fetch(request).front();
    };
    // A change the rows don't show rebuilds the tree, finds it equal and keeps every node.
    auto before = nodes();
    ASSERT_EQ(before[6]->title, "News");
    int published = 0;
    onMain([&] {
        coordinator->subscribeFeeds(sidebar.get(), [&published](const mornex::FeedList&) { ++published; });
        published = 0;
    });
    inBackground([&](Ctx& ctx) { feedWith(ctx, 1)->setExtraText(std::string(R"({"url":"https://eins.example"})")); });
    for (int i = 0; i < 4; ++i) advance(0.3);
    ASSERT_GT(onMain([&] { return published; }), 0) << "the feeds were published again";
    auto same = nodes();
    ASSERT_EQ(same.size(), before.size());
    for (std::size_t i = 0; i < same.size(); ++i) EXPECT_EQ(same[i].get(), before[i].get()) << before[i]->title;

    // A feed renamed inside a folder, past its neighbour: the folder's rows in their new order.
    inBackground([&](Ctx& ctx) { feedWith(ctx, 2)->setLocalName(std::string("Feed 11")); });
    for (int i = 0; i < 4; ++i) advance(0.3);
    EXPECT_NE(top("News").get(), before[6].get());
    EXPECT_EQ(titles(top("News")->children), (std::vector<std::string>{"Feed 10", "Feed 11"}));
    EXPECT_EQ(onMain([&] { return titles(sidebar->model()->nodes()[6]->children); }),
              (std::vector<std::string>{"Feed 10", "Feed 11"}))
        << "the outline shows the new order";

    // Moving a feed changes two folders' counts: a new tree.
    inBackground([](Ctx& ctx) {
        Plinth::FetchRequest<Plinth::FeedMO> feeds;
        feeds.setPredicate("feedID == %@", {Plinth::Value(std::int64_t(2))});
        Plinth::FetchRequest<Plinth::FolderMO> folders;
        folders.setPredicate("folderID == %@", {Plinth::Value(std::int64_t(1000002))});
        ctx.fetch(feeds).front()->setFolder(ctx.fetch(folders).front());
    });
    for (int i = 0; i < 4; ++i) advance(0.3);
    EXPECT_NE(nodes()[4].get(), before[4].get());
    EXPECT_EQ(titles(top("Big")->children), (std::vector<std::string>{"Feed 11", "Zed"}));
}

// A feed row's picture address is worked out from what its feed held when the tree was built,
// so the next tree, after a new favicon, differs from it and takes the row's place.
TEST_F(SidebarTreeTest, AFeedsNewFaviconGivesItsRowANewNode) {
    const auto base = onMain([] { return Plinth::FEED_ICON_PROXY_BASE(); });
    auto before = top("Delta");
    ASSERT_TRUE(before);
    inBackground([](Ctx& ctx) {
        Plinth::FetchRequest<Plinth::FeedMO> request;
        request.setPredicate("feedID == %@", {Plinth::Value(std::int64_t(7))});
        ctx.fetch(request).front()->setFaviconURI(std::string("https://bilder.example/ikon-ä.png"));
    });
    for (int i = 0; i < 4; ++i) advance(0.3);
    onMain([&] {
        EXPECT_EQ(before->imageURL(), faviconProxyURL(std::nullopt, std::string("https://example.com/7"), 64, base));
        auto after = top("Delta");
        ASSERT_TRUE(after);
        EXPECT_NE(after.get(), before.get());
        EXPECT_EQ(after->imageURL(),
                  faviconProxyURL(std::string("https://bilder.example/ikon-ä.png"), std::string("https://example.com/7"), 64, base));
        EXPECT_NE(after->imageURL(), before->imageURL());
    });
}

TEST(SidebarNodeOrder, IsATotalOrderOverFoldersLeavesAndFixedRows) {
    using mornex::SidebarNode;
    auto leaf = [](SidebarNodeKind kind, std::int64_t id, const char* title) { return SidebarNode::make(kind, id, title); };
    auto full = [&](std::int64_t id, const char* title) {
        return SidebarNode::make(SidebarNodeKind::folder, id, title, nullptr, mornex::SidebarTint::accent, "folder",
                                 std::nullopt, {leaf(SidebarNodeKind::feed, id * 10, "x")});
    };
    std::vector<std::shared_ptr<SidebarNode>> all{
        full(1500000, "Z folder"), leaf(SidebarNodeKind::feed, 100, "B feed"), leaf(SidebarNodeKind::folder, 3, "C empty"),
        full(2, "D folder"), leaf(SidebarNodeKind::feed, 4, "A feed"), leaf(SidebarNodeKind::folder, 5, "A feed"),
        mornex::SidebarNode::make(SidebarNodeKind::group, 4, "Smart Folders"), leaf(SidebarNodeKind::fixedList, 2, "Today")};
    // Irreflexive, asymmetric and transitive over every triple.
    for (const auto& a : all) {
        EXPECT_FALSE(*a < *a);
        for (const auto& b : all) {
            if (a != b) {
                EXPECT_NE(*a < *b, *b < *a) << a->title << " / " << b->title;
            }
            for (const auto& c : all) {
                if (*a < *b && *b < *c) {
                    EXPECT_TRUE(*a < *c);
                }
            }
        }
    }
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return *a < *b; });
    std::vector<std::string> order;
    for (const auto& n : all) order.push_back(n->title);
    EXPECT_EQ(order, (std::vector<std::string>{"Today", "Smart Folders", "A feed", "C empty", "D folder", "Z folder",
                                               "A feed", "B feed"}));
    EXPECT_EQ(all[2]->kind, SidebarNodeKind::folder) << "an empty folder sorts among the folders";
}

} // namespace
} // namespace sidebar_test
