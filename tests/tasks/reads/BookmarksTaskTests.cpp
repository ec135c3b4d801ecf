/*
 * Runs the bookmark exchange against a local service and checks what was sent and what the store
 * holds afterwards. Each test fills the local store, the service or both, runs the task once or
 * more, then reads the bookmarked ids back through a fresh background context. The task sends the
 * local bookmarks and applies the answer, fetching articles the store lacks one by one. Other
 * cases replace the service's answer to show which replies change nothing and which change only
 * part.
 */
#include "app/tasks/BookmarksTask.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "tests/tasks/reads/ReadsTestSupport.h"

#include <set>

namespace reads_test {
namespace {

class BookmarksTaskTest : public TasksTest {
protected:
    // The base fixture goes first because the manager used here comes from it. The task gets an
    // empty coordinator pointer, so these runs do without one.
    void SetUp() override {
        TasksTest::SetUp();
        task = std::make_shared<BookmarksTask>(std::weak_ptr<BaseCoordinator>());
        manager->add(task);
    }
    // Stored locally: id -> bookmarked.
    void stored(const std::map<int, bool>& articles) {
        auto ctx = store->backgroundContext();
        ctx->performAndWait([&] {
            for (auto [id, bookmarked] : articles)
                Plinth::Article::from({{"id", id}, {"feedID", 1}, {"title", "A" + std::to_string(id)}, {"bookmarked", bookmarked}}, *ctx);
            ctx->save();
        });
    }
    // On the service: id -> bookmarked.
    void onService(const std::map<int, bool>& articles) {
        service->withState([&](test::ServiceState& s) {
            for (auto [id, bookmarked] : articles)
                s.articles.push_back({{"id", id},
                                      {"feedID", 1},
                                      {"title", "A" + std::to_string(id)},
                                      {"bookmarked", bookmarked},
                                      {"content", json::array({{{"node", "paragraph"}, {"content", "Text"}}})}});
        });
    }
    // Refreshes the context before reading, so the result shows what the task saved and not
    // objects the context already holds.
    std::set<std::string> bookmarkedLocally() {
        auto ctx = store->backgroundContext();
        return ctx->performAndWait([&] {
            ctx->refreshAllObjects();
            auto& articles = Plinth::ArticlesStore::shared();
            std::set<std::string> ids;
            for (const auto& a : articles.objects(articles.bookmarkedIDs(*ctx), *ctx)) ids.insert(*a->identifier());
            return ids;
        });
    }
    bool isStored(const std::string& id) {
        auto ctx = store->backgroundContext();
        return ctx->performAndWait([&] { return Plinth::ArticlesStore::shared().findArticle(id, false, *ctx) != nullptr; });
    }
    // Asks for a run with no delay, moves the clock by nothing so that a run due now can start,
    // and waits for its end. The checks that follow rely on the run being over.
    void runTask() {
        task->tickle(0);
        advance(0);
        finishRun(*task);
    }
    // Reads the latest exchange only. With no request it gives JSON null, which differs from the
    // empty array of a request that listed no bookmarks.
    json sentIDs() {
        auto r = service->requests("POST", "/2025.9/user/bookmarks");
        return r.empty() ? json() : r.back().json()["articleIDs"];
    }

