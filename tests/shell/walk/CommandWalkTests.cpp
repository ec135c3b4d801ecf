// The command walk: the application assembled as the program assembles it (every background
// task registered, the store in the test's home, the local sync service with the sample
// account, offscreen), signed in, then every command of the menus, context menus and toolbars
// given once in a state where it is enabled, each sheet it opens completed. After each command:
// the process lives, the main thread was never held for more than 250 ms, and the sidebar's
// counters and the window title equal the store's counts.
//
// A wait the main thread must not make ends the process. The walk therefore runs in a child
// process; when the child dies in a command, the parent notes the command and goes on with a
// fresh child from the next one, so one fault does not hide the others.

#include "tests/shell/walk/CommandWalk.h"
#include "tests/shell/walk/WalkChecks.h"

#include "app/reader/Popovers.h"
#include "app/shell/QuitSignals.h"
#include "app/sheets/opml/OPMLImportView.h"
#include "platform/system/Constants.h"
#include "platform/Plinth/model/MornexModel.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using namespace walk_test;

struct Row {
    const char* command;
    std::function<void(Walk&)> run;  // gives the command, completes its sheet, waits for its effect
    // A row that ends the application: what its store must hold once the process has ended.
    std::function<void(WalkStore&)> afterQuit = nullptr;
};

fs::path home() { return fs::path(test::testHome()); }

