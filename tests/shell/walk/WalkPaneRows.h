/*
 * Builds the ordered table of steps that drive the app's sidebar, article list, toolbar and
 * reader, and then check what came of them. A row pairs a title with a function that acts through
 * the interface and compares the result with the store, the service or the widgets. Clicks and
 * widget reads go through onMain, and outcomes that arrive later are polled. The rows share one
 * state, so order matters: the folder renamed in one row is deleted under its new name in the
 * next. The last two rows end the process, so they carry a second function that checks the store
 * left behind.
 */
#pragma once

// The command walk's rows of the panes: the sidebar's and the article list's menus, the
// toolbar and the reader, and last the rows that end the application.

#include "tests/shell/walk/WalkRows.h"

#include "app/reader/Popovers.h"
#include "app/shell/QuitSignals.h"

#include <QCloseEvent>

namespace walk_test {

class RefusesToClose : public QWidget {
protected:
    // Qt hides a widget on close() only if the close event stays accepted. Ignoring it leaves the
    // window open and makes close() return false.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// The returned functions outlive this call, so they must not hold references to its locals. The
// two helpers below are therefore copied into the rows or return functions that capture by value.
inline std::vector<Row> paneRows() {
    // A feed's list, nothing selected in it (a right-click leaves the selection alone).
    auto feedWithArticles = [](Walk& w) {
        // Waits for at least four rows because the rows using this helper address the list by
        // position, up to index 3. Without the wait they could read the list before it has filled.
        w.selectSidebar("The Quiet Compiler");
        ASSERT_TRUE(w.eventually([&] { return onMain([&] { return w.table()->model()->rowCount() > 3; }); }));
    };
    // Makes one row body serve both Read and Bookmark: the caller names the toolbar item and the
    // stored flag it should flip. The flag is a pointer to member, so flipsShown can read it from
    // whichever article is shown.
    auto readerToggles = [](const char* item, bool Walk::StoredArticle::*flag) {
        return [item, flag](Walk& w) { flipsShown(w, flag, [&] { w.toolbar(item); }); };
    };
    return {
        // --- Sidebar: feed menu ---
        {"Sidebar feed › Feed Info (switches and folder changed)",
         [](Walk& w) {
             // Taken before the sheet opens, so that it holds the values the clicks are measured
             // against. The feed is addressed by title in the sidebar and by its number 107 in the
             // store, and the two must stay in step.
             const auto before = w.storedFeedSettings(107);
             w.sidebarMenu("Bread Diaries", "Feed Info");
             auto info = w.sheet<FeedInfoController>();
             ASSERT_TRUE(info);
             // Each switch saved by its own click: a later switch's save would carry an unsaved one along.
             const std::pair<const char*, QCheckBox* (FeedInfoController::*)() const> switches[] = {
                 {"autoFullText", &FeedInfoController::autoFullTextSwitch}, {"opensInBrowser", &FeedInfoController::opensInBrowserSwitch}};
             for (const auto& [setting, toggle] : switches) {
                 // A setting missing from the store counts as off, so for a missing key the click
                 // is expected to write true.
                 const bool was = before.value(setting, false);
                 onMain([&] { (info->*toggle)()->click(); });
                 // The fallback here is the old value, so a key that is still missing counts as
                 // unchanged. With was = false the wait ends only once the store really holds
                 // true.
                 EXPECT_TRUE(w.eventually([&] { return w.storedFeedSettings(107).value(setting, was) != was; }))
                     << setting << " stays " << was << " in the store";
             }
             // findText gives -1 if there is no such folder, which clears the picker's choice. The
             // wait below then fails, as the store does not come to hold "News".
             onMain([&] { info->folderPicker()->setCurrentIndex(info->folderPicker()->findText("News")); });
             ASSERT_TRUE(w.eventually([&] { return w.storedFolderTitle(107) == "News"; }));
             // Escape comes after the store has been seen to hold every change, so the checks
             // above show that saving does not depend on leaving the sheet.
             onMain([&] { QTest::keyClick(info, Qt::Key_Escape); });
         }},
        {"Sidebar feed › Folder › Cooking",
         [](Walk& w) {
             // The ">" separates a submenu from the item in it. This row also prepares the next
             // one, which can show a folder being removed only because the feed sits in Cooking by
             // then.
             w.sidebarMenu("Star Charts", "Folder>Cooking");
             ASSERT_TRUE(w.eventually([&] { return w.storedFolderTitle(105) == "Cooking"; }));
         }},
        {"Sidebar feed › Folder › None",
         [](Walk& w) {
             w.sidebarMenu("Star Charts", "Folder>None");
             // The stored folder title is empty for a feed in no folder, so the test is for
             // absence and not for a folder called "None".
             ASSERT_TRUE(w.eventually([&] { return !w.storedFolderTitle(105); }));
         }},
        {"Sidebar feed › Share… › Feed URL",
         [](Walk& w) {
             // Emptied first, so that a URL left by an earlier copy can't satisfy the wait below.
             clearClipboard();
             w.sidebarMenu("Star Charts", "Share…>Feed URL");
             ASSERT_TRUE(test::waitUntil([&] { return clipboard() == "https://starcharts.example.com/feed.xml"; })) << clipboard();
         }},
        // Each delete with a row of the feed selected in the list and shown in the reader: they
        // leave the list, the selection and the reader at once.
        {"Sidebar feed › Delete (Unread shown, a row of the feed selected and read)",
         [](Walk& w) {
             showsRowOf(w, "Unread", 110);
             w.deleteThroughSidebar(110);
         }},
        {"Sidebar feeds › Delete Feeds (two selected, the first one's list shown with a row read)",
         [](Walk& w) {
             const auto before = w.storedFeeds();
             // The ids are looked up while both feeds still exist. After the delete there is no
             // title left to find them by, and the last check needs them.
             const std::vector<std::int64_t> deleted{w.feedIDTitled("Small Kitchen"), w.feedIDTitled("Open Hardware Notes")};
             // Its list stays shown while the second feed joins the sidebar's selection.
             showsRowOf(w, "Small Kitchen");
             onMain([&] {
                 auto* selection = w.outline()->selectionModel();
                 // The first call replaces whatever was selected and the second adds to it;
                 // ClearAndSelect twice would leave one feed selected. Selecting through the model
                 // does not move the current index, unlike setCurrentIndex.
                 selection->select(w.sidebarRow("Small Kitchen"), QItemSelectionModel::ClearAndSelect);
                 selection->select(w.sidebarRow("Open Hardware Notes"), QItemSelectionModel::Select);
             });
             w.sidebarMenu("Small Kitchen", "Delete Feeds");
             w.answer("Delete");
             ASSERT_TRUE(test::waitUntil([&] { return w.storedFeeds() == before - 2; }));
             // The helper's result is compared with an empty string, so a failure prints the text
             // it returned. articleAgrees and listHoldsExactly are used the same way further down.
             EXPECT_EQ(w.rowsRightAfterDeleting(deleted), "");
         }},

        // --- Sidebar: folder and smart-folder menus ---
        // The folder's list stays shown for the counts: its count in the title follows the row read.
        {"Sidebar folder › Rename (its list shown, a row read)",
         [](Walk& w) {
             showsRowOf(w, "Technology");
             w.sidebarMenu("Technology", "Rename");
             // The view owns its inline editor and may delete it at any time. A QPointer turns
             // null then, where a plain pointer would dangle.
             QPointer<QLineEdit> editor;
             // The assignment inside the condition is intended: the wait goes on while the lookup
             // gives null and ends with the editor kept for the typing below.
             ASSERT_TRUE(test::waitUntil([&] { return (editor = onMain([&] { return QPointer<QLineEdit>(w.outline()->findChild<QLineEdit*>()); })); }));
             w.typeInto(editor, "Technik & Werkzeug");
             onMain([&] { QTest::keyClick(editor, Qt::Key_Return); });
             ASSERT_TRUE(w.sidebarHas("Technik & Werkzeug"));
             ASSERT_TRUE(w.eventually([&] { return w.storedFolderTitles().count("Technik & Werkzeug") == 1; }));
             EXPECT_EQ(w.storedFolderTitles().count("Technology"), 0u);
             EXPECT_TRUE(w.sidebarLacks("Technology"));
             // The service renamed the folder it had: no second one, no old one.
             const auto onService = serviceTitles(w, &test::ServiceState::folders);
             EXPECT_EQ(onService.count("Technik & Werkzeug"), 1u);
             EXPECT_EQ(onService.count("Technology"), 0u) << "the service keeps the old folder";
         }},
        {"Sidebar folder › Delete (the folder renamed above, holding feeds, its list shown with a row read)",
         [](Walk& w) {
             // Only the folder goes: its feeds stay, in no folder, with their articles.
             std::map<std::int64_t, std::size_t> held;
             // Notes the article count of the feeds in the folder before the delete, since
             // afterwards the store no longer tells which feeds belonged to it.
             for (const auto& [feedID, feed] : w.storedFeedRows())
                 if (w.storedFolderTitle(feedID) == "Technik & Werkzeug") held[feedID] = w.storedArticles(feedID);
             // With an empty map the loop at the end would check nothing and the row would pass,
             // so the folder must hold at least two feeds.
             ASSERT_GE(held.size(), 2u);
             showsRowOf(w, "Technik & Werkzeug");
             w.sidebarMenu("Technik & Werkzeug", "Delete");
             w.answer("Delete");
             ASSERT_TRUE(w.sidebarLacks("Technik & Werkzeug"));
             ASSERT_TRUE(w.eventually([&] { return w.storedFolderTitles().count("Technik & Werkzeug") == 0; }));
             const auto stored = w.storedFeedRows();
             for (const auto& [feedID, articles] : held) {
                 // Ends the row at a feed that is gone, before its folder and articles are asked
                 // for.
                 ASSERT_TRUE(stored.count(feedID)) << "feed " << feedID << " left the store with its folder";
                 EXPECT_FALSE(w.storedFolderTitle(feedID)) << "feed " << feedID;
                 EXPECT_EQ(w.storedArticles(feedID), articles) << "feed " << feedID;
                 EXPECT_TRUE(w.sidebarHas(QString::fromStdString(w.feedTitle(feedID)))) << "feed " << feedID << " left the sidebar";
             }
         }},
        // An unread article of a smart folder read: its counter drops by the mark alone (the
        // marks of the other rows fall in no smart folder).
        {"Smart folder list › an unread row opened in the reader",
         [](Walk& w) {
             // Must be taken before showsRowOf, because showing the row in the reader is what
             // marks the article read and moves the counter.
             const auto before = w.storeCounts().perSmartFolder;
             showsRowOf(w, "Guides");
             EXPECT_TRUE(w.eventually([&] { return w.storeCounts().perSmartFolder != before; })) << "no smart folder's article was read";
         }},
        {"Sidebar smart folder › Edit",
         [](Walk& w) {
             const auto storedBefore = w.storedSmartFolderTitles().size();
             const auto serviceBefore = serviceTitles(w, &test::ServiceState::smartFolders).size();
             // Takes "Guides" out of the sidebar, so the row above that opens an article from that
             // list has to come before this one.
             w.sidebarMenu("Guides", "Edit");
             auto sheet = w.sheet<SmartFolderSheet>();
             ASSERT_TRUE(sheet);
             w.typeInto(sheet->titleField(), "Anleitungen");
             // click() on a disabled button does nothing. Checking first makes the row fail here
             // and not later, in a wait for a title that was not saved.
             ASSERT_TRUE(onMain([&] { return sheet->doneButton()->isEnabled(); }));
             onMain([&] { sheet->doneButton()->click(); });
             ASSERT_TRUE(w.eventually([&] { return w.storedSmartFolderTitles().count("Anleitungen") == 1; }));
             ASSERT_TRUE(w.sidebarHas("Anleitungen"));
             // The folder edited, not a new one beside it: the old title is gone on each side.
             EXPECT_TRUE(w.sidebarLacks("Guides"));
             EXPECT_EQ(w.storedSmartFolderTitles().count("Guides"), 0u);
             EXPECT_EQ(w.storedSmartFolderTitles().size(), storedBefore);
             const auto onService = serviceTitles(w, &test::ServiceState::smartFolders);
             EXPECT_EQ(onService.count("Anleitungen"), 1u);
             EXPECT_EQ(onService.count("Guides"), 0u) << "the service keeps the old smart folder";
             EXPECT_EQ(onService.size(), serviceBefore);
         }},
        {"Sidebar smart folder › Delete",
         [](Walk& w) {
             w.sidebarMenu("By Maya Chen", "Delete");
             w.answer("Delete");
             ASSERT_TRUE(w.sidebarLacks("By Maya Chen"));
             ASSERT_TRUE(w.eventually([&] { return w.storedSmartFolderTitles().count("By Maya Chen") == 0; }));
         }},

        // --- Article list menus ---
        {"Article row › Mark Read, Mark Unread",
         [feedWithArticles](Walk& w) {
             feedWithArticles(w);
             // The article is followed by its identifier from here on, so the store and service
             // checks do not depend on its place in the list.
             const auto id = w.listRows().at(3).identifier;
             // Two turns cover both directions from either starting state. An unread article gets
             // Mark Read and then Mark Unread, and ends as it began.
             for (int i = 0; i < 2; ++i) {
                 const bool read = w.storedArticle(id).value().read;
                 // The menu must offer the item that fits the stored state: "Mark Unread" is found
                 // exactly when the article is read.
                 EXPECT_EQ(onMain([&] { return actionAt(w.rowMenu(3), "Mark Unread") != nullptr; }), read);
                 w.listMenu(3, read ? "Mark Unread" : "Mark Read");
                 // The next turn picks its item from the stored flag, so the change has to be in
                 // the store first. Otherwise the second turn could ask for the same item again.
                 ASSERT_TRUE(w.eventually([&] { return w.storedArticle(id).value().read != read; })) << id;
                 // Each mark reaches the service, not only the last.
                 EXPECT_EQ(articleAgrees(w, id), "") << (read ? "Mark Unread" : "Mark Read");
             }
         }},
        {"Article row › Mark Newer Read", [feedWithArticles](Walk& w) { feedWithArticles(w); marksDirectionRead(w, true); }},
        {"Article row › Mark Older Read", [feedWithArticles](Walk& w) { feedWithArticles(w); marksDirectionRead(w, false); }},
        {"Article row › Bookmark, Unbookmark",
         [feedWithArticles](Walk& w) {
             feedWithArticles(w);
             const auto id = w.listRows().at(2).identifier;
             for (int i = 0; i < 2; ++i) {
                 // Read anew in each turn: an article without a bookmark gets Bookmark first and
                 // Unbookmark second, so it leaves the row as it came.
                 const bool marked = w.storedArticle(id).value().bookmarked;
                 w.listMenu(2, marked ? "Unbookmark" : "Bookmark");
                 // The service answers first.
                 ASSERT_TRUE(w.eventually([&] { return w.storedArticle(id).value().bookmarked != marked; })) << id;
                 EXPECT_EQ(articleAgrees(w, id), "") << (marked ? "Unbookmark" : "Bookmark");
             }
         }},
        {"Article row › Open in Browser",
         [feedWithArticles](Walk& w) {
             feedWithArticles(w);
             const auto url = w.listRows().at(0).url;
             EXPECT_EQ(linkOpenedBy(w, [&] { w.listMenu(0, "Open in Browser"); }), url);
         }},
        {"Article row › Share",
         [feedWithArticles](Walk& w) {
             feedWithArticles(w);
             const auto url = w.listRows().at(0).url;
             clearClipboard();
             w.listMenu(0, "Share>Article URL...");
             ASSERT_TRUE(w.eventually([&] { return clipboard() == url; })) << clipboard();
         }},
        {"Article row › Show Feed (from Unread)",
         [](Walk& w) {
             w.selectSidebar("Unread");
             ASSERT_TRUE(w.eventually([&] { return w.listRows().size() > 1; }));
             const auto feedID = w.listRows().at(0).feedID;
             w.listMenu(0, "Show Feed");
             ASSERT_TRUE(w.eventually([&] {
                 const auto rows = w.listRows();
                 // all_of is true for an empty list, so the emptiness test is needed to keep a
                 // list that is still loading from passing. Both tests use the one copy of the
                 // rows taken above.
                 return w.shownFeedID() == feedID && !rows.empty() &&
                        std::ranges::all_of(rows, [&](const auto& row) { return row.feedID == feedID; });
             })) << "feed " << feedID << " is not shown";
             // All of the feed's articles, or its unread ones in an order over unread articles.
             const bool unreadOnly = onMain([] { return rawValue(Keys::feedSorting().value()) < 2; });
             EXPECT_EQ(listHoldsExactly(w, w.feedTitle(feedID), feedListHolds(feedID, unreadOnly)), "");
             // The sidebar has to follow as well: its current row must be the feed whose list is
             // now shown.
             EXPECT_EQ(onMain([&] { return w.outline()->currentIndex().data().toString().toStdString(); }), w.feedTitle(feedID));
         }},
        {"Article row › Redownload",
         [feedWithArticles](Walk& w) {
             feedWithArticles(w);
             const auto id = w.listRows().at(0).identifier;
             // The service must hold the new text before the menu item is chosen, or the download
             // would bring back the old content and the wait would time out.
             w.rewriteOnService(id, "Zeile neu geladen");
             w.listMenu(0, "Redownload");
             ASSERT_TRUE(w.eventually([&] { return w.storedContentHolds(id, "Zeile neu geladen"); }));
         }},
        {"Article rows › Redownload, Mark Read, Bookmark, Mark Unread, Unbookmark (two selected)",
         [feedWithArticles](Walk& w) {
             // Pairs a menu item with the test that tells from the store that it took effect.
             // Order matters: Mark Read comes before Mark Unread and Bookmark before Unbookmark,
             // so the later item has something to undo.
             const std::vector<std::pair<const char*, std::function<bool(Walk&, const std::string&)>>> items = {
                 {"Redownload", [](Walk& w, const std::string& id) { return w.storedContentHolds(id, "Beide neu geladen"); }},
                 {"Mark Read", [](Walk& w, const std::string& id) { return w.storedArticle(id).value().read; }},
                 {"Bookmark", [](Walk& w, const std::string& id) { return w.storedArticle(id).value().bookmarked; }},
                 {"Mark Unread", [](Walk& w, const std::string& id) { return !w.storedArticle(id).value().read; }},
                 {"Unbookmark", [](Walk& w, const std::string& id) { return !w.storedArticle(id).value().bookmarked; }},
             };
             for (const auto& [item, done] : items) {
                 feedWithArticles(w);
                 // Read again for each item, after the list is shown anew, so the ids belong to
                 // the rows that are about to be selected.
                 const auto rows = w.listRows();
                 const std::vector<std::string> ids{rows.at(0).identifier, rows.at(1).identifier};
                 if (std::string(item) == "Redownload")
                     for (const auto& id : ids) w.rewriteOnService(id, "Beide neu geladen");
                 onMain([&] {
                     auto* selection = w.table()->selectionModel();
                     // Replaces the selection with the first row; the next line adds the second.
                     // The menu is then opened on row 0, which is part of the selection, and both
                     // ids are checked to show that it acted on the pair.
                     selection->select(w.table()->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
                     selection->select(w.table()->model()->index(1, 0), QItemSelectionModel::Select);
                 });
                 w.listMenu(0, item);
                 for (const auto& id : ids) {
                     ASSERT_TRUE(w.eventually([&] { return done(w, id); })) << item << ": " << id;
                     EXPECT_EQ(articleAgrees(w, id), "") << item;
                 }
             }
         }},

        // --- Toolbar and reader ---
        {"Toolbar › Mark All as Read", [](Walk& w) { marksFeedRead(w, [&] { w.toolbar("main.markRead"); }); }},
        {"Toolbar › Read", readerToggles("main.read", &Walk::StoredArticle::read)},
        {"Toolbar › Bookmark", readerToggles("main.bookmark", &Walk::StoredArticle::bookmarked)},
        {"Toolbar › Open in Browser",
         [](Walk& w) {
             showFirstUnread(w);
             // The expected link comes from the stored article, so the toolbar is checked against
             // the data and not against what the reader displays.
             const auto url = w.storedArticle(w.shownIdentifier()).value().url;
             EXPECT_EQ(linkOpenedBy(w, [&] { w.toolbar("main.browser"); }), url);
         }},
        {"Toolbar › Toggle Sidebar (twice)",
         [](Walk& w) {
             w.toolbar("toggleSidebar");
             ASSERT_TRUE(w.eventually([&] { return !sidebarShown(w); }));
             // The second press also puts the sidebar back for the rows that follow, which select
             // and open menus in it.
             w.toolbar("toggleSidebar");
             ASSERT_TRUE(w.eventually([&] { return sidebarShown(w); }));
         }},
        {"Toolbar › Share › Copy",
         [](Walk& w) {
             showFirstUnread(w);
             const auto title = w.storedArticle(w.shownIdentifier()).value().title;
             clearClipboard();
             w.toolbar("main.share");
             w.choose("");
             // This item copies the article's title, whereas the share items of the two menus
             // above copy a URL.
             ASSERT_TRUE(w.eventually([&] { return clipboard() == title; })) << clipboard();
         }},
        {"Toolbar › Sort By › All - Oldest First, All - Latest First",
         [](Walk& w) {
             w.selectSidebar("Bread Diaries");
             // The last order tried stays set, so the rows after this one run with "All - Latest
             // First".
             for (const char* order : {"All - Oldest First", "All - Latest First"}) {
                 auto* action = onMain([&] {
                     auto* toolbar = w.controller->toolbarDelegate();
                     // The menu is not opened here, so its refresh is called by hand before the
                     // item is looked up.
                     toolbar->menuNeedsUpdate(toolbar->sortingMenu());
                     return actionIn(toolbar->sortingMenu()->actions(), order);
                 });
                 // The null test comes first, so isEnabled is not called on an item that was not
                 // found.
                 ASSERT_TRUE(action && onMain([&] { return action->isEnabled(); })) << order;
                 w.trigger(action);
                 const bool oldest = QString(order).endsWith("Oldest First");
                 // Read straight after the trigger without a wait, so the setting has to change
                 // within the action itself: 3 for oldest first, 2 for latest first.
                 EXPECT_EQ(onMain([] { return rawValue(Keys::feedSorting().value()); }), oldest ? 3 : 2);
                 listIsOrdered(w, oldest);
             }
         }},
        {"Toolbar › Search (a result clicked; typed again, then Escape)",
         [](Walk& w) {
             auto* field = onMain([&] { return w.controller->toolbarDelegate()->searchField(); });
             ASSERT_TRUE(field);
             w.typeInto(field, "allocator");
             const auto found = searchResultArticles(w);
             ASSERT_FALSE(found.empty()) << "no article found";
             // indexOf gives -1 when the word is missing. Case is ignored, so a title with
             // "Allocator" counts as a match.
             for (const auto& [id, title] : found) EXPECT_NE(QString::fromStdString(title).indexOf("allocator", 0, Qt::CaseInsensitive), -1) << title;
             clickSearchResult(found.front().first);
             const auto clicked = w.storedArticle(found.front().first);
             ASSERT_TRUE(clicked);
             // Both the article and its feed must match, as a clicked result has to bring up the
             // feed the article belongs to along with the article.
             ASSERT_TRUE(w.eventually([&] { return w.shownIdentifier() == clicked->identifier && w.shownFeedID() == clicked->feedID; }))
                 << "shown: " << w.shownIdentifier() << " instead of " << clicked->title;
             EXPECT_TRUE(onMain([&] { return !w.controller->isSearchPopoverShown(); })) << "the popover stays";
             w.typeInto(field, "Harbor");
             // The popover must be seen open before Escape is sent. It was closed after the click
             // above, so without this wait the last check could pass before the popover had
             // opened.
             ASSERT_TRUE(w.eventually([&] { return onMain([&] { return w.controller->isSearchPopoverShown(); }); }));
             onMain([&] { QTest::keyClick(field, Qt::Key_Escape); });
             ASSERT_TRUE(w.eventually([&] { return onMain([&] { return !w.controller->isSearchPopoverShown(); }); }));
         }},
        {"Toolbar › Headings (an article with eight, downloaded again before)",
         [](Walk& w) {
             w.selectSidebar("The Quiet Compiler");
             // Finds the article by the start of its title, so the row does not depend on the sort
             // order. An ASSERT can't stand in a function that returns a value, hence the -1 that
             // is checked right after.
             const int row = onMain([&] {
                 for (int r = 0; r < w.table()->model()->rowCount(); ++r)
                     if (auto found = w.listController()->articleForRow(r); found && found->first->title() &&
                         found->first->title()->starts_with("A tour of the reader"))
                         return r;
                 return -1;
             });
             ASSERT_GE(row, 0);
             w.selectArticle(row);
             w.toolbar("main.headings");
             ASSERT_TRUE(w.eventually([&] { return onMain([&] { return w.readerController()->headingsPopover()->isShown(); }); }));
             // Content of another type gives -1, which fails the comparison with 8 and avoids a
             // null pointer.
             EXPECT_EQ(onMain([&] {
                 auto* list = qobject_cast<HeadingsListView*>(w.readerController()->headingsPopover()->content());
                 return list ? list->list()->model()->rowCount() : -1;
             }), 8);
             onMain([&] { w.readerController()->headingsPopover()->performClose(); });
         }},
        {"Toolbar › Appearance",
         [](Walk& w) {
             showFirstUnread(w);
             w.toolbar("main.appearance");
             auto* popover = onMain([&] { return w.readerController()->appearancePopover(); });
             ASSERT_TRUE(w.eventually([&] { return onMain([&] { return popover->isShown(); }); }));
             // Another line height picked: the setting holds it.
             const double chosen = onMain([&] {
                 auto* view = qobject_cast<AppearanceView*>(popover->content());
                 if (!view) return 0.0;
                 auto* picker = view->lineHeightPicker();
                 // Steps to the next entry and wraps at the end: with five entries, index 4 leads
                 // to (4 + 1) % 5 = 0. With two or more entries this differs from the current one.
                 const int next = (picker->currentIndex() + 1) % picker->count();
                 picker->setCurrentIndex(next);
                 // QComboBox emits activated when a user picks an entry, not on setCurrentIndex,
                 // so the signal is sent by hand to stand for the pick.
                 emit picker->activated(next);
                 return picker->itemData(next).toDouble();
             });
             ASSERT_GT(chosen, 0.0) << "no appearance view";
             EXPECT_TRUE(w.eventually([&] { return onMain([] { return Keys::lineSpacing().value(); }) == chosen; }));
             onMain([&] { popover->performClose(); });
         }},

        // --- Ending the application (each ends its process: the walk goes on in a fresh one) ---
        {"File › Quit Mornex right after a rename and a smart-folder edit, behind a long write, with a window that refuses to close",
         [](Walk& w) {
             // A window that says no to every close (a program's own that waits on its user): the
             // quit goes on without it.
             onMain([] {
                 // Has no parent and is not deleted here: it must still be open when the quit
                 // begins, and it goes with the process.
                 auto* stubborn = new RefusesToClose;
                 stubborn->setWindowTitle("Entwurf — bleibt offen");
                 stubborn->show();
             });
             // An intake write that holds the store's writer past the stop's budget.
             auto intake = std::make_shared<LongWrite>();
             VIZidivuviv::OperationsManager::shared().add(intake);
             // The long write must be running before the edits below are made. Otherwise their
             // saves could finish first and the quit would have nothing to wait for.
             ASSERT_TRUE(test::waitUntil([&] { return intake->writing.load(); }));
             // By their names now: rows before may have renamed them.
             w.selectSidebar(QString::fromStdString(w.feedTitle(102)));
             renameSelected(w, "Systemwoche — zuletzt 最後");
             const auto edited = onMain([&] { return w.coordinator->smartFolders().at(0)->title().value_or(""); });
             const auto serviceBefore = serviceTitles(w, &test::ServiceState::smartFolders).size();
             w.sidebarMenu(QString::fromStdString(edited), "Edit");
             auto sheet = w.sheet<SmartFolderSheet>();
             ASSERT_TRUE(sheet);
             w.typeInto(sheet->titleField(), "Anleitungen — zuletzt");
             onMain([&] { sheet->doneButton()->click(); });
             // The service took the edit; both saves wait on the store's writer, behind the long write.
             ASSERT_TRUE(test::waitUntil([&] {
                 // An entry without a title reads as an empty string, so it simply does not match.
                 return w.service->withState([](test::ServiceState& s) {
                     return std::ranges::any_of(s.smartFolders, [](const auto& f) { return f.value("title", "") == "Anleitungen — zuletzt"; });
                 });
             }));
             const auto onService = serviceTitles(w, &test::ServiceState::smartFolders);
             EXPECT_EQ(onService.count(edited), 0u) << "the service keeps the old smart folder";
             EXPECT_EQ(onService.size(), serviceBefore);
             // Waits until the rename and the smart-folder edit are both under way, so the quit
             // meets two unfinished saves. "At least" leaves room for other saves at the same
             // moment.
             ASSERT_TRUE(test::waitUntil([&] { return w.store->container().savesUnderWay() >= 2; }));
             // The process ends inside this call, so no check can follow it here. The function
             // below looks at the store afterwards.
             w.quitBy([&] { w.menu("File>Quit Mornex"); }, 2.5);
         },
         [](WalkStore& left) {
             // The name must come back exactly, including the dash and the characters outside
             // Latin script.
             EXPECT_EQ(left.storedLocalName(102), "Systemwoche — zuletzt 最後");
             EXPECT_EQ(left.storedSmartFolderTitles().count("Anleitungen — zuletzt"), 1u);
         }},
        {"SIGTERM right after Edit › Mark All as Read on the Unread list",
         [](Walk& w) {
             w.selectSidebar("Unread");
             // Without an unread article to begin with, the final check for zero would hold even
             // if nothing had been marked.
             ASSERT_GT(w.storeCounts().unread, 0u);
             // As the program installs it at launch.
             onMain([] { shell::quitOnTerminationSignals(); });
             w.quitBy([&] {
                 // The signal follows with no wait for the store, so the marks may still be
                 // unsaved when it arrives. The count of zero afterwards shows that they were
                 // written before the process ended.
                 w.menu("Edit>Mark All as Read");
                 ::kill(::getpid(), SIGTERM);
             });
         },
         [](WalkStore& left) { EXPECT_EQ(left.storeCounts().unread, 0u) << "articles left unread"; }},
    };
}

} // namespace walk_test
