// A feed that leaves, in the application as the program assembles it, against the local sync
// service: dropped by the service and found gone by View › Refresh Feeds or Refresh All, deleted
// from the sidebar while the service keeps its bookmarks, or reset with the Reset sheet's
// "Feeds". Whichever way, and after a relaunch, the window's counts and lists and the store
// agree: an article of no stored feed (a bookmark the service keeps, what a fresh sync brings)
// counts and is listed in Unread and Bookmarks like any other, its row names its author with
// nothing left hanging; the feed's rows leave the list shown with the reader's article.

#include "tests/shell/app/AppWindowTestSupport.h"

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
    // The sync (and the bookmark exchange after it) at rest, no run due soon.
    void waitForRest() {
        auto sync = SyncTask::registered();
        auto bookmarks = VIZidivuviv::OperationsManager::shared().task("BookmarksTask");
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.1);
            return !sync->isTaskRunning() && sync->nextWakeup() > sync->now() + std::chrono::minutes(1) &&
                   (!bookmarks || !bookmarks->isTaskRunning()) && onMain([&] { return app->coordinator->lastUpdated().has_value(); });
        }));
        advance(1.5);  // the bookmark exchange a sync wakes
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.1);
            return (!bookmarks || !bookmarks->isTaskRunning()) && !sync->isTaskRunning();
        }));
        settle();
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
    void leaves(Leaves how) {
        addArticles(compiler);
        launch();
        waitForRest();
        expectAgreement("at launch");

        // The leaving feed's list shown, its newest article in the reader.
        showList([&] { return row(SidebarNodeKind::feed, compiler); });
        const auto shown = selectFirstOf(compiler);
        ASSERT_FALSE(shown.empty());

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

} // namespace
