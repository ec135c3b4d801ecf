#pragma once

// The command walk's rows of the menu bar: feeds arriving and renamed, then File, Edit, View,
// Go, Article and Help.

#include "tests/shell/walk/WalkRows.h"

#include "app/sheets/opml/OPMLImportView.h"
#include "platform/system/Constants.h"

#include <fstream>

namespace walk_test {

// Today shown while the day changes: its rows, the title's count and the sidebar's follow the
// new day without a click, tomorrow's article among them; then the clock goes back the same way.
inline void dayChanges(Walk& w) {
    w.menu("Go>Today");
    const std::string tomorrows = std::to_string(Walk::kTomorrowsArticle);
    auto todayAgrees = [&](bool holdsTomorrows, std::string& differs) {
        return w.eventually([&] {
            differs = w.shownFixedList() != 2 ? "the list shown is not Today; " : listHoldsExactly(w, "Today", todayListHolds);
            if (!differs.empty()) return false;
            differs = w.shownListMismatch();
            const auto today = w.storeCounts().today;
            const auto sidebar = onMain([&] { return w.sidebarRow("Today").data(SidebarModel::CounterRole).toULongLong(); });
            if (sidebar != today)
                differs += "the sidebar's Today shows " + std::to_string(sidebar) + ", the store " + std::to_string(today) + "; ";
            const auto rows = w.listRows();
            const bool shown = std::ranges::any_of(rows, [&](const auto& r) { return r.identifier == tomorrows; });
            if (shown != holdsTomorrows) differs += std::string("tomorrow's article is ") + (shown ? "" : "not ") + "in Today; ";
            return differs.empty();
        });
    };
    std::string differs;
    ASSERT_TRUE(todayAgrees(false, differs)) << "before midnight: " << differs;
    const auto now = Plinth::ArticlesStore::shared().now();
    const double shift = Plinth::startOfNextDay(now).secondsSince1970 + 60 - now.secondsSince1970;
    // The look the day's timer (or a wake) takes; the timers themselves stay put, so no sync
    // runs on the moved date (its age rule would read old articles against it).
    auto dayTimerFires = [&] { onMain([&] { w.coordinator->dayMayHaveChanged(); }); };
    w.moveWallClock(shift);
    dayTimerFires();
    EXPECT_TRUE(todayAgrees(true, differs)) << "past midnight: " << differs;
    w.moveWallClock(-shift);
    dayTimerFires();
    EXPECT_TRUE(todayAgrees(false, differs)) << "with the clock back: " << differs;
}

// Mark All as Read on Today: today's articles are read, tomorrow's stays unread.
inline void marksTodayRead(Walk& w) {
    const std::string tomorrows = std::to_string(Walk::kTomorrowsArticle);
    const auto article = w.storedArticle(tomorrows);
    ASSERT_TRUE(article);
    // Unread again first where a row before read it, through its feed's list (all its articles).
    if (article->read) {
        w.selectSidebar(QString::fromStdString(w.feedTitle(article->feedID)));
        int row = -1;
        ASSERT_TRUE(w.eventually([&] {
            const auto rows = w.listRows();
            const auto it = std::ranges::find_if(rows, [&](const auto& r) { return r.identifier == tomorrows; });
            row = it == rows.end() ? -1 : int(it - rows.begin());
            return row >= 0;
        })) << "tomorrow's article is not in its feed's list";
        w.listMenu(row, "Mark Unread");
        ASSERT_TRUE(w.eventually([&] { return !w.storedArticle(tomorrows).value().read; }));
    }
    w.menu("Go>Today");
    ASSERT_TRUE(w.eventually([&] { return w.shownFixedList() == 2; }));
    w.menu("Edit>Mark All as Read");
    std::string unread;
    EXPECT_TRUE(w.eventually([&] {
        unread.clear();
        for (const auto& [id, a] : w.allStoredArticles())
            if (todayListHolds(a) && !a.read) unread += id + " (" + a.title + "); ";
        return unread.empty();
    })) << "today's articles left unread: " << unread;
    EXPECT_FALSE(w.storedArticle(tomorrows).value().read) << "Mark All as Read on Today read tomorrow's article";
}

// The store holds an unread bookmark of today whose feed is not stored (one the service keeps
// of a feed deleted on another device), as the bookmark exchange brings it: Unread and Today
// list it, so a list that leaves such articles out fails their rows.
inline void keepsBookmarkOfNoFeed(Walk& w) {
    constexpr std::int64_t goneFeed = 4611686018427391999, first = 4611686018427391001;
    std::int64_t id = first;
    for (;; ++id) {
        const auto stored = w.storedArticle(std::to_string(id));
        if (!stored) break;
        if (!stored->read && todayListHolds(*stored)) return;  // one is there already
    }
    w.service->withState([&](test::ServiceState& s) {
        auto a = s.articles.front();
        const auto at = static_cast<std::time_t>(Plinth::ArticlesStore::shared().now().secondsSince1970);
        char text[32];
        std::tm utc{};
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&at, &utc));
        a["id"] = id;
        a["feedID"] = goneFeed;
        a["guid"] = "walk-" + std::to_string(id);
        a["title"] = "Nur noch ein Lesezeichen — 残されたブックマーク " + std::to_string(id - first + 1);
        a["url"] = "https://gone.example.net/" + std::to_string(id);
        a["created"] = a["modified"] = text;
        a["read"] = false;
        a["bookmarked"] = true;
        s.articles.push_back(a);
        s.touchArticle(id);
    });
    auto exchange = VIZidivuviv::OperationsManager::shared().task("BookmarksTask");
    ASSERT_TRUE(exchange);
    exchange->tickle(0);
    ASSERT_TRUE(w.eventually([&] {
        const auto stored = w.storedArticle(std::to_string(id));
        return stored && stored->bookmarked && !stored->read && !exchange->isTaskRunning();
    })) << "the bookmark exchange did not store article " << id;
    w.settle();
}

