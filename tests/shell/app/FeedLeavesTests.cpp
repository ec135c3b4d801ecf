// A feed that leaves, in the application as the program assembles it, against the local sync
// service: dropped by the service and found gone by View › Refresh Feeds or Refresh All, deleted
// from the sidebar while the service keeps its bookmarks, or reset with the Reset sheet's
// "Feeds". Whichever way, and after a relaunch, the window's counts and lists and the store
// agree: an article of no stored feed (a bookmark the service keeps, what a fresh sync brings)
// counts and is listed in Unread and Bookmarks like any other, its row names its author with
// nothing left hanging; the feed's rows leave the list shown with the reader's article.

#include "tests/shell/app/AppWindowTestSupport.h"

#include "app/articles/search/SearchResultsView.h"
#include "platform/Plinth/model/TUArticle.h"
#include "app/sidebar/SidebarModel.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/OperationsManager.h"

#include <sqlite3.h>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <set>
#include <sstream>

using namespace app_window_test;

namespace {

constexpr std::int64_t firstLeavingArticle = 9007199254799001;

enum class Leaves { refreshFeeds, refreshAll, sidebarDelete, resetFeeds };

class FeedLeavesTest : public SidebarAppTest {
protected:
    // Eight articles of each feed, here and at the service alike, the newest first; of the
    // leaving feed, three bookmarked (two of them unread, one of those read when it is shown)
    // and three read.
    void addArticles(std::int64_t leaving) {
        const std::int64_t feeds[] = {circuit, compiler, kernel, aurora, nordlicht};
        std::vector<json> articles;
        std::int64_t id = firstLeavingArticle;
        for (int i = 0; i < 8; ++i)
            for (auto feed : feeds) {
                const double created = testNow().secondsSince1970 - 1800.0 * static_cast<double>(id - firstLeavingArticle + 1);
                auto a = article(id, feed, created, feed == leaving && i >= 5, feed == leaving && (i == 0 || i == 3 || i == 6));
                a["title"] = "Meldung " + std::to_string(i) + " — 通知 über Ölförderung und Wärmepumpen";
                a["author"] = "Lena Vogel";
                a["content"] = json::array({{{"node", "paragraph"}, {"content", "Körper"}}});
                articles.push_back(a);
                ++id;
            }
        addArticlesHereAndAtService(articles);
    }
    // The service no longer lists the feed (its articles and bookmarks it keeps).
    void serviceDrops(std::int64_t feedID) {
        service->withState([&](test::ServiceState& s) {
            std::erase_if(s.feeds, [&](const json& f) { return f["id"].get<std::int64_t>() == feedID; });
            for (auto& folder : s.folders) {
                auto& ids = folder["feedIDs"];
                for (auto it = ids.begin(); it != ids.end();) it = it->get<std::int64_t>() == feedID ? ids.erase(it) : it + 1;
            }
        });
    }

