// The user's read mark wins over what the service still says until it has reached the service,
// in the application as the program assembles it, against the local sync service: an unread
// article is read by a click in Unread; while that mark's request is on its way (the service
// holds it), the app stores the article's unread state from the service again, through a sync
// page, the fresh sync of View › Refresh All, the bookmark exchange after the article's feed
// was deleted on another device, or the article's content fetched again. The article stays
// read in the window and the store; once the mark arrives the service says read too, and a
// relaunch shows the same on all three sides.

#include "tests/shell/app/AppWindowTestSupport.h"

#include "app/tasks/ReadTask.h"
#include "platform/VIZidivuviv/OperationsManager.h"

#include <sqlite3.h>

#include <QTest>

#include <set>
#include <sstream>

using namespace app_window_test;

namespace {

constexpr const char* kMarkRead = "/2025.7/articles/read/true";
// Bookmarked, of the feed another device deletes; of a feed that stays.
constexpr std::int64_t bookmarkedArticle = 9007199254811001, keptArticle = 9007199254811003;

enum class Path { syncPage, freshSync, bookmarkExchange, fetchedAgain };

class QueuedMarksTest : public SidebarAppTest {
protected:
    // Four articles of each feed, here and at the service alike, unread, and the two above.
    void addArticles() {
        std::vector<json> articles;
        std::int64_t id = 9007199254811101;
        for (auto feed : {circuit, compiler, kernel, aurora, nordlicht})
            for (int i = 0; i < 4; ++i, ++id) articles.push_back(titled(article(id, feed, testNow().secondsSince1970 - 900.0 * double(id % 97))));
        articles.push_back(titled(article(bookmarkedArticle, compiler, testNow().secondsSince1970 - 60, false, true)));
        articles.push_back(titled(article(keptArticle, kernel, testNow().secondsSince1970 - 180)));
        addArticlesHereAndAtService(articles);
    }
    static json titled(json a) {
        a["title"] = "Gelesen, bevor der Dienst es weiß — 既読 " + std::to_string(a["id"].get<std::int64_t>());
        a["author"] = "Lena Vogel";
        a["content"] = json::array({{{"node", "paragraph"}, {"content", "Körper über Wärmepumpen"}}});
        return a;
    }

    ArticleListTableView* table() { return app->controller->windowView()->findChild<ArticleListTableView*>(); }
    ArticleListVC* list() { return dynamic_cast<ArticleListVC*>(articleList()); }
    QModelIndex fixedRow(const char* title) {
        return model()->match(model()->index(0, 0), Qt::DisplayRole, title, 1, Qt::MatchFixedString).value(0);
    }
    // Shows Unread and clicks the article's row: the user reads it.
    void readInUnread(std::int64_t id) {
        onMain([&] { click(fixedRow("Unread")); });
        const auto identifier = std::to_string(id);
        int found = -1;
        ASSERT_TRUE(test::waitUntil([&] {
            settle();
            found = onMain([&] {
                if (!list()->hasSnapshot() || list()->isProcessing()) return -1;
                for (int r = 0; r < table()->model()->rowCount(); ++r)
                    if (auto a = list()->articleForRow(r); a && a->first->identifier() == identifier) return r;
                return -1;
            });
            return found >= 0;
        })) << "Unread does not list " << identifier;
        onMain([&] {
            const auto index = table()->model()->index(found, 0);
            table()->scrollTo(index);
            QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, table()->visualRect(index).center());
        });
    }