    std::shared_ptr<BookmarksTask> task;
};

// The store sends 5 and 8, its own bookmarks. The service has 7, 8 and 9, so 5 is cleared, 7 is
// set on the stored article, 8 stays, and 9 has to be fetched first.
TEST_F(BookmarksTaskTest, ExchangeClearsThenSetsAndFetchesMissingArticles) {
    stored({{5, true}, {7, false}, {8, true}});
    onService({{5, false}, {7, true}, {8, true}, {9, true}});
    runTask();
    EXPECT_EQ(sentIDs().get<std::set<std::string>>(), (std::set<std::string>{"5", "8"}));
    EXPECT_EQ(bookmarkedLocally(), (std::set<std::string>{"7", "8", "9"}));
    EXPECT_TRUE(isStored("9")) << "fetched through the article request";
    EXPECT_EQ(service->requests("GET", "/2026.2/article/9").size(), 1u);
}

// A bookmark the exchange fetches (gone with its feed here) takes the user's read mark that
// still waits for the service over the service's unread state; one with no mark waiting is
// stored as the service has it.
TEST_F(BookmarksTaskTest, AFetchedBookmarkTakesTheReadMarkThatWaits) {
    // Both ids lie just below the upper limit of a signed 64-bit integer, where a double can no
    // longer tell neighbours apart; a detour through floating point would mix them up.
    constexpr std::int64_t queuedRead = 9223372036854775801, untouched = 9223372036854775802;
    service->withState([&](test::ServiceState& s) {
        for (auto id : {queuedRead, untouched})
            s.articles.push_back({{"id", id}, {"feedID", 9007199254740993}, {"title", "Nur noch als Lesezeichen — 栞"},
                                  {"bookmarked", true}, {"read", false},
                                  {"content", json::array({{{"node", "paragraph"}, {"content", "Text"}}})}});
    });
    auto reads = addReadTask();
    // Queued before the exchange runs, so the mark is already waiting when the article arrives
    // marked unread.
    reads->queueArticlesRead({std::to_string(queuedRead)});
    runTask();
    EXPECT_EQ(bookmarkedLocally(), (std::set<std::string>{std::to_string(queuedRead), std::to_string(untouched)}));
    // Gives no value when the article or its metadata is missing, so an article that was never
    // stored cannot pass for an unread one.
    auto readHere = [&](std::int64_t id) {
        auto ctx = store->backgroundContext();
        return ctx->performAndWait([&]() -> std::optional<bool> {
            auto a = Plinth::ArticlesStore::shared().findArticle(std::to_string(id), false, *ctx);
            if (!a || !a->metadata()) return std::nullopt;
            return a->metadata()->isRead();
        });
    };
    EXPECT_EQ(readHere(queuedRead), true) << "stored unread over the read mark that waits";
    EXPECT_EQ(readHere(untouched), false);
}

TEST_F(BookmarksTaskTest, RepliesThatChangeNothingOrOnlyPartly) {
    struct Case {
        const char* name;
        std::optional<test::ServiceReply> reply;  // none: the service's own answer
        std::set<std::string> bookmarked;
    };
    // Each row starts with 5 bookmarked and 7 not. A 304, an error or a reply without the
    // "deleted" list leaves that as it is. A complete reply changes only the ids it names: in the
    // last row 5 stays bookmarked because "deleted" is empty, and 7 is set although the two ids
    // before it fail.
    const std::vector<Case> cases = {
        {"not modified", test::ServiceReply::empty(304), {"5"}},
        {"service error", test::ServiceReply::error(503, "down"), {"5"}},
        {"a list missing", test::ServiceReply::json({{"bookmarks", {"7"}}}), {"5"}},
        {"named in both lists ends bookmarked", test::ServiceReply::json({{"bookmarks", {"5", "7"}}, {"deleted", {"5"}}}), {"5", "7"}},
        {"an unfetchable or bad id does not stop the others",
         test::ServiceReply::json({{"bookmarks", {"404404", "../x", "7"}}, {"deleted", json::array()}}), {"5", "7"}},
    };
    stored({{5, true}, {7, false}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the reply of the previous row so it cannot answer this one.
        service->clearInjectedReplies();
        service->injectReply("POST", "/2025.9/user/bookmarks", *c.reply);
        runTask();
        EXPECT_EQ(bookmarkedLocally(), c.bookmarked);
        // Back to the start.
        auto ctx = store->backgroundContext();
        // Undoes what the row may have changed, since all rows share one store and the next one
        // expects the same start.
        ctx->performAndWait([&] {
            Plinth::ArticlesStore::shared().mark(Plinth::ArticleFlag::bookmarked, true, std::vector<std::string>{"5"}, *ctx);
            Plinth::ArticlesStore::shared().mark(Plinth::ArticleFlag::bookmarked, false, std::vector<std::string>{"7"}, *ctx);
        });
    }
    // The request log is not cleared between rows, so this looks at the requests of all of them.
    for (const auto& r : service->requests())
        EXPECT_EQ(r.path.find(".."), std::string::npos) << "a bad id never reaches a request path";
}

// An empty list must still go out as an array, while a missing user must stop the request
// altogether.
TEST_F(BookmarksTaskTest, EmptyListIsStillSentAndNobodySignedInSendsNothing) {
    runTask();
    EXPECT_EQ(sentIDs(), json::array());

    // Without this the request of the first run would still be in the log and fail the check
    // below.
    service->clearRequests();
    client->setUserID(std::nullopt);
    runTask();
    EXPECT_TRUE(service->requests("POST", "/2025.9/user/bookmarks").empty());
}

} // namespace
} // namespace reads_test