inline std::vector<Row> menuRows() {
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
            // Each order holds the list's articles, all of them.
            const auto feedID = w.shownFeedID();
            EXPECT_EQ(listHoldsExactly(w, list, unread ? std::function(unreadListHolds) : feedListHolds(feedID.value_or(0), false)), "");
        };
    };
    auto goesTo = [](const char* item, std::int64_t fixed, bool (*holds)(const Walk::StoredArticle&)) {
        return [item, fixed, holds](Walk& w) {
            if (fixed != 3) keepsBookmarkOfNoFeed(w);
            w.selectSidebar("Bread Diaries");
            w.menu(QString("Go>") + item);
            // The list holds every article of its kind and no other (its rows follow the list's change).
            std::string differs = "the list shown is not " + std::string(item);
            ASSERT_TRUE(w.eventually([&] { return w.shownFixedList() == fixed && (differs = listHoldsExactly(w, item, holds)).empty(); }))
                << differs;
            if (fixed != 2) {
                EXPECT_FALSE(w.listRows().empty()) << item << " is empty";
            }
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
        {"View › Refresh (an article new on the service comes)",
         [](Walk& w) {
             const std::string id = "9007199254799001";
             addArticleOnService(w, 102, id, "Nachtzug über die Alpen — 夜行列車で");
             w.syncStartedBy([&] { w.menu("View>Refresh"); }, [&] { return w.storedArticle(id).has_value(); });
         }},
        {"View › Refresh Feeds (every feed stored anew, its local name kept)",
         [](Walk& w) {
             const auto before = w.storedFeedRows();
             std::string missing;
             w.syncStartedBy([&] { w.menu("View>Refresh Feeds"); }, [&] { return (missing = feedsStoredAnew(w, before)).empty(); });
             EXPECT_TRUE(missing.empty()) << missing;
         }},
        {"View › Refresh All (an article the service changed unannounced comes as it is now)",
         [](Walk& w) { resyncBringsUnannounced(w, "9007199254741005", "Stille Korrektur — 静かな訂正"); }},
        {"View › Refresh All (folders holding feeds and Smart Folders expanded, one collapsed)",
         [](Walk& w) {
             onMain([&] {
                 for (const char* row : {"Technology", "Science", "Smart Folders"}) w.outline()->expand(w.sidebarRow(row));
                 w.outline()->collapse(w.sidebarRow("Cooking"));
             });
             resyncBringsUnannounced(w, "9007199254741006", "Noch eine stille Korrektur — もう一つ");
             w.settle();  // the tree is reloaded a second after the purge
             w.settle();
             ASSERT_TRUE(w.sidebarHas("Science"));
             for (const char* row : {"Technology", "Science", "Smart Folders"}) EXPECT_TRUE(w.expanded(row)) << row << " collapsed";
             EXPECT_FALSE(w.expanded("Cooking"));
         }},

        // --- Go ---
        {"Go › Unread", goesTo("Unread", 1, unreadListHolds)},
        {"Go › Today", goesTo("Today", 2, todayListHolds)},
        {"Today as midnight passes (the wall clock moved past it, the day's timer due), and back", [](Walk& w) { dayChanges(w); }},
        {"Edit › Mark All as Read on Today (an article dated tomorrow)", [](Walk& w) { marksTodayRead(w); }},
        {"Go › Bookmarks", goesTo("Bookmarks", 3, bookmarksListHolds)},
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
             const auto id = w.shownIdentifier();
             const std::string text = "Der ganze Text, vom Dienst geholt — 全文 " + id;
             w.service->withState([&](test::ServiceState& s) {
                 auto* a = s.article(std::stoll(id));
                 ASSERT_TRUE(a) << id;
                 (*a)["fullText"] = nlohmann::json::array({{{"node", "paragraph"}, {"content", text}}});
             });
             w.menu("Article>Get Full Text");
             ASSERT_TRUE(w.eventually([&] { return w.storedArticle(id).value().fulltext && w.storedContentHolds(id, text, true); }))
                 << id << ": no full text stored";
             ASSERT_TRUE(w.eventually([&] { return w.readerText().find(text) != std::string::npos; })) << "the reader shows:\n"
                                                                                                    << w.readerText();
             EXPECT_TRUE(onMain([&] { return w.app->delegate->validateMenuItem(w.app->delegate->command("removeFullTextArticle:")); }));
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
    };
}

} // namespace walk_test