    ArticleListTableView* table() { return app->controller->windowView()->findChild<ArticleListTableView*>(); }
    ArticleListVC* list() { return dynamic_cast<ArticleListVC*>(articleList()); }
    QModelIndex fixedRow(const char* title) {
        return model()->match(model()->index(0, 0), Qt::DisplayRole, title, 1, Qt::MatchFixedString).value(0);
    }
    void showList(const std::function<QModelIndex()>& sidebarRow) {
        onMain([&] { click(sidebarRow()); });
        ASSERT_TRUE(test::waitUntil([&] {
            settle();
            return onMain([&] { return list()->hasSnapshot() && !list()->isProcessing() && table()->model()->rowCount() > 0; });
        }));
    }
    // Selects the list's first row of the feed; the reader shows it. Answers its identifier.
    std::string selectFirstOf(std::int64_t feedID) {
        std::string chosen;
        onMain([&] {
            for (int r = 0; r < table()->model()->rowCount(); ++r)
                if (auto found = list()->articleForRow(r); found && found->first->feedID() == feedID) {
                    chosen = found->first->identifier().value_or("");
                    table()->scrollTo(table()->model()->index(r, 0));
                    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, table()->visualRect(table()->model()->index(r, 0)).center());
                    return;
                }
        });
        settle();
        EXPECT_EQ(shownIdentifier(), chosen) << "the reader shows the selected row";
        return chosen;
    }
    std::string shownIdentifier() {
        return onMain([&] {
            auto shown = app->coordinator->shownArticle();
            return shown ? shown->identifier().value_or("") : std::string();
        });
    }
    // The identifiers of the list's rows whose article is of the feed, or gone from the store.
    std::string rowsOf(std::int64_t feedID) {
        return onMain([&] {
            std::string out;
            auto view = store->viewContext();
            for (const auto& id : list()->model()->ids()) {
                auto a = Plinth::Managed::object<Plinth::Article>(id, *view);
                if (!a || a->isDeleted()) out += "(gone) ";
                else if (a->feedID() == feedID) out += a->identifier().value_or("?") + " ";
            }
            return out;
        });
    }
    std::int64_t count(const char* sql) {
        auto ctx = store->temporaryContext("feed-leaves-count", false);
        return ctx->performAndWait([&] {
            sqlite3_stmt* s = nullptr;
            std::int64_t n = -1;
            if (sqlite3_prepare_v2(ctx->connection(), sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
                n = sqlite3_column_int64(s, 0);
            sqlite3_finalize(s);
            return n;
        });
    }
    std::set<std::int64_t> rowIDs(const char* sql) {
        auto ctx = store->temporaryContext("feed-leaves-rows", false);
        return ctx->performAndWait([&] {
            sqlite3_stmt* s = nullptr;
            std::set<std::int64_t> out;
            if (sqlite3_prepare_v2(ctx->connection(), sql, -1, &s, nullptr) == SQLITE_OK)
                while (sqlite3_step(s) == SQLITE_ROW) out.insert(sqlite3_column_int64(s, 0));
            sqlite3_finalize(s);
            return out;
        });
    }
    static constexpr const char* unreadRows = "SELECT Z_PK FROM ArticleUnread WHERE isFiltered = 0";
    static constexpr const char* bookmarkedRows = "SELECT Z_PK FROM ArticleLocalMeta WHERE isBookmarked = 1";
    // The window's counts against the store's rows; empty when they agree.
    std::string disagreement() {
        std::ostringstream out;
        const auto unread = std::int64_t(rowIDs(unreadRows).size());
        const auto bookmarked = std::int64_t(rowIDs(bookmarkedRows).size());
        onMain([&] {
            const auto totalUnread = app->coordinator->totalUnread(), totalBookmarks = app->coordinator->totalBookmarks();
            if (std::int64_t(totalUnread) != unread) out << "the window counts " << totalUnread << " unread, the store has " << unread << " unread rows; ";
            if (std::int64_t(totalBookmarks) != bookmarked)
                out << "the window counts " << totalBookmarks << " bookmarks, the store has " << bookmarked << "; ";
            const auto sidebarUnread = model()->data(fixedRow("Unread"), SidebarModel::CounterRole).toULongLong();
            const auto sidebarBookmarks = model()->data(fixedRow("Bookmarks"), SidebarModel::CounterRole).toULongLong();
            if (sidebarUnread != totalUnread) out << "the sidebar's Unread says " << sidebarUnread << "; ";
            if (sidebarBookmarks != totalBookmarks) out << "the sidebar's Bookmarks says " << sidebarBookmarks << "; ";
        });
        return out.str();
    }
    // The list shown holds exactly these rows of the store; empty when it does.
    std::string listDiffers(const char* name, const std::set<std::int64_t>& stored) {
        const auto shown = onMain([&] {
            std::set<std::int64_t> out;
            for (const auto& id : list()->model()->ids()) out.insert(id.rowID());
            return out;
        });
        if (shown == stored) return {};
        return std::string(name) + " lists " + std::to_string(shown.size()) + " rows, the store has " +
               std::to_string(stored.size()) + "; ";
    }
    // Unread's and Bookmarks' lists against the store; the bylines of rows of no stored feed.
    void expectListsAgree(const char* when) {
        for (auto [name, sql] : {std::pair{"Unread", unreadRows}, std::pair{"Bookmarks", bookmarkedRows}}) {
            onMain([&] { click(fixedRow(name)); });
            std::string differs;
            EXPECT_TRUE(test::waitUntil([&] {
                settle();
                if (!onMain([&] { return list()->hasSnapshot() && !list()->isProcessing(); })) return false;
                return (differs = listDiffers(name, rowIDs(sql))).empty();
            })) << when << ": " << differs;
            const auto orphans = rowIDs("SELECT Z_PK FROM Article WHERE feedID NOT IN (SELECT feedID FROM FeedMO)");
            std::string bylines;
            EXPECT_TRUE(test::waitUntil([&] {
                settle();
                bylines.clear();
                return onMain([&] {
                    bool loaded = true;
                    for (int r = 0; r < list()->model()->rowCount(); ++r) {
                        if (!orphans.count(list()->model()->ids()[std::size_t(r)].rowID())) continue;
                        const auto* row = list()->model()->row(r);
                        if (!row) {
                            loaded = false;
                            continue;
                        }
                        const auto heard = list()->model()->data(list()->model()->index(r), Qt::AccessibleTextRole).toString();
                        if (row->byline() != "Lena Vogel" || heard.contains(QStringLiteral("Vogel \u2014")))
                            bylines += row->byline() + " / " + heard.toStdString() + "; ";
                    }
                    return loaded;
                });
            })) << when << ": rows of " << name << " not read";
            EXPECT_EQ(bylines, "") << when << ": " << name << "'s rows of no stored feed";
        }
    }
    void expectAgreement(const char* when) {
        std::string differs;
        EXPECT_TRUE(test::waitUntil([&] {
            settle();
            return (differs = disagreement()).empty();
        })) << when << ": " << differs;
        expectListsAgree(when);
    }
    // Makes the feed leave as `how` says, and waits until the window has let it go.
    void makeLeave(Leaves how) {
        switch (how) {
        case Leaves::refreshFeeds:
            serviceDrops(compiler);
            onMain([&] { app->delegate->command("refreshFeeds:")->trigger(); });
            break;
        case Leaves::refreshAll:
            serviceDrops(compiler);
            onMain([&] { app->delegate->command("refreshAll:")->trigger(); });
            break;
        case Leaves::sidebarDelete:
            deleteFromSidebar(compiler);
            break;
        case Leaves::resetFeeds: {
            // As the Reset sheet's "Feeds" asks for it.
            auto done = std::make_shared<std::atomic<bool>>(false);
            VIZidivuviv::WorkerPool::shared().post([coordinator = app->coordinator, done] {
                try {
                    coordinator->resetAccount({ResetTypes::feeds}, false);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "the reset failed: " << e.what();
                }
                *done = true;
            });
            ASSERT_TRUE(test::waitUntil([&] {
                advance(0.05);
                return done->load();
            }));
            break;
        }
        }
    }
    // Waits until the bookmarks the service keeps of the feed are stored again, as the
    // bookmark exchange brings them: after the sync that found the feed gone, or after a
    // Delete here at the next sync's exchange (woken at once).
    void waitForKeptBookmarks(Leaves how) {
        auto bookmarks = VIZidivuviv::OperationsManager::shared().task("BookmarksTask");
        ASSERT_TRUE(bookmarks);
        if (how == Leaves::sidebarDelete) {
            waitForRest();
            bookmarks->tickle(0);
        }
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.1);
            return count("SELECT COUNT(*) FROM Article WHERE feedID NOT IN (SELECT feedID FROM FeedMO)") == 3;
        })) << "the service's bookmarks of the feed are not stored";
        waitForRest();
    }
    static constexpr const char* orphanRows = "SELECT Z_PK FROM Article WHERE feedID NOT IN (SELECT feedID FROM FeedMO)";
    // The fixed list shown (Unread 1, Today 2, Bookmarks 3), or 0.
    std::int64_t shownFixedList() {
        return onMain([&] {
            const auto* fixed = std::get_if<std::int64_t>(&list()->representedObject());
            return fixed ? *fixed : std::int64_t(0);
        });
    }
    // The store's rows of a fixed list.
    std::set<std::int64_t> storedRowsOf(std::int64_t fixed) {
        if (fixed == 1) return rowIDs(unreadRows);
        if (fixed == 3) return rowIDs(bookmarkedRows);
        auto ctx = store->temporaryContext("feed-leaves-today", false);
        return ctx->performAndWait([&] {
            std::set<std::int64_t> out;
            for (const auto& id : ctx->fetchObjectIDs(Plinth::ArticlesStore::shared().todayArticlesRequest())) out.insert(id.rowID());
            return out;
        });
    }
    // The list shown when the feed leaves holds, as it is, what its count holds: the bookmarks
    // the service keeps come in as they are stored, with no click on the list.
    void shownListFollows(Leaves how, const char* shown) {
        addArticles(compiler);
        launch();
        waitForRest();
        showList([&] { return fixedRow(shown); });
        const auto fixed = shownFixedList();
        ASSERT_NE(fixed, 0);
        makeLeave(how);
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.05);
            return rowsOf(compiler).empty() && onMain([&] { return !row(SidebarNodeKind::feed, compiler).isValid(); });
        })) << "the feed stays";
        waitForKeptBookmarks(how);
        // Whatever list the window shows now: its rows are the store's, the kept bookmarks
        // among them where the list holds them. Two seconds at most pass meanwhile: the next
        // sync, which reads every list again, is far off.
        const auto now = shownFixedList();
        std::string differs;
        double passed = 0;
        EXPECT_TRUE(test::waitUntil([&] {
            if (passed < 2.0) {
                advance(0.05);
                passed += 0.05;
            }
            test::drainMainQueue();
            return (differs = listDiffers(shown, storedRowsOf(now))).empty();
        })) << "with " << shown << " shown when the feed left: " << differs;
        std::set<std::int64_t> kept;
        for (auto id : rowIDs(orphanRows))
            if (storedRowsOf(now).count(id)) kept.insert(id);
        EXPECT_FALSE(kept.empty()) << "the list shown holds no article of no stored feed";
        std::string off;
        EXPECT_TRUE(test::waitUntil([&] {
            settle();
            return (off = disagreement()).empty();
        })) << off;

        quit(true);
        launch();
        waitForRest();
        expectAgreement("after a relaunch");
    }

    // Types `text` into the window's search field, a new search.
    void typeSearch(const QString& text) {
        onMain([&] {
            auto* field = app->controller->toolbarDelegate()->searchField();
            field->setFocus();
            field->clear();
            QTest::keyClicks(field, text);
        });
    }
    // The article rows the search popover lists.
    std::set<std::string> searchResults() {
        return onMain([&] {
            std::set<std::string> out;
            auto* view = app->controller->windowView()->findChild<SearchResultsView*>();
            for (int r = 0; view && view->isVisible() && r < view->resultsModel()->rowCount(); ++r)
                if (const auto& row = view->resultsModel()->rowAt(r); row.kind == SearchResultsModel::Kind::article)
                    out.insert(row.article->identifier);
            return out;
        });
    }
    std::set<std::string> storedIdentifiers(const std::string& where) {
        auto ctx = store->temporaryContext("feed-leaves-identifiers", false);
        return ctx->performAndWait([&] {
            std::set<std::string> out;
            sqlite3_stmt* s = nullptr;
            const std::string sql = "SELECT identifier FROM Article WHERE " + where;
            if (sqlite3_prepare_v2(ctx->connection(), sql.c_str(), -1, &s, nullptr) == SQLITE_OK)
                while (sqlite3_step(s) == SQLITE_ROW) out.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
            sqlite3_finalize(s);
            return out;
        });
    }
    // Search finds every stored article that has the word, those of no stored feed among them,
    // and names those by their author alone; a click on one opens it in the reader (`opens`).
    void expectSearchFindsTheStore(const char* when, bool opens) {
        const auto expected = storedIdentifiers("title LIKE '%Meldung%'");
        const auto orphans = storedIdentifiers("feedID NOT IN (SELECT feedID FROM FeedMO)");
        ASSERT_EQ(orphans.size(), 3u) << when;
        std::set<std::string> found;
        // The index takes in what was stored a moment ago: searched again until it has. Each
        // search typed drops the one before, so the next waits twice as long: a search slower
        // than the wait is never cut short for good.
        int tries = 0, nextSearch = 0, wait = 20;
        EXPECT_TRUE(test::waitUntil([&] {
            if (tries++ == nextSearch) {
                typeSearch(QStringLiteral("Meldung"));
                nextSearch += wait;
                wait *= 2;
            }
            advance(0.1);
            return (found = searchResults()) == expected;
        })) << when << ": search lists " << found.size() << " articles, the store has " << expected.size() << " with the word, "
            << std::count_if(orphans.begin(), orphans.end(), [&](const auto& id) { return found.count(id) > 0; })
            << " of the 3 of no stored feed found";
        std::string bylines;
        int orphanRow = -1;
        onMain([&] {
            auto* view = app->controller->windowView()->findChild<SearchResultsView*>();
            for (int r = 0; view && r < view->resultsModel()->rowCount(); ++r) {
                const auto& row = view->resultsModel()->rowAt(r);
                if (row.kind != SearchResultsModel::Kind::article || !orphans.count(row.article->identifier)) continue;
                orphanRow = r;
                const auto heard = view->resultsModel()->data(view->resultsModel()->index(r), Qt::AccessibleTextRole).toString();
                if (row.content.byline() != "Lena Vogel" || heard.contains(QStringLiteral("Vogel \u2014")))
                    bylines += row.content.byline() + " / " + heard.toStdString() + "; ";
            }
        });
        EXPECT_EQ(bylines, "") << when << ": result rows of no stored feed";
        ASSERT_GE(orphanRow, 0) << when;
        if (!opens) return;
        const auto opened = onMain([&] {
            auto* view = app->controller->windowView()->findChild<SearchResultsView*>();
            const auto identifier = view->resultsModel()->rowAt(orphanRow).article->identifier;
            view->activateRow(orphanRow);
            return identifier;
        });
        EXPECT_TRUE(test::waitUntil([&] {
            settle();
            return shownIdentifier() == opened;
        })) << when << ": the reader shows " << shownIdentifier() << ", not " << opened;
    }
    void searchAfterLeaving(Leaves how) {
        addArticles(compiler);
        launch();
        waitForRest();
        makeLeave(how);
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.05);
            return onMain([&] { return !row(SidebarNodeKind::feed, compiler).isValid(); });
        })) << "the feed stays";
        waitForKeptBookmarks(how);
        expectSearchFindsTheStore("once it left", true);
        quit(true);
        launch();
        waitForRest();
        expectSearchFindsTheStore("after a relaunch", false);
    }

    void leaves(Leaves how) {
        addArticles(compiler);
        launch();
        waitForRest();
        expectAgreement("at launch");

        // The leaving feed's list shown, its newest article in the reader.
        showList([&] { return row(SidebarNodeKind::feed, compiler); });
        const auto shown = selectFirstOf(compiler);
        ASSERT_FALSE(shown.empty());

        makeLeave(how);
        // The feed's rows and its article in the reader leave; the sidebar keeps its feeds.
        std::string rows;
        const bool left = test::waitUntil([&] {
            advance(0.05);
            return (rows = rowsOf(compiler)).empty() && shownIdentifier() != shown &&
                   onMain([&] { return !row(SidebarNodeKind::feed, compiler).isValid(); });
        });
        EXPECT_TRUE(left) << "the list still shows " << rows << "the reader shows " << shownIdentifier();
        waitForRest();
        expectAgreement("once it left");

        quit(true);
        launch();
        waitForRest();
        expectAgreement("after a relaunch");
        // What the store keeps of no stored feed: the feed's three bookmarks the service keeps, or,
        // once the service holds no feed, every article its fresh sync brings.
        EXPECT_EQ(count("SELECT COUNT(*) FROM Article WHERE feedID NOT IN (SELECT feedID FROM FeedMO)"),
                  how == Leaves::resetFeeds ? 40 : 3);
    }
};

