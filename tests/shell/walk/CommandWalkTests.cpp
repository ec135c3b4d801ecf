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
};

fs::path home() { return fs::path(test::testHome()); }

// An article is shown in the reader (a feed's list holds its read articles too).
void showFirstUnread(Walk& w) {
    w.selectSidebar("The Quiet Compiler");
    w.selectArticle(0);
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return w.coordinator->shownArticle() != nullptr; }); }));
}

std::vector<Row> rows() {
    // A feed's list, nothing selected in it (a right-click leaves the selection alone).
    auto feedWithArticles = [](Walk& w) {
        w.selectSidebar("The Quiet Compiler");
        ASSERT_TRUE(w.eventually([&] { return onMain([&] { return w.table()->model()->rowCount() > 3; }); }));
    };
    auto readerToggles = [](const char* item) {
        return [item](Walk& w) {
            showFirstUnread(w);
            w.toolbar(item);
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
             onMain([&] { QTest::keyClick(w.outline(), Qt::Key_F2); });
             auto* editor = onMain([&] { return w.outline()->findChild<QLineEdit*>(); });
             ASSERT_TRUE(editor);
             w.typeInto(editor, "Systemwoche 週刊");
             onMain([&] { QTest::keyClick(editor, Qt::Key_Return); });
             ASSERT_TRUE(test::waitUntil([&] { return w.storedLocalName(102) == "Systemwoche 週刊"; }));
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
         }},
        {"File › Export OPML…",
         [](Walk& w) {
             w.menu("File>Export OPML…");
             w.chooseFile(home() / "walk-export.opml");
             ASSERT_TRUE(test::waitUntil([&] { return fs::exists(home() / "walk-export.opml"); }));
         }},
        {"File › Export Feed Settings…",
         [](Walk& w) {
             w.menu("File>Export Feed Settings…");
             w.chooseFile(home() / "walk-settings.json");
             ASSERT_TRUE(test::waitUntil([&] { return fs::exists(home() / "walk-settings.json"); }));
             w.answerIfAsked("OK");
         }},
        {"File › Import Feed Settings…",
         [](Walk& w) {
             w.menu("File>Import Feed Settings…");
             w.chooseFile(home() / "walk-settings.json");
             w.answerIfAsked("OK");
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
             w.answerIfAsked("OK");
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
        {"Edit › Find", [](Walk& w) { w.menu("Edit>Find"); }},
        {"Edit › Mark as Read/Unread", [](Walk& w) { showFirstUnread(w); w.menu("Edit>Mark as Read/Unread"); }},
        {"Edit › Bookmark", [](Walk& w) { showFirstUnread(w); w.menu("Edit>Bookmark"); }},
        {"Edit › Open in Browser",
         [](Walk& w) {
             showFirstUnread(w);
             const auto before = w.links.opened.size();
             w.menu("Edit>Open in Browser");
             ASSERT_TRUE(test::waitUntil([&] { return w.links.opened.size() > before; }));
         }},
        {"Edit › Mark All as Read (a feed, asking first)",
         [](Walk& w) {
             w.selectSidebar(w.feedWithUnread());
             Keys::showMarkReadPrompt().setValue(true);
             w.menu("Edit>Mark All as Read");
             w.answer("Mark All Read");
             Keys::showMarkReadPrompt().reset();
         }},

        // --- View ---
        {"View › Sort By › Unread - Oldest First", [](Walk& w) { w.selectSidebar("Unread"); w.menu("View>Sort By>Unread - Oldest First"); }},
        {"View › Sort By › Unread - Latest First", [](Walk& w) { w.selectSidebar("Unread"); w.menu("View>Sort By>Unread - Latest First"); }},
        {"View › Sort By › All - Oldest First", [](Walk& w) { w.selectSidebar("Bread Diaries"); w.menu("View>Sort By>All - Oldest First"); }},
        {"View › Sort By › All - Latest First", [](Walk& w) { w.selectSidebar("Bread Diaries"); w.menu("View>Sort By>All - Latest First"); }},
        {"View › Toggle Sidebar (twice)", [](Walk& w) { w.menu("View>Toggle Sidebar"); w.settle(); w.menu("View>Toggle Sidebar"); }},
        {"View › Refresh", [](Walk& w) { w.menu("View>Refresh"); w.waitForSync(); }},
        {"View › Refresh Feeds", [](Walk& w) { w.menu("View>Refresh Feeds"); w.waitForSync(); }},
        {"View › Refresh All", [](Walk& w) { w.menu("View>Refresh All"); w.waitForSync(); }},

        // --- Go ---
        {"Go › Unread", [](Walk& w) { w.menu("Go>Unread"); }},
        {"Go › Today", [](Walk& w) { w.menu("Go>Today"); }},
        {"Go › Bookmarks", [](Walk& w) { w.menu("Go>Bookmarks"); }},
        {"Go › Next Article", [](Walk& w) { showFirstUnread(w); w.menu("Go>Next Article"); }},
        {"Go › Previous Article", [](Walk& w) { showFirstUnread(w); w.menu("Go>Next Article"); w.settle(); w.menu("Go>Previous Article"); }},

        // --- Article ---
        {"Article › Redownload", [](Walk& w) { showFirstUnread(w); w.menu("Article>Redownload"); w.settle(); }},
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
             w.settle();
         }},
        {"Article › Close", [](Walk& w) { showFirstUnread(w); w.menu("Article>Close"); }},

        // --- Help ---
        {"Help › Mornex Help", [](Walk& w) { w.menu("Help>Mornex Help"); }},
        {"Help › Show Logs", [](Walk& w) { w.menu("Help>Show Logs"); }},
        {"Help › Contact Support", [](Walk& w) { w.menu("Help>Contact Support"); }},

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
             w.sidebarMenu("Star Charts", "Share…>Feed URL");
             ASSERT_TRUE(test::waitUntil([&] { return onMain([] { return QGuiApplication::clipboard()->text().contains("starcharts"); }); }));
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
         }},
        {"Sidebar folder › Delete",
         [](Walk& w) {
             w.sidebarMenu("Cooking", "Delete");
             w.answer("Delete");
             ASSERT_TRUE(w.sidebarLacks("Cooking"));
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
         }},

        // --- Article list menus ---
        {"Article row › Mark Read, Mark Unread",
         [feedWithArticles](Walk& w) {
             feedWithArticles(w);
             const bool read = onMain([&] { return actionAt(w.rowMenu(3), "Mark Unread") != nullptr; });
             w.listMenu(3, read ? "Mark Unread" : "Mark Read");
             ASSERT_TRUE(w.eventually([&] { return onMain([&] { return actionAt(w.rowMenu(3), read ? "Mark Read" : "Mark Unread") != nullptr; }); }));
             w.listMenu(3, read ? "Mark Read" : "Mark Unread");
         }},
        {"Article row › Mark Newer Read", [feedWithArticles](Walk& w) { feedWithArticles(w); w.listMenu(1, "Mark Newer Read"); }},
        {"Article row › Mark Older Read", [feedWithArticles](Walk& w) { feedWithArticles(w); w.listMenu(1, "Mark Older Read"); }},
        {"Article row › Bookmark, Unbookmark",
         [feedWithArticles](Walk& w) {
             feedWithArticles(w);
             const bool marked = onMain([&] { return actionAt(w.rowMenu(2), "Unbookmark") != nullptr; });
             w.listMenu(2, marked ? "Unbookmark" : "Bookmark");
             // The service answers first.
             ASSERT_TRUE(w.eventually([&] { return onMain([&] { return actionAt(w.rowMenu(2), marked ? "Bookmark" : "Unbookmark") != nullptr; }); }));
             w.listMenu(2, marked ? "Bookmark" : "Unbookmark");
         }},
        {"Article row › Open in Browser", [feedWithArticles](Walk& w) { feedWithArticles(w); w.listMenu(0, "Open in Browser"); }},
        {"Article row › Share", [feedWithArticles](Walk& w) { feedWithArticles(w); w.listMenu(0, "Share>Article URL..."); }},
        {"Article row › Show Feed", [](Walk& w) { showFirstUnread(w); w.listMenu(0, "Show Feed"); }},
        {"Article row › Redownload", [feedWithArticles](Walk& w) { feedWithArticles(w); w.listMenu(0, "Redownload"); }},
        {"Article rows › Redownload, Mark Read, Bookmark, Mark Unread, Unbookmark (two selected)",
         [feedWithArticles](Walk& w) {
             for (const char* item : {"Redownload", "Mark Read", "Bookmark", "Mark Unread", "Unbookmark"}) {
                 feedWithArticles(w);
                 onMain([&] {
                     auto* selection = w.table()->selectionModel();
                     selection->select(w.table()->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
                     selection->select(w.table()->model()->index(1, 0), QItemSelectionModel::Select);
                 });
                 w.listMenu(0, item);
                 w.settle();
             }
         }},

        // --- Toolbar and reader ---
        {"Toolbar › Mark All as Read",
         [](Walk& w) {
             w.selectSidebar(w.feedWithUnread());
             w.toolbar("main.markRead");
         }},
        {"Toolbar › Read", readerToggles("main.read")},
        {"Toolbar › Bookmark", readerToggles("main.bookmark")},
        {"Toolbar › Open in Browser", readerToggles("main.browser")},
        {"Toolbar › Toggle Sidebar (twice)", [](Walk& w) { w.toolbar("toggleSidebar"); w.settle(); w.toolbar("toggleSidebar"); }},
        {"Toolbar › Share › Copy",
         [](Walk& w) {
             showFirstUnread(w);
             w.toolbar("main.share");
             w.choose("");
             ASSERT_TRUE(w.eventually([] { return onMain([] { return !QGuiApplication::clipboard()->text().isEmpty(); }); }));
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
                 w.settle();
             }
         }},
        {"Toolbar › Search (typed, then Escape)",
         [](Walk& w) {
             auto* field = onMain([&] { return w.controller->toolbarDelegate()->searchField(); });
             ASSERT_TRUE(field);
             w.typeInto(field, "Harbor");
             ASSERT_TRUE(w.eventually([&] { return onMain([&] { return w.controller->isSearchPopoverShown(); }); }));
             onMain([&] { QTest::keyClick(field, Qt::Key_Escape); });
             w.settle();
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
             onMain([&] { w.readerController()->headingsPopover()->performClose(); });
         }},
        {"Toolbar › Appearance",
         [](Walk& w) {
             showFirstUnread(w);
             w.toolbar("main.appearance");
             w.settle();
             onMain([] {
                 if (auto* popup = QApplication::activePopupWidget()) popup->close();
             });
         }},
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
    const auto table = rows();
    std::size_t from = 0;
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
        if (open) {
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