std::vector<Row> rows() {
    // A feed's list, nothing selected in it (a right-click leaves the selection alone).
    auto feedWithArticles = [](Walk& w) {
        w.selectSidebar("The Quiet Compiler");
        ASSERT_TRUE(w.eventually([&] { return onMain([&] { return w.table()->model()->rowCount() > 3; }); }));
    };
    auto readerToggles = [](const char* item, bool Walk::StoredArticle::*flag) {
        return [item, flag](Walk& w) { flipsShown(w, flag, [&] { w.toolbar(item); }); };
    };
    // Unread - Oldest First and the others: the setting of the shown kind of list, and the list's order.
    auto sorts = [](const char* list, const char* order) {
        return [list, order](Walk& w) {
            w.selectSidebar(list);
            w.menu(QString("View>Sort By>") + order);
            const bool unread = QString(order).startsWith("Unread"), oldest = QString(order).endsWith("Oldest First");
            // The menu's orders by their raw values: unread latest, unread oldest, all latest, all oldest.
            EXPECT_EQ(onMain([&] { return rawValue((unread ? Keys::unreadFeedSorting() : Keys::feedSorting()).value()); }),
                      (unread ? 0 : 2) + (oldest ? 1 : 0));
            listIsOrdered(w, oldest);
        };
    };
    auto goesTo = [](const char* item, std::int64_t fixed) {
        return [item, fixed](Walk& w) {
            w.selectSidebar("Bread Diaries");
            w.menu(QString("Go>") + item);
            // The Bookmarks list holds bookmarked articles only (its rows follow the list's change).
            ASSERT_TRUE(w.eventually([&] {
                const auto rows = w.listRows();
                return w.shownFixedList() == fixed &&
                       (fixed != 3 || (!rows.empty() && std::ranges::all_of(rows, &Walk::StoredArticle::bookmarked)));
            })) << "the list shown is not " << item;
            EXPECT_EQ(onMain([&] { return w.outline()->currentIndex().data().toString().toStdString(); }), item);
        };
    };
    return {
        // --- Feeds arriving and renamed ---
        {"File › New Feed… (a feed deleted before, with a name and a folder)",
         [](Walk& w) {
             w.offerAgain(108);
             w.deleteThroughSidebar(108);
             w.menu("File>New Feed…");
             auto sheet = w.sheet<NewFeedView>();
             ASSERT_TRUE(sheet);
             w.typeInto(sheet->urlField(), "https://harborgazette.example.com/feed.xml");
             w.typeInto(sheet->customNameField(), "Hafenblatt — Ausgabe Süd");
             onMain([&] {
                 auto* folders = sheet->folderPopup();
                 folders->setCurrentIndex(folders->findText("Science"));
                 sheet->addButton()->click();
             });
             ASSERT_TRUE(test::waitUntil([&] { return w.storedLocalName(108) == "Hafenblatt — Ausgabe Süd"; }));
         }},
        {"Sidebar feed › F2 rename",
         [](Walk& w) {
             w.selectSidebar("Systems Weekly");
             renameSelected(w, "Systemwoche 週刊");
             ASSERT_TRUE(test::waitUntil([&] { return w.storedLocalName(102) == "Systemwoche 週刊"; }));
         }},
        {"Sidebar feed › F2 rename of the shown feed (its rows and the reader's header follow at once)",
         [](Walk& w) {
             const auto old = w.feedTitle(110);
             w.selectSidebar(QString::fromStdString(old));
             w.selectArticle(0);
             ASSERT_TRUE(w.eventually([&] {
                 return w.firstBylineOnHand().find(old) != std::string::npos && w.readerHeader().find(old) != std::string::npos;
             })) << w.firstBylineOnHand() << " / " << w.readerHeader();
             renameSelected(w, "Lange Wege — 長い道");
             ASSERT_TRUE(test::waitUntil([&] { return w.storedLocalName(110) == "Lange Wege — 長い道"; }));
             // Nothing shown again: the row and the header take the name by themselves.
             EXPECT_TRUE(w.holdsWithin(1.0, [&] {
                 return w.firstBylineOnHand().find("Lange Wege — 長い道") != std::string::npos &&
                        w.readerHeader().find("Lange Wege — 長い道") != std::string::npos;
             })) << w.firstBylineOnHand() << " / " << w.readerHeader();
         }},
        {"Link addFeed?feedID= (a feed deleted before)",
         [](Walk& w) {
             w.offerAgain(109);
             w.deleteThroughSidebar(109);
             onMain([&] { QTimer::singleShot(0, [&] { w.app->delegate->handleGetURLEvent("mornex://x-callback-url/addFeed?feedID=109"); }); });
             w.answer("Yes");
             // Its articles come after the add has returned.
             ASSERT_TRUE(test::waitUntil([&] { return w.storedArticles(109) > 0; }));
         }},
        {"Sidebar feed › Delete, then File › New Feed… (its articles come back read as they were)",
         [](Walk& w) {
             const auto before = w.articlesOf(105);
             ASSERT_TRUE(std::ranges::any_of(before, [](const auto& a) { return a.second.read; }));
             ASSERT_TRUE(std::ranges::any_of(before, [](const auto& a) { return !a.second.read; }));
             deleteAndAddBack(w, 105, "https://starcharts.example.com/feed.xml");
             ASSERT_TRUE(w.eventually([&] { return w.articlesOf(105).size() >= before.size(); }));
             std::string changed;
             for (const auto& [id, after] : w.articlesOf(105))
                 if (auto was = before.find(id); was != before.end() && was->second.read != after.read)
                     changed += "\n  " + after.title + (after.read ? " (now read)" : " (now unread)");
             EXPECT_TRUE(changed.empty()) << "read states changed:" << changed;
         }},
        {"File › New Feed… of a feed deleted before: the toolbar's Mark All as Read follows its count",
         [](Walk& w) {
             deleteAndAddBack(w, 104, "https://fieldandlab.example.org/feed.xml");
             ASSERT_GT(w.storeCounts().perFeed[104], 0u);
             // Not selected again: the toolbar follows the list as the add left it.
             marksFeedRead(w, 104, [&] { w.toolbar("main.markRead"); });
         }},
        {"Toolbar › New Feed (an address the service does not know)",
         [](Walk& w) {
             const auto before = w.storedFeeds();
             w.toolbar("main.new");
             auto sheet = w.sheet<NewFeedView>();
             ASSERT_TRUE(sheet);
             w.typeInto(sheet->urlField(), "https://walk.example.org/feed.xml");
             onMain([&] { sheet->addButton()->click(); });
             ASSERT_TRUE(test::waitUntil([&] { return w.storedFeeds() == before + 1; }));
             ASSERT_TRUE(w.eventually([&] { return onMain([&] { return !sheet || !sheet->isVisible(); }); }));
             ASSERT_TRUE(w.sidebarHas("walk.example.org/feed.xml"));
         }},

        // --- File ---
        {"File › New Folder…",
         [](Walk& w) {
             w.menu("File>New Folder…");
             auto sheet = w.sheet<NewFolderView>();
             ASSERT_TRUE(sheet);
             w.typeInto(sheet->titleField(), "Neue Mappe — Wünsche");
             onMain([&] { sheet->didClickDone(); });
             ASSERT_TRUE(w.sidebarHas("Neue Mappe — Wünsche"));
             EXPECT_EQ(w.storedFolderTitles().count("Neue Mappe — Wünsche"), 1u);
         }},
        {"File › New Smart Folder…",
         [](Walk& w) {
             w.menu("File>New Smart Folder…");
             auto sheet = w.sheet<SmartFolderSheet>();
             ASSERT_TRUE(sheet);
             w.typeInto(sheet->titleField(), "Brot und Bücher");
             // The first condition's value field.
             auto* value = onMain([&]() -> QLineEdit* {
                 for (auto* field : sheet->findChildren<QLineEdit*>())
                     if (field != sheet->titleField() && field->isVisible()) return field;
                 return nullptr;
             });
             ASSERT_TRUE(value);
             w.typeInto(value, "Bread");
             ASSERT_TRUE(onMain([&] { return sheet->doneButton()->isEnabled(); }));
             onMain([&] { sheet->doneButton()->click(); });
             ASSERT_TRUE(w.sidebarHas("Brot und Bücher"));
             EXPECT_EQ(w.storedSmartFolderTitles().count("Brot und Bücher"), 1u);
         }},
        {"File › Export OPML…",
         [](Walk& w) {
             w.menu("File>Export OPML…");
             w.chooseFile(home() / "walk-export.opml");
             w.expectMessage("Subscriptions exported.");
             std::ifstream file(home() / "walk-export.opml");
             const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
             EXPECT_NE(text.find("https://quietcompiler.example.org/feed.xml"), std::string::npos) << text;
         }},
        {"File › Export Feed Settings…",
         [](Walk& w) {
             w.menu("File>Export Feed Settings…");
             w.chooseFile(home() / "walk-settings.json");
             w.expectMessage("Feed settings exported.");
             std::ifstream file(home() / "walk-settings.json");
             EXPECT_TRUE(nlohmann::json::parse(file, nullptr, false).contains("104"));
         }},
        {"File › Import Feed Settings…",
         [](Walk& w) {
             // The exported file with one setting changed: the import brings it to the store.
             auto settings = nlohmann::json::parse(std::ifstream(home() / "walk-settings.json"), nullptr, false);
             ASSERT_TRUE(settings.is_object());
             const bool before = w.storedFeedSettings(104).value("autoFullText", false);
             settings["104"]["autoFullText"] = !before;
             std::ofstream(home() / "walk-settings.json") << settings.dump();
             w.menu("File>Import Feed Settings…");
             w.chooseFile(home() / "walk-settings.json");
             w.expectMessage("Feed settings imported.");
             EXPECT_EQ(w.storedFeedSettings(104).value("autoFullText", before), !before);
         }},
        {"File › Import OPML…",
         [](Walk& w) {
             {
                 std::ofstream opml(home() / "walk-import.opml");
                 opml << "<?xml version=\"1.0\"?><opml version=\"2.0\"><head><title>Walk</title></head><body>"
                         "<outline text=\"Zugvögel\" title=\"Zugvögel\"><outline type=\"rss\" text=\"Vogelwarte\" "
                         "xmlUrl=\"https://vogelwarte.example.org/rss\"/></outline></body></opml>";
             }
             w.menu("File>Import OPML…");
             w.chooseFile(home() / "walk-import.opml");
             // The plan's sheet, not an error; it runs the import by itself and is closed with Done.
             auto sheet = w.sheet<OPMLImportView>();
             ASSERT_TRUE(sheet) << w.shownMessage();
             ASSERT_TRUE(w.eventually([&] { return onMain([&] { return sheet->isDone(); }); }));
             onMain([&] {
                 for (const auto& feed : sheet->importData().feeds)
                     EXPECT_EQ(sheet->state(feed).kind(), FeedState::ok) << feed.url << ": " << sheet->progressText();
                 sheet->doneButton()->click();
             });
             ASSERT_TRUE(w.eventually([&] { return onMain([&] { return !sheet || !sheet->isVisible(); }); }));
             const auto feedID = w.storedFeedID("https://vogelwarte.example.org/rss");
             ASSERT_TRUE(feedID);
             EXPECT_EQ(w.storedFolderTitle(*feedID), "Zugvögel");
             EXPECT_TRUE(w.sidebarHas("Zugvögel"));
         }},
        {"File › Preferences…",
         [](Walk& w) {
             auto prefs = w.newWindow([&] { w.menu("File>Preferences…"); });
             ASSERT_TRUE(prefs);
             onMain([&] { prefs->close(); });
         }},
        // Close Window and Quit end the application (the last window closed quits it here), so
        // the walk gives neither; New Window is enabled while the window is hidden.
        {"File › New Window (window hidden)",
         [](Walk& w) {
             onMain([&] { w.window()->hide(); });
             w.menu("File>New Window");
             ASSERT_TRUE(w.eventually([&] { return onMain([&] { return w.window()->isVisible(); }); }));
         }},

        // --- Edit ---
        {"Edit › Find",
         [](Walk& w) {
             onMain([&] { w.outline()->setFocus(); });
             w.menu("Edit>Find");
             ASSERT_TRUE(w.eventually([&] {
                 return onMain([&] { return w.window()->focusWidget() == w.controller->toolbarDelegate()->searchField(); });
             }));
         }},
        {"Edit › Mark as Read/Unread",
         [](Walk& w) { flipsShown(w, &Walk::StoredArticle::read, [&] { w.menu("Edit>Mark as Read/Unread"); }); }},
        {"Edit › Bookmark", [](Walk& w) { flipsShown(w, &Walk::StoredArticle::bookmarked, [&] { w.menu("Edit>Bookmark"); }); }},
        {"Edit › Open in Browser",
         [](Walk& w) {
             showFirstUnread(w);
             const auto url = w.storedArticle(w.shownIdentifier()).value().url;
             EXPECT_EQ(linkOpenedBy(w, [&] { w.menu("Edit>Open in Browser"); }), url);
         }},
        {"Edit › Mark All as Read (a feed, asking first)",
         [](Walk& w) {
             Keys::showMarkReadPrompt().setValue(true);
             marksFeedRead(w, [&] {
                 w.menu("Edit>Mark All as Read");
                 w.answer("Mark All Read");
             });
             Keys::showMarkReadPrompt().reset();
         }},

        // --- View ---
        {"View › Sort By › Unread - Oldest First", sorts("Unread", "Unread - Oldest First")},
        {"View › Sort By › Unread - Latest First", sorts("Unread", "Unread - Latest First")},
        {"View › Sort By › All - Oldest First", sorts("Bread Diaries", "All - Oldest First")},
        {"View › Sort By › All - Latest First", sorts("Bread Diaries", "All - Latest First")},
        {"View › Toggle Sidebar (twice)",
         [](Walk& w) {
             w.menu("View>Toggle Sidebar");
             ASSERT_TRUE(w.eventually([&] { return !sidebarShown(w); }));
             w.menu("View>Toggle Sidebar");
             ASSERT_TRUE(w.eventually([&] { return sidebarShown(w); }));
         }},
        {"View › Refresh", [](Walk& w) { w.menu("View>Refresh"); w.waitForSync(); }},
        {"View › Refresh Feeds", [](Walk& w) { w.menu("View>Refresh Feeds"); w.waitForSync(); }},
        {"View › Refresh All", [](Walk& w) { w.menu("View>Refresh All"); w.waitForSync(); }},
        {"View › Refresh All (folders holding feeds and Smart Folders expanded, one collapsed)",
         [](Walk& w) {
             onMain([&] {
                 for (const char* row : {"Technology", "Science", "Smart Folders"}) w.outline()->expand(w.sidebarRow(row));
                 w.outline()->collapse(w.sidebarRow("Cooking"));
             });
             w.menu("View>Refresh All");
             w.waitForSync();
             w.settle();  // the tree is reloaded a second after the purge
             w.settle();
             ASSERT_TRUE(w.sidebarHas("Science"));
             for (const char* row : {"Technology", "Science", "Smart Folders"}) EXPECT_TRUE(w.expanded(row)) << row << " collapsed";
             EXPECT_FALSE(w.expanded("Cooking"));
         }},

        // --- Go ---
        {"Go › Unread", goesTo("Unread", 1)},
        {"Go › Today", goesTo("Today", 2)},
        {"Go › Bookmarks", goesTo("Bookmarks", 3)},
        {"Go › Next Article",
         [](Walk& w) {
             showFirstUnread(w);
             const auto second = w.listRows().at(1).identifier;
             w.menu("Go>Next Article");
             ASSERT_TRUE(w.eventually([&] { return w.shownIdentifier() == second; })) << "shown: " << w.shownIdentifier();
         }},
        {"Go › Previous Article",
         [](Walk& w) {
             showFirstUnread(w);
             const auto first = w.shownIdentifier();
             w.menu("Go>Next Article");
             ASSERT_TRUE(w.eventually([&] { return w.shownIdentifier() != first; }));
             w.menu("Go>Previous Article");
             ASSERT_TRUE(w.eventually([&] { return w.shownIdentifier() == first; })) << "shown: " << w.shownIdentifier();
         }},

        // --- Article ---
        {"Article › Redownload",
         [](Walk& w) {
             showFirstUnread(w);
             const auto id = w.shownIdentifier();
             w.rewriteOnService(id, "Neu geladen — 再読み込み");
             w.menu("Article>Redownload");
             ASSERT_TRUE(w.eventually([&] { return w.storedContentHolds(id, "Neu geladen — 再読み込み"); }));
         }},
        {"Article › Get Full Text",
         [](Walk& w) {
             showFirstUnread(w);
             w.menu("Article>Get Full Text");
             ASSERT_TRUE(w.eventually([&] {
                 return onMain([&] { return w.app->delegate->validateMenuItem(w.app->delegate->command("removeFullTextArticle:")); });
             }));
         }},
        {"Article › Remove Full Text",
         [](Walk& w) {
             showFirstUnread(w);
             auto enabled = [&](const char* command) {
                 return onMain([&] { return w.app->delegate->validateMenuItem(w.app->delegate->command(command)); });
             };
             if (!enabled("removeFullTextArticle:")) w.menu("Article>Get Full Text");
             ASSERT_TRUE(w.eventually([&] { return enabled("removeFullTextArticle:"); }));
             w.menu("Article>Remove Full Text");
             ASSERT_TRUE(w.eventually([&] { return enabled("getFullTextArticle:"); }));
         }},
        {"Article › Close",
         [](Walk& w) {
             showFirstUnread(w);
             w.menu("Article>Close");
             ASSERT_TRUE(w.eventually([&] {
                 return w.shownIdentifier().empty() && onMain([&] { return !w.readerController()->article() && !w.table()->selectionModel()->hasSelection(); });
             }));
         }},

        // --- Help ---
        {"Help › Mornex Help",
         [](Walk& w) { EXPECT_EQ(linkOpenedBy(w, [&] { w.menu("Help>Mornex Help"); }), w.app->delegate->helpSiteAddress); }},
        {"Help › Show Logs",
         [](Walk& w) {
             const auto link = linkOpenedBy(w, [&] { w.menu("Help>Show Logs"); });
             EXPECT_TRUE(link.starts_with("file://") && link.ends_with("/Mornex.log")) << link;
         }},
        {"Help › Contact Support",
         [](Walk& w) {
             w.menu("Help>Contact Support");
             ASSERT_TRUE(w.eventually([&] { return onMain([&] { return !w.mail->composed.empty(); }); }));
             EXPECT_EQ(onMain([&] { return w.mail->composed.back().recipients; }), std::vector<std::string>{w.app->delegate->supportAddress});
         }},

        // --- Sidebar: feed menu ---
        {"Sidebar feed › Feed Info (switches and folder changed)",
         [](Walk& w) {
             w.sidebarMenu("Bread Diaries", "Feed Info");
             auto info = w.sheet<FeedInfoController>();
             ASSERT_TRUE(info);
             onMain([&] {
                 info->autoFullTextSwitch()->click();
                 info->opensInBrowserSwitch()->click();
                 info->folderPicker()->setCurrentIndex(info->folderPicker()->findText("News"));
             });
             ASSERT_TRUE(w.eventually([&] { return w.storedFolderTitle(107) == "News"; }));
             onMain([&] { QTest::keyClick(info, Qt::Key_Escape); });
         }},
        {"Sidebar feed › Folder › Cooking",
         [](Walk& w) {
             w.sidebarMenu("Star Charts", "Folder>Cooking");
             ASSERT_TRUE(w.eventually([&] { return w.storedFolderTitle(105) == "Cooking"; }));
         }},
        {"Sidebar feed › Folder › None",
         [](Walk& w) {
             w.sidebarMenu("Star Charts", "Folder>None");
             ASSERT_TRUE(w.eventually([&] { return !w.storedFolderTitle(105); }));
         }},
        {"Sidebar feed › Share… › Feed URL",
         [](Walk& w) {
             clearClipboard();
             w.sidebarMenu("Star Charts", "Share…>Feed URL");
             ASSERT_TRUE(test::waitUntil([&] { return clipboard() == "https://starcharts.example.com/feed.xml"; })) << clipboard();
         }},
        {"Sidebar feed › Delete", [](Walk& w) { w.deleteThroughSidebar(110); }},
        {"Sidebar feeds › Delete Feeds (two selected)",
         [](Walk& w) {
             const auto before = w.storedFeeds();
             onMain([&] {
                 auto* selection = w.outline()->selectionModel();
                 selection->select(w.sidebarRow("Small Kitchen"), QItemSelectionModel::ClearAndSelect);
                 selection->select(w.sidebarRow("Open Hardware Notes"), QItemSelectionModel::Select);
             });
             w.sidebarMenu("Small Kitchen", "Delete Feeds");
             w.answer("Delete");
             ASSERT_TRUE(test::waitUntil([&] { return w.storedFeeds() == before - 2; }));
         }},

        // --- Sidebar: folder and smart-folder menus ---
        {"Sidebar folder › Rename",
         [](Walk& w) {
             w.sidebarMenu("Technology", "Rename");
             QPointer<QLineEdit> editor;
             ASSERT_TRUE(test::waitUntil([&] { return (editor = onMain([&] { return QPointer<QLineEdit>(w.outline()->findChild<QLineEdit*>()); })); }));
             w.typeInto(editor, "Technik & Werkzeug");
             onMain([&] { QTest::keyClick(editor, Qt::Key_Return); });
             ASSERT_TRUE(w.sidebarHas("Technik & Werkzeug"));
             ASSERT_TRUE(w.eventually([&] { return w.storedFolderTitles().count("Technik & Werkzeug") == 1; }));
             EXPECT_EQ(w.storedFolderTitles().count("Technology"), 0u);
         }},
        {"Sidebar folder › Delete",
         [](Walk& w) {
             w.sidebarMenu("Cooking", "Delete");
             w.answer("Delete");
             ASSERT_TRUE(w.sidebarLacks("Cooking"));
             ASSERT_TRUE(w.eventually([&] { return w.storedFolderTitles().count("Cooking") == 0; }));
         }},
        {"Sidebar smart folder › Edit",
         [](Walk& w) {
             w.sidebarMenu("Guides", "Edit");
             auto sheet = w.sheet<SmartFolderSheet>();
             ASSERT_TRUE(sheet);
             w.typeInto(sheet->titleField(), "Anleitungen");
             ASSERT_TRUE(onMain([&] { return sheet->doneButton()->isEnabled(); }));
             onMain([&] { sheet->doneButton()->click(); });
             ASSERT_TRUE(w.eventually([&] { return w.storedSmartFolderTitles().count("Anleitungen") == 1; }));
             ASSERT_TRUE(w.sidebarHas("Anleitungen"));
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
             const auto id = w.listRows().at(3).identifier;
             for (int i = 0; i < 2; ++i) {
                 const bool read = w.storedArticle(id).value().read;
                 EXPECT_EQ(onMain([&] { return actionAt(w.rowMenu(3), "Mark Unread") != nullptr; }), read);
                 w.listMenu(3, read ? "Mark Unread" : "Mark Read");
                 ASSERT_TRUE(w.eventually([&] { return w.storedArticle(id).value().read != read; })) << id;
             }
         }},
        {"Article row › Mark Newer Read", [feedWithArticles](Walk& w) { feedWithArticles(w); marksDirectionRead(w, true); }},
        {"Article row › Mark Older Read", [feedWithArticles](Walk& w) { feedWithArticles(w); marksDirectionRead(w, false); }},
        {"Article row › Bookmark, Unbookmark",
         [feedWithArticles](Walk& w) {
             feedWithArticles(w);
             const auto id = w.listRows().at(2).identifier;
             for (int i = 0; i < 2; ++i) {
                 const bool marked = w.storedArticle(id).value().bookmarked;
                 w.listMenu(2, marked ? "Unbookmark" : "Bookmark");
                 // The service answers first.
                 ASSERT_TRUE(w.eventually([&] { return w.storedArticle(id).value().bookmarked != marked; })) << id;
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
                 return w.shownFeedID() == feedID && !rows.empty() &&
                        std::ranges::all_of(rows, [&](const auto& row) { return row.feedID == feedID; });
             })) << "feed " << feedID << " is not shown";
             EXPECT_EQ(onMain([&] { return w.outline()->currentIndex().data().toString().toStdString(); }), w.feedTitle(feedID));
         }},
        {"Article row › Redownload",
         [feedWithArticles](Walk& w) {
             feedWithArticles(w);
             const auto id = w.listRows().at(0).identifier;
             w.rewriteOnService(id, "Zeile neu geladen");
             w.listMenu(0, "Redownload");
             ASSERT_TRUE(w.eventually([&] { return w.storedContentHolds(id, "Zeile neu geladen"); }));
         }},
        {"Article rows › Redownload, Mark Read, Bookmark, Mark Unread, Unbookmark (two selected)",
         [feedWithArticles](Walk& w) {
             const std::vector<std::pair<const char*, std::function<bool(Walk&, const std::string&)>>> items = {
                 {"Redownload", [](Walk& w, const std::string& id) { return w.storedContentHolds(id, "Beide neu geladen"); }},
                 {"Mark Read", [](Walk& w, const std::string& id) { return w.storedArticle(id).value().read; }},
                 {"Bookmark", [](Walk& w, const std::string& id) { return w.storedArticle(id).value().bookmarked; }},
                 {"Mark Unread", [](Walk& w, const std::string& id) { return !w.storedArticle(id).value().read; }},
                 {"Unbookmark", [](Walk& w, const std::string& id) { return !w.storedArticle(id).value().bookmarked; }},
             };
             for (const auto& [item, done] : items) {
                 feedWithArticles(w);
                 const auto rows = w.listRows();
                 const std::vector<std::string> ids{rows.at(0).identifier, rows.at(1).identifier};
                 if (std::string(item) == "Redownload")
                     for (const auto& id : ids) w.rewriteOnService(id, "Beide neu geladen");
                 onMain([&] {
                     auto* selection = w.table()->selectionModel();
                     selection->select(w.table()->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
                     selection->select(w.table()->model()->index(1, 0), QItemSelectionModel::Select);
                 });
                 w.listMenu(0, item);
                 for (const auto& id : ids) ASSERT_TRUE(w.eventually([&] { return done(w, id); })) << item << ": " << id;
             }
         }},

        // --- Toolbar and reader ---
        {"Toolbar › Mark All as Read", [](Walk& w) { marksFeedRead(w, [&] { w.toolbar("main.markRead"); }); }},
        {"Toolbar › Read", readerToggles("main.read", &Walk::StoredArticle::read)},
        {"Toolbar › Bookmark", readerToggles("main.bookmark", &Walk::StoredArticle::bookmarked)},
        {"Toolbar › Open in Browser",
         [](Walk& w) {
             showFirstUnread(w);
             const auto url = w.storedArticle(w.shownIdentifier()).value().url;
             EXPECT_EQ(linkOpenedBy(w, [&] { w.toolbar("main.browser"); }), url);
         }},
        {"Toolbar › Toggle Sidebar (twice)",
         [](Walk& w) {
             w.toolbar("toggleSidebar");
             ASSERT_TRUE(w.eventually([&] { return !sidebarShown(w); }));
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
             ASSERT_TRUE(w.eventually([&] { return clipboard() == title; })) << clipboard();
         }},
        {"Toolbar › Sort By › All - Oldest First, All - Latest First",
         [](Walk& w) {
             w.selectSidebar("Bread Diaries");
             for (const char* order : {"All - Oldest First", "All - Latest First"}) {
                 auto* action = onMain([&] {
                     auto* toolbar = w.controller->toolbarDelegate();
                     toolbar->menuNeedsUpdate(toolbar->sortingMenu());
                     return actionIn(toolbar->sortingMenu()->actions(), order);
                 });
                 ASSERT_TRUE(action && onMain([&] { return action->isEnabled(); })) << order;
                 w.trigger(action);
                 const bool oldest = QString(order).endsWith("Oldest First");
                 EXPECT_EQ(onMain([] { return rawValue(Keys::feedSorting().value()); }), oldest ? 3 : 2);
                 listIsOrdered(w, oldest);
             }
         }},
        {"Toolbar › Search (typed, then Escape)",
         [](Walk& w) {
             auto* field = onMain([&] { return w.controller->toolbarDelegate()->searchField(); });
             ASSERT_TRUE(field);
             w.typeInto(field, "Harbor");
             ASSERT_TRUE(w.eventually([&] { return onMain([&] { return w.controller->isSearchPopoverShown(); }); }));
             onMain([&] { QTest::keyClick(field, Qt::Key_Escape); });
             ASSERT_TRUE(w.eventually([&] { return onMain([&] { return !w.controller->isSearchPopoverShown(); }); }));
         }},
        {"Toolbar › Headings (an article with eight, downloaded again before)",
         [](Walk& w) {
             w.selectSidebar("The Quiet Compiler");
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
                 const int next = (picker->currentIndex() + 1) % picker->count();
                 picker->setCurrentIndex(next);
                 emit picker->activated(next);
                 return picker->itemData(next).toDouble();
             });
             ASSERT_GT(chosen, 0.0) << "no appearance view";
             EXPECT_TRUE(w.eventually([&] { return onMain([] { return Keys::lineSpacing().value(); }) == chosen; }));
             onMain([&] { popover->performClose(); });
         }},

        // --- Ending the application (each ends its process: the walk goes on in a fresh one) ---
        {"File › Quit Mornex right after a rename and a smart-folder edit, behind a long write",
         [](Walk& w) {
             // An intake write that holds the store's writer past the stop's budget.
             auto intake = std::make_shared<LongWrite>();
             VIZidivuviv::OperationsManager::shared().add(intake);
             ASSERT_TRUE(test::waitUntil([&] { return intake->writing.load(); }));
             // By their names now: rows before may have renamed them.
             w.selectSidebar(QString::fromStdString(w.feedTitle(102)));
             renameSelected(w, "Systemwoche — zuletzt 最後");
             w.sidebarMenu(onMain([&] { return QString::fromStdString(w.coordinator->smartFolders().at(0)->title().value_or("")); }), "Edit");
             auto sheet = w.sheet<SmartFolderSheet>();
             ASSERT_TRUE(sheet);
             w.typeInto(sheet->titleField(), "Anleitungen — zuletzt");
             onMain([&] { sheet->doneButton()->click(); });
             // The service took the edit; both saves wait on the store's writer, behind the long write.
             ASSERT_TRUE(test::waitUntil([&] {
                 return w.service->withState([](test::ServiceState& s) {
                     return std::ranges::any_of(s.smartFolders, [](const auto& f) { return f.value("title", "") == "Anleitungen — zuletzt"; });
                 });
             }));
             ASSERT_TRUE(test::waitUntil([&] { return w.store->container().savesUnderWay() >= 2; }));
             w.quitBy([&] { w.menu("File>Quit Mornex"); }, 2.5);
         },
         [](WalkStore& left) {
             EXPECT_EQ(left.storedLocalName(102), "Systemwoche — zuletzt 最後");
             EXPECT_EQ(left.storedSmartFolderTitles().count("Anleitungen — zuletzt"), 1u);
         }},
        {"SIGTERM right after Edit › Mark All as Read on the Unread list",
         [](Walk& w) {
             w.selectSidebar("Unread");
             ASSERT_GT(w.storeCounts().unread, 0u);
             // As the program installs it at launch.
             onMain([] { shell::quitOnTerminationSignals(); });
             w.quitBy([&] {
                 w.menu("Edit>Mark All as Read");
                 ::kill(::getpid(), SIGTERM);
             });
         },
         [](WalkStore& left) { EXPECT_EQ(left.storeCounts().unread, 0u) << "articles left unread"; }},
    };
}