// The bookmark exchange alone (no sync meanwhile) brings a bookmark the service keeps of an
// article not stored, unread, of a feed not stored, and clears another: the counts follow.
TEST_F(FeedLeavesTest, TheBookmarkExchangeIsCountedAtOnce) {
    addArticles(compiler);
    launch();
    waitForRest();
    expectAgreement("at launch");
    constexpr std::int64_t fetched = 9007199254799901;
    service->withState([&](test::ServiceState& s) {
        // Of a feed the user no longer has: no feed's count moves with it.
        auto a = article(fetched, 9007199254741999, testNow().secondsSince1970 - 600, false, true);
        a["title"] = "Nur als Lesezeichen — ブックマーク, nie synchronisiert";
        a["author"] = "Lena Vogel";
        a["created"] = "2026-12-17T09:00:00Z";
        a["content"] = json::array({{{"node", "paragraph"}, {"content", "Körper"}}});
        s.articles.push_back(a);
        s.touchArticle(fetched);
        for (auto& other : s.articles)
            if (other["feedID"].get<std::int64_t>() == compiler && other.value("bookmarked", false) && other["id"] != fetched) {
                other["bookmarked"] = false;
                s.touchArticle(other["id"].get<std::int64_t>());
                break;
            }
    });
    const auto before = onMain([&] { return std::pair{app->coordinator->totalUnread(), app->coordinator->totalBookmarks()}; });
    auto bookmarks = VIZidivuviv::OperationsManager::shared().task("BookmarksTask");
    ASSERT_TRUE(bookmarks);
    bookmarks->tickle(0);
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.1);
        return count("SELECT COUNT(*) FROM Article WHERE identifier = '9007199254799901'") == 1 &&
               !bookmarks->isTaskRunning();
    })) << "the exchange never stored the bookmarked article";
    expectAgreement("after the exchange");
    onMain([&] {
        EXPECT_EQ(app->coordinator->totalUnread(), before.first + 1);
        EXPECT_EQ(app->coordinator->totalBookmarks(), before.second);  // one brought, one cleared
    });
}