    std::int64_t count(const std::string& sql) {
        auto ctx = store->temporaryContext("queued-marks-count", false);
        return ctx->performAndWait([&] {
            sqlite3_stmt* s = nullptr;
            std::int64_t n = -1;
            if (sqlite3_prepare_v2(ctx->connection(), sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
                n = sqlite3_column_int64(s, 0);
            sqlite3_finalize(s);
            return n;
        });
    }
    bool stored(std::int64_t id) { return count("SELECT COUNT(*) FROM Article WHERE identifier = '" + std::to_string(id) + "'") == 1; }
    bool storedUnread(std::int64_t id) {
        return count("SELECT COUNT(*) FROM ArticleUnread u JOIN Article a ON a.Z_PK = u.Z_PK WHERE a.identifier = '" +
                     std::to_string(id) + "'") == 1;
    }
    bool serviceRead(std::int64_t id) {
        return service->withState([&](test::ServiceState& s) { return s.article(id) && s.article(id)->value("read", false); });
    }

    // Empty when the window (its title, the sidebar's Unread, the total) counts what the store holds.
    std::string countsDisagree() {
        std::ostringstream out;
        const auto unread = count("SELECT COUNT(*) FROM ArticleUnread WHERE isFiltered = 0");
        onMain([&] {
            const auto total = app->coordinator->totalUnread();
            if (std::int64_t(total) != unread) out << "the window counts " << total << " unread, the store has " << unread << "; ";
            const auto sidebar = model()->data(fixedRow("Unread"), SidebarModel::CounterRole).toLongLong();
            if (sidebar != unread) out << "the sidebar's Unread says " << sidebar << ", the store has " << unread << "; ";
            const auto title = app->controller->windowView()->windowTitle().toStdString();
            // "Unread — 21 unread articles"
            const auto dash = title.rfind("— ");
            const auto said = dash == std::string::npos ? std::string() : title.substr(dash + std::string("— ").size());
            if (!said.starts_with(std::to_string(unread) + " unread"))
                out << "the title says \"" << title << "\", the store has " << unread << " unread; ";
        });
        return out.str();
    }
    // What the window, the store and the service say of the article and the counts; empty when
    // the article is read on every side it is asked of and the window (its title, the sidebar's
    // Unread, the total) counts what the store holds.
    std::string disagreement(std::int64_t id, bool askService) {
        std::ostringstream out;
        if (!stored(id)) out << "the store lacks the article; ";
        else if (storedUnread(id)) out << "the store has it unread; ";
        if (askService && !serviceRead(id)) out << "the service has it unread; ";
        out << countsDisagree();
        onMain([&] {
            const auto shown = app->coordinator->shownArticle();
            if (shown && shown->identifier() == std::to_string(id) && shown->metadata() && !shown->metadata()->isRead())
                out << "the reader shows it unread; ";
        });
        return out.str();
    }
    void expectRead(std::int64_t id, bool askService, const char* when) {
        std::string differs;
        EXPECT_TRUE(test::waitUntil([&] {
            settle();
            return (differs = disagreement(id, askService)).empty();
        })) << when << ": " << differs;
    }

    std::shared_ptr<ReadTask> reads() {
        return std::dynamic_pointer_cast<ReadTask>(VIZidivuviv::OperationsManager::shared().task("Reads"));
    }
    void serviceDeletesFeed(std::int64_t feedID) {
        service->withState([&](test::ServiceState& s) {
            std::erase_if(s.feeds, [&](const json& f) { return f["id"].get<std::int64_t>() == feedID; });
            for (auto& folder : s.folders) {
                auto& ids = folder["feedIDs"];
                for (auto it = ids.begin(); it != ids.end();) it = it->get<std::int64_t>() == feedID ? ids.erase(it) : it + 1;
            }
        });
    }

    void readWhileTheMarkWaits(Path path) {
        const std::int64_t target = path == Path::bookmarkExchange ? bookmarkedArticle : keptArticle;
        const auto identifier = std::to_string(target);
        addArticles();
        launch();
        waitForRest();

        // The mark's request reaches the service and waits there, undone.
        service->injectReply("POST", kMarkRead, test::ServiceReply::hold(), 1);
        readInUnread(target);
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.2);
            return !service->requests("POST", kMarkRead).empty();
        })) << "the read mark never left";
        ASSERT_EQ(reads()->pendingMark(identifier), true);

        // The service's unread state of the article is stored again.
        const auto synced = onMain([&] { return app->coordinator->lastUpdated(); });
        switch (path) {
        case Path::syncPage:
            // Another device retitles it: the next change set carries it, and its read state, unread.
            service->withState([&](test::ServiceState& s) {
                (*s.article(target))["title"] = "Neu betitelt auf dem anderen Gerät — 改題";
                s.touchArticle(target);
            });
            onMain([&] { app->delegate->command("refresh:")->trigger(); });
            ASSERT_TRUE(test::waitUntil([&] {
                advance(0.1);
                return count("SELECT COUNT(*) FROM Article WHERE title LIKE 'Neu betitelt%'") == 1;
            })) << "the sync never stored the retitled article";
            break;
        case Path::freshSync:
            onMain([&] { app->delegate->command("refreshAll:")->trigger(); });
            break;
        case Path::bookmarkExchange:
            serviceDeletesFeed(compiler);
            onMain([&] { app->delegate->command("refreshAll:")->trigger(); });
            break;
        case Path::fetchedAgain: {
            // Its content reloaded, as the list's menu and the reader ask for it.
            auto fetched = std::make_shared<std::atomic<bool>>(false);
            onMain([&] {
                app->coordinator->reloadArticleContent(identifier, [fetched](std::exception_ptr error, std::shared_ptr<Plinth::Article>) {
                    EXPECT_FALSE(error) << "the reload failed";
                    *fetched = true;
                });
            });
            ASSERT_TRUE(test::waitUntil([&] {
                advance(0.05);
                return fetched->load();
            })) << "the article was not fetched again";
            ASSERT_EQ(service->requests("GET", "/2026.2/article/" + identifier).size(), 1u);
            break;
        }
        }
        if (path != Path::fetchedAgain) {
            ASSERT_TRUE(test::waitUntil([&] {
                advance(0.1);
                return onMain([&] { return app->coordinator->lastUpdated(); }) != synced;
            })) << "the command's sync never completed";
            // The article of a feed deleted elsewhere is gone until the bookmark exchange.
            std::string differs;
            EXPECT_TRUE(test::waitUntil([&] {
                settle();
                return (differs = countsDisagree()).empty();
            })) << "once the command's sync completed: " << differs;
        }
        waitForRest();
        ASSERT_TRUE(stored(target)) << "the path did not store the article";
        ASSERT_EQ(count("SELECT COUNT(*) FROM Article WHERE identifier = '" + identifier + "'"), 1);
        ASSERT_FALSE(serviceRead(target)) << "the mark was not held";
        expectRead(target, false, "while the mark waits");

        // The mark arrives: all three sides say read.
        service->releaseStalledReplies();
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.1);
            return serviceRead(target) && !reads()->pendingMark(identifier) && !reads()->isTaskRunning();
        })) << "the mark never reached the service";
        expectRead(target, true, "once the mark arrived");

        quit(true);
        launch();
        waitForRest();
        expectRead(target, true, "after a relaunch");
    }
};

TEST_F(QueuedMarksTest, ASyncPage) { readWhileTheMarkWaits(Path::syncPage); }
TEST_F(QueuedMarksTest, TheFreshSyncOfRefreshAll) { readWhileTheMarkWaits(Path::freshSync); }
TEST_F(QueuedMarksTest, TheBookmarkExchangeAfterTheFeedWasDeletedElsewhere) { readWhileTheMarkWaits(Path::bookmarkExchange); }
TEST_F(QueuedMarksTest, TheArticleFetchedAgain) { readWhileTheMarkWaits(Path::fetchedAgain); }

} // namespace
