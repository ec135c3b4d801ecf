/*
 * Drives sidebar menu items and row renames, then checks that the service, the store, the counts,
 * the selection and the window title agree afterwards. A test triggers an item or sets a row's
 * text on the main thread, waits until the store or the service shows the result, and then looks
 * at the other sides. The sidebar's rebuilds follow a clock that the tests move with advance, so
 * checks on rebuilt rows come after settle or an advance of their own. Refusals are provoked by
 * removing folders from the service's state and are read back from the errors the split view
 * collected.
 */
#include "tests/sidebar/SidebarControllerFixture.h"

namespace sidebar_test {
namespace {

// The menus' actions through the coordinator, against the local sync service.
class SidebarMenuActionsTest : public SidebarControllerTest {
protected:
    void SetUp() override {
        SidebarControllerTest::SetUp();
        expandAll();
        onMain([&] {
            // With the feed prompt off and confirm answering yes, a triggered delete goes ahead
            // without a dialog to wait on.
            Keys::showFeedDeletePrompt().setValue(false);
            sidebar->confirm = [](const SidebarController::Alert&) { return true; };
        });
    }
    // The item is looked up in submenus too, so a folder's title picks the move target directly.
    // ASSERT_TRUE returns from the lambda alone: a missing title fails the test, but the caller
    // still goes on to its next wait.
    void trigger(const QModelIndex& row, const std::string& title) {
        auto menu = menuFor(row);
        onMain([&] {
            auto* action = item(*menu, title);
            ASSERT_TRUE(action) << title;
            action->trigger();
        });
    }
    // The stored folder of a feed: -1 for none, 0 when the feed is not stored.
    std::int64_t storedFolderOf(std::int64_t feedID) {
        auto ctx = store->backgroundContext();
        // The return type is spelled out because the plain 0 below is an int and would clash with
        // the 64-bit ids in deduction. Refreshing before the lookup keeps objects the context
        // already holds from answering with old values.
        return ctx->performAndWait([&]() -> std::int64_t {
            ctx->refreshAllObjects();
            auto feed = Plinth::FeedsStore::shared().feed(feedID, *ctx);
            if (!feed) return 0;
            return feed->folder() ? feed->folder()->folderID() : -1;
        });
    }
    // Gives null when the service has no such folder, which tells a deleted folder from one with
    // an empty feed list.
    json serviceFolderFeeds(std::int64_t id) {
        return service->withState([&](test::ServiceState& s) { return s.folder(id) ? (*s.folder(id))["feedIDs"] : json(); });
    }
    std::vector<std::string> errors() {
        return onMain([&] { return split->errors; });
    }
    // Lets the tree and outline follow the store.
    void settle() {
        // Each step is longer than the 0.2 s for which the tree holds back a rebuild, so a change
        // that lands during one step is taken up by the next.
        for (int i = 0; i < 3; ++i) advance(0.3);
        expandAll();
    }
};

TEST_F(SidebarMenuActionsTest, MovesAndDeletionsReachTheServiceThenTheStore) {
    trigger(feedRow(4), "Tech & Code");
    // The wait is on the store and the service is then checked without one: by the time the store
    // has the move, the service must have it too.
    ASSERT_TRUE(test::waitUntil([&] { return storedFolderOf(4) == 20; }));
    EXPECT_EQ(serviceFolderFeeds(20), json({3, 4}));

    trigger(feedRow(1), "None");
    ASSERT_TRUE(test::waitUntil([&] { return storedFolderOf(1) == -1; }));
    EXPECT_EQ(serviceFolderFeeds(10), json({2}));
    settle();

    // Deleting a folder keeps its feeds, without a folder.
    trigger(row(SidebarNodeKind::folder, 20), "Delete");
    // Feed 4 was moved into folder 20 above, so both feeds have to come out of it.
    ASSERT_TRUE(test::waitUntil([&] { return storedFolderOf(3) == -1 && storedFolderOf(4) == -1; }));
    EXPECT_TRUE(serviceFolderFeeds(20).is_null());
    settle();

    trigger(feedRow(3), "Delete");
    ASSERT_TRUE(test::waitUntil([&] { return storedFolderOf(3) == 0; }));
    EXPECT_FALSE(service->withState([](test::ServiceState& s) { return s.feed(3) != nullptr; }));
    EXPECT_TRUE(errors().empty());
}

// After a delete the totals and the window title equal the sum of the rows as soon as the
// rows follow, with no later recount needed (none is let run here: time moves on in steps
// shorter than the recounts' coalescing).
TEST_F(SidebarMenuActionsTest, AfterADeleteTheTotalsAndTheTitleEqualTheRowsAtOnce) {
    const double now = coordinator_test::testNow().secondsSince1970;
    inBackground([&](Ctx& ctx) {
        int id = 500;
        // feed, unread today, unread older
        for (auto [feed, today, older] : std::vector<std::tuple<int, int, int>>{{1, 1, 1}, {2, 0, 1}, {3, 2, 1}, {4, 1, 0}}) {
            // Each feed also gets one read article, which must not count. Unread today is 1 + 0 +
            // 2 + 1 = 4 and older unread is 1 + 1 + 1 + 0 = 3, hence the 7 and 4 expected at the
            // start.
            for (int i = 0; i < today; ++i) Plinth::Article::from(article(++id, feed, now - 60), ctx);
            for (int i = 0; i < older; ++i) Plinth::Article::from(article(++id, feed, now - 3 * 86400), ctx);
            Plinth::Article::from(article(++id, feed, now - 60, true), ctx);
        }
    });
    onMain([&] {
        Keys::badgeAppIconPreference().setValue(true);
        coordinator->updateCounters();
    });
    advance(0.25);
    struct Totals {
        std::uint64_t unread, today, rows;
        std::string title;
        bool operator==(const Totals&) const = default;
    };
    auto totals = [&] {
        return onMain([&] {
            Totals t{coordinator->totalUnread(), coordinator->totalToday(), 0, window->title()};
            // Summed from the feeds themselves rather than taken from the coordinator's total, so
            // the two can disagree and be caught.
            for (const auto& feed : coordinator->feeds()) t.rows += feed->unread();
            const auto count = " (" + std::to_string(t.unread) + ")";
            // A title ending in the current total becomes "count", so cases need not name the list
            // shown. With 5 unread, "Unread (5)" is replaced, while a stale "Unread (7)" stays as
            // it is and fails the comparison. The size check comes first because the subtraction
            // would wrap around on a shorter title.
            if (t.title.size() >= count.size() && t.title.compare(t.title.size() - count.size(), count.size(), count) == 0)
                t.title = "count";
            return t;
        });
    };
    ASSERT_TRUE(test::waitUntil([&] { return totals() == Totals{7, 4, 7, "count"}; }))
        << totals().unread << " " << totals().today << " " << totals().rows << " " << totals().title;

    struct Case {
        const char* name;
        // A function, not an index, because earlier cases change the tree and the row has to be
        // found when its own case runs.
        std::function<QModelIndex()> row;
        std::function<bool()> done;
        Totals expected;
    };
    // The cases build on each other, so their order matters. Feed 1 takes 2 unread, 1 of them from
    // today: 7 and 4 become 5 and 3. Deleting folder 20 leaves the sums alone because its feed
    // stays. Feed 4 takes 1 unread from today, leaving 4 and 2.
    const std::vector<Case> cases = {
        {"a feed in a folder", [&] { return feedRow(1); }, [&] { return storedFolderOf(1) == 0; }, {5, 3, 5, "count"}},
        {"a folder (its feeds stay)", [&] { return row(SidebarNodeKind::folder, 20); }, [&] { return storedFolderOf(3) == -1; },
         {5, 3, 5, "count"}},
        {"a feed without a folder", [&] { return feedRow(4); }, [&] { return storedFolderOf(4) == 0; }, {4, 2, 4, "count"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trigger(c.row(), "Delete");
        ASSERT_TRUE(test::waitUntil(c.done));
        advance(0.1);  // the rows follow the store
        advance(0.1);
        // This wait does not advance the clock, so a total that needed a later recount would not
        // come right here.
        EXPECT_TRUE(test::waitUntil([&] { return totals() == c.expected; }))
            << totals().unread << " " << totals().today << " " << totals().rows << " " << totals().title;
        expandAll();
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(SidebarMenuActionsTest, AfterADeleteTheSelectionTheListAndTheTitleMoveTogether) {
    // Checks selection, article list and title as one. The list may show something other than a
    // fixed list, in which case -1 stands in and fails the comparison.
    auto expectShown = [&](std::int64_t fixedList, const std::string& title) {
        EXPECT_EQ(selectedTitles(), std::vector<std::string>{title});
        EXPECT_EQ(onMain([&] {
                      auto shown = list()->representedObject();
                      auto* fixed = std::get_if<std::int64_t>(&shown);
                      return fixed ? *fixed : -1;
                  }),
                  fixedList);
        EXPECT_EQ(onMain([&] { return window->title(); }), title);
    };
    // The shown feed, deleted here.
    click(feedRow(3));
    trigger(feedRow(3), "Delete");
    ASSERT_TRUE(test::waitUntil([&] { return storedFolderOf(3) == 0; }));
    settle();
    expectShown(1, "Unread");

    // The shown folder, deleted by a sync.
    click(row(SidebarNodeKind::folder, 10));
    // Deleted straight in a background context, with no menu action or service request, so the
    // sidebar has to notice the loss from the store.
    inBackground([](Ctx& ctx) { ctx.deleteObject(Plinth::FoldersStore::shared().folder(10, ctx)); });
    settle();
    expectShown(1, "Unread");

    // Going to the fixed lists works from there.
    onMain([&] { sidebar->selectFixedNode(1); });
    // selectFixedNode takes a position counted from 0, while the fixed lists' ids start at 1:
    // position 1 is list 2, and position 0 is list 1.
    expectShown(2, "Today");
    onMain([&] { sidebar->selectFixedNode(0); });
    expectShown(1, "Unread");
}

// One rule for the window's title: it names the list shown, from launch on, whichever way
// the list was chosen, and follows a rename of the shown folder or feed.
TEST_F(SidebarMenuActionsTest, TheTitleNamesTheShownListFromLaunchAndFollowsRenames) {
    auto title = [&] { return onMain([&] { return window->title(); }); };
    // Checked before any click, so the launch itself must have set the title.
    EXPECT_EQ(title(), "Unread");
    // Going to another list first makes the click on Unread a real change of selection.
    click(row(SidebarNodeKind::fixedList, 2));
    click(row(SidebarNodeKind::fixedList, 1));
    EXPECT_EQ(title(), "Unread");
    FeedsManager::shared().setUserID(7);
    // The service gets a record of the smart folder under the same user id, so the rename below
    // has something to land on.
    service->withState([](test::ServiceState& s) {
        s.smartFolders.push_back({{"userID", 7}, {"id", 5}, {"title", "Matches"}, {"predicate", "title CONTAINS 'x'"}});
    });
    struct Case {
        const char* name;
        std::function<QModelIndex()> row;
        std::string shown, renamed;
    };
    const std::vector<Case> cases = {
        {"a folder", [&] { return row(SidebarNodeKind::folder, 10); }, "News", "World"},
        {"a feed", [&] { return feedRow(3); }, "Feed 3", "Mine"},
        {"a smart folder", [&] { return row(SidebarNodeKind::smartFolder, 5); }, "Matches", "Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        click(c.row());
        EXPECT_EQ(title(), c.shown);
        // The row lookup calls onMain from inside onMain, so that helper has to allow nesting.
        onMain([&] { sidebar->model()->setData(c.row(), QString::fromStdString(c.renamed)); });
        EXPECT_TRUE(test::waitUntil([&] {
            // The clock is moved inside the wait because the renamed row arrives through a rebuild
            // that may be held back; polling alone would not release it.
            advance(0.1);
            return title() == c.renamed;
        })) << title();
        settle();
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(SidebarMenuActionsTest, RefusalsAndFailedLocalDeletesAreReported) {
    // The service no longer knows the folders: moves are refused, and nothing changes here.
    service->withState([](test::ServiceState& s) { s.folders.clear(); });
    trigger(feedRow(2), "None");
    ASSERT_TRUE(test::waitUntil([&] { return !errors().empty(); }));
    // Errors add up over the whole test, so the later waits look for a second and then a third
    // one.
    EXPECT_EQ(errors(), std::vector<std::string>{"The folder could not be updated."});
    EXPECT_EQ(storedFolderOf(2), 10);
    trigger(feedRow(4), "Tech & Code");
    ASSERT_TRUE(test::waitUntil([&] { return errors().size() == 2; }));
    EXPECT_EQ(storedFolderOf(4), -1);

    // The store refuses to let the feed go after the service dropped it: said, and left to the sync.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(store->storeFile().c_str(), &db), SQLITE_OK);
        // The trigger is created over a second connection but stored in the database file, so it
        // also applies to the store's own connection. ABORT makes the delete statement fail and
        // undoes its changes, which keeps the row.
        EXPECT_EQ(sqlite3_exec(db, "CREATE TRIGGER keep BEFORE DELETE ON FeedMO BEGIN SELECT RAISE(ABORT, 'kept'); END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    trigger(feedRow(4), "Delete");
    ASSERT_TRUE(test::waitUntil([&] { return errors().size() == 3; }));
    EXPECT_NE(errors().back().find("removed at the next sync"), std::string::npos) << errors().back();
    EXPECT_FALSE(service->withState([](test::ServiceState& s) { return s.feed(4) != nullptr; }));
    // Here -1 means stored without a folder; 0 would mean that the delete had gone through.
    EXPECT_EQ(storedFolderOf(4), -1) << "still stored";
}

TEST_F(SidebarMenuActionsTest, DeletingSeveralFeedsGoesOnPastRefusalsAndReportsThemOnce) {
    // The service no longer knows either folder: both folder updates are refused.
    service->withState([](test::ServiceState& s) { s.folders.clear(); });
    click(feedRow(1));
    // The plain click starts a new selection and Select adds to it. The menu is then opened on one
    // selected row and must act on the three of them.
    click(feedRow(3), QItemSelectionModel::Select);
    click(feedRow(4), QItemSelectionModel::Select);
    trigger(feedRow(4), "Delete Feeds");
    ASSERT_TRUE(test::waitUntil([&] { return !errors().empty(); }));
    // Feeds 1 and 3 sit in folders whose update is refused, yet they must be gone from both sides
    // like feed 4, which has no folder to update.
    for (int id : {1, 3, 4}) {
        EXPECT_FALSE(service->withState([&](test::ServiceState& s) { return s.feed(id) != nullptr; })) << id;
        EXPECT_EQ(storedFolderOf(id), 0) << id;
    }
    // Feed 2 shares folder 10 with feed 1 but was not selected.
    EXPECT_TRUE(service->withState([](test::ServiceState& s) { return s.feed(2) != nullptr; }));
    // Time moves on before the comparison so that a second report, if one came, would show up in
    // the list.
    advance(0.3);
    // One message carries a line for each refused folder update; feed 4 had none and is not named.
    EXPECT_EQ(errors(), std::vector<std::string>{"Some feeds could not be deleted cleanly:\n"
                                                 "Feed 1: The folder could not be updated.\n"
                                                 "Feed 3: The folder could not be updated."});
}

TEST_F(SidebarMenuActionsTest, RenamesCommitThroughTheCoordinatorAndRefusalsPutTheTitleBack) {
    auto rename = [&](const QModelIndex& row, const char* text) {
        onMain([&] { sidebar->model()->setData(row, QString(text)); });
    };
    auto storedFolderTitle = [&](std::int64_t id) {
        auto ctx = store->backgroundContext();
        return ctx->performAndWait([&] {
            ctx->refreshAllObjects();
            // Dereferences the folder without a check, so it may be asked just for folders that
            // are still stored.
            return Plinth::FoldersStore::shared().folder(id, *ctx)->title().value_or("");
        });
    };
    rename(row(SidebarNodeKind::folder, 10), "World");
    ASSERT_TRUE(test::waitUntil([&] { return storedFolderTitle(10) == "World"; }));
    // A rename must leave the folder's feed list on the service as it was.
    EXPECT_EQ(serviceFolderFeeds(10), json({1, 2}));
    EXPECT_EQ(service->withState([](test::ServiceState& s) { return (*s.folder(10))["title"]; }), "World");

    // Folder 20 alone is dropped from the service, so its rename is refused and both the row and
    // the store must show the old title.
    service->withState([](test::ServiceState& s) { std::erase_if(s.folders, [](const json& f) { return f["id"] == 20; }); });
    rename(row(SidebarNodeKind::folder, 20), "Gadgets");
    ASSERT_TRUE(test::waitUntil([&] {
        return onMain([&] { return sidebar->model()->data(row(SidebarNodeKind::folder, 20)).toString(); }) == "Tech & Code";
    }));
    EXPECT_EQ(storedFolderTitle(20), "Tech & Code");

    // A feed's custom name lands in the store; its own title clears it to none.
    rename(feedRow(3), "Mine");
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->feed(3)->localName(); }) == "Mine"; }));
    rename(feedRow(3), "Feed 3");
    ASSERT_TRUE(test::waitUntil([&] { return !onMain([&] { return coordinator->feed(3)->localName(); }).has_value(); }));
    // Clearing must remove the service's entry too, not leave an empty name or a copy of the
    // feed's own title.
    EXPECT_EQ(service->withState([](test::ServiceState& s) { return s.customNames.count(3); }), 0u);
}

TEST_F(SidebarMenuActionsTest, SmartFoldersRenameAndDeleteThroughTheService) {
    FeedsManager::shared().setUserID(7);
    service->withState([](test::ServiceState& s) {
        s.smartFolders.push_back({{"userID", 7}, {"id", 5}, {"title", "Matches"}, {"predicate", "title CONTAINS 'x'"}});
    });
    onMain([&] { sidebar->model()->setData(row(SidebarNodeKind::smartFolder, 5), QString("Found")); });
    ASSERT_TRUE(test::waitUntil([&] {
        // The lookup is tested before it is dereferenced, since the folder may be absent.
        return service->withState([](test::ServiceState& s) { return s.smartFolder(5) && (*s.smartFolder(5))["title"] == "Found"; });
    }));
    std::vector<std::string> asked;
    onMain([&] {
        // Replaces the answer from SetUp with one that also records the question. It holds a
        // reference to the local list, so it must not be called once the test body has ended.
        sidebar->confirm = [&](const SidebarController::Alert& a) {
            asked.push_back(a.title);
            return true;
        };
    });
    trigger(row(SidebarNodeKind::smartFolder, 5), "Delete");
    // Checked without a wait, so the question has to be asked while the action is being triggered.
    // It must also carry the new name, not the one from before the rename.
    EXPECT_EQ(asked, std::vector<std::string>{"Delete the smart folder \u201c" "Found\u201d?"});
    ASSERT_TRUE(test::waitUntil([&] { return service->withState([](test::ServiceState& s) { return s.smartFolders.empty(); }); }));
    ASSERT_TRUE(test::waitUntil([&] {
        // The coordinator's own list follows the service later, so time has to move for it to
        // empty.
        advance(0.1);
        return onMain([&] { return coordinator->smartFolders().empty(); });
    }));
}

} // namespace
} // namespace sidebar_test