TEST_F(FeedLeavesTest, RefreshFeedsAfterTheServiceDroppedAFeed) { leaves(Leaves::refreshFeeds); }
TEST_F(FeedLeavesTest, RefreshAllAfterTheServiceDroppedAFeed) { leaves(Leaves::refreshAll); }
TEST_F(FeedLeavesTest, TheSidebarsDeleteWhileTheServiceKeepsTheFeedsBookmarks) { leaves(Leaves::sidebarDelete); }
TEST_F(FeedLeavesTest, TheResetSheetsFeeds) { leaves(Leaves::resetFeeds); }

TEST_F(FeedLeavesTest, UnreadShownTakesInTheKeptBookmarksOnRefreshAll) { shownListFollows(Leaves::refreshAll, "Unread"); }
TEST_F(FeedLeavesTest, UnreadShownTakesInTheKeptBookmarksOnTheSidebarsDelete) { shownListFollows(Leaves::sidebarDelete, "Unread"); }
TEST_F(FeedLeavesTest, TodayShownTakesInTheKeptBookmarksOnRefreshFeeds) { shownListFollows(Leaves::refreshFeeds, "Today"); }
TEST_F(FeedLeavesTest, TodayShownTakesInTheKeptBookmarksOnTheSidebarsDelete) { shownListFollows(Leaves::sidebarDelete, "Today"); }
TEST_F(FeedLeavesTest, BookmarksShownTakesInTheKeptBookmarksOnRefreshFeeds) { shownListFollows(Leaves::refreshFeeds, "Bookmarks"); }
TEST_F(FeedLeavesTest, BookmarksShownTakesInTheKeptBookmarksOnTheSidebarsDelete) { shownListFollows(Leaves::sidebarDelete, "Bookmarks"); }

TEST_F(FeedLeavesTest, SearchFindsTheKeptBookmarksAfterRefreshAll) { searchAfterLeaving(Leaves::refreshAll); }
TEST_F(FeedLeavesTest, SearchFindsTheKeptBookmarksAfterTheSidebarsDelete) { searchAfterLeaving(Leaves::sidebarDelete); }

} // namespace