// Runs the rows from `first` on; writes "WALK begin i", "WALK end i" and "WALK fail i: why".
TEST(CommandWalkChild, DISABLED_Rows) {
    ::dup2(1, 2);  // a refused wait's last words reach the parent with the rest
    const char* from = std::getenv("MORNEX_WALK_FROM");
    const std::size_t first = from ? std::strtoul(from, nullptr, 10) : 0;
    Walk walk;
    walk.signIn();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    if (auto mismatch = walk.checkCounts(); !mismatch.empty()) std::printf("WALK fail -1: after sign-in: %s\n", mismatch.c_str());
    MainLatencyProbe probe;
    const auto table = rows();
    // Finding a fault: MORNEX_WALK_TO ends the walk at a row, MORNEX_WALK_LOG prints the log at a mismatch.
    const char* to = std::getenv("MORNEX_WALK_TO");
    const std::size_t last = to ? std::strtoul(to, nullptr, 10) : table.size() - 1;
    for (std::size_t i = first; i <= last && i < table.size(); ++i) {
        std::printf("WALK begin %zu\n", i);
        std::fflush(stdout);
        probe.reset();
        {
            ::testing::ScopedTrace trace(__FILE__, __LINE__, table[i].command);
            table[i].run(walk);
        }
        // A box nobody expected (an error) fails the row; it is closed for the next.
        if (auto message = Walk::shownMessage(); !message.empty()) {
            std::printf("WALK fail %zu: a message came up: %s\n", i, message.c_str());
            onMain([] {
                if (auto* box = shown<QMessageBox>()) box->done(0);
            });
        }
        walk.settle();
        if (auto mismatch = walk.checkCounts(); !mismatch.empty()) {
            std::printf("WALK fail %zu: counts: %s\n", i, mismatch.c_str());
            if (std::getenv("MORNEX_WALK_LOG")) std::printf("%s\n", test::logText().c_str());
        }
        if (auto worst = probe.worst(); worst > std::chrono::milliseconds(250))
            std::printf("WALK fail %zu: the main thread was held for %lld ms\n", i, static_cast<long long>(worst.count()));
        std::printf("WALK end %zu\n", i);
        std::fflush(stdout);
    }
    std::printf("WALK finished\n");
    std::fflush(stdout);
    // The process ends here: what it leaves running is no concern of the walk.
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(CommandWalk, EveryCommandKeepsTheAppAliveResponsiveAndCounted) {
    Plinth::installMornexModel();
    const auto table = rows();
    // MORNEX_WALK_FROM starts the walk at a row here too.
    const char* start = std::getenv("MORNEX_WALK_FROM");
    std::size_t from = start ? std::strtoul(start, nullptr, 10) : 0;
    std::vector<std::string> failures;
    while (from < table.size()) {
        auto child = test::spawnTestChild("CommandWalkChild.DISABLED_Rows", {"MORNEX_WALK_FROM=" + std::to_string(from)});
        ASSERT_GT(child.pid, 0);
        const auto output = test::readUntil(child.output, "\nWALK finished\n");
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ::close(child.output);
        ::close(child.input);
        std::optional<std::size_t> open;
        std::istringstream lines(output);
        std::string line;
        std::string lastWords;
        bool inFailure = false;  // a check's report runs from its "Failure" line to the next row
        while (std::getline(lines, line)) {
            std::size_t n = 0;
            if (line.rfind("WALK ", 0) == 0) inFailure = false;
            if (std::sscanf(line.c_str(), "WALK begin %zu", &n) == 1) open = n;
            else if (std::sscanf(line.c_str(), "WALK end %zu", &n) == 1) open.reset(), from = n + 1;
            else if (line.rfind("WALK fail", 0) == 0) failures.push_back(line);
            else if (line.find(": Failure") != std::string::npos || line.rfind("Fatal error", 0) == 0) inFailure = true;
            if (inFailure && line.find("This plugin") == std::string::npos) lastWords += line + "\n";
        }
        const auto quit = output.find("\nWALK quit ");
        if (open && table[*open].afterQuit && quit != std::string::npos) {
            // The application quit in the row: it ended as a quit ends it, and its store holds what the row did.
            const auto home = output.substr(quit + 11, output.find('\n', quit + 11) - quit - 11);
            const std::string row = "row " + std::to_string(*open) + " (" + table[*open].command + ")";
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.find("WALK stopped: ") == std::string::npos)
                failures.push_back(row + " did not end through the stop (status " + std::to_string(status) + "): " + lastWords);
            {
                ::testing::ScopedTrace trace(__FILE__, __LINE__, row + ", after the application ended");
                WalkStore left;
                left.store = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), fs::path(home) / "data" / "Mornex.sqlite");
                table[*open].afterQuit(left);
            }
            if (!lastWords.empty()) failures.push_back("checks inside the rows failed:\n" + lastWords);
            fs::remove_all(home);
            from = *open + 1;
        } else if (open) {
            failures.push_back("row " + std::to_string(*open) + " (" + table[*open].command + ") ended the process: " + lastWords);
            from = *open + 1;
        } else if (output.find("WALK finished") == std::string::npos) {
            ADD_FAILURE() << "the walk ended before its first command:\n" << output;
            return;
        } else if (!lastWords.empty()) {
            failures.push_back("checks inside the rows failed:\n" + lastWords);
        }
        if (output.find("WALK finished") != std::string::npos) break;
    }
    for (const auto& f : failures) ADD_FAILURE() << f;
}

} // namespace

