#include "tests/tasks/sync/SyncTestSupport.h"

#include "tests/support/ChildProcess.h"

#include <cstdio>

namespace sync_test {
namespace {

const std::string kSyncPath = "/2026.2/sync";

class InterruptedSyncTest : public SyncTest {
protected:
    // Changes on the service that make a change set of `pages` pages (the last one short):
    // new articles, and read states, bookmarks and a custom name changed on old ones.
    void changeService(int pages) {
        static std::int64_t next = kLongID;
        const int touched = 4;
        addArticles(next, 40 * (pages - 1) + 20 - touched);
        next += 1000;
        service->withState([&](test::ServiceState& s) {
            for (std::int64_t id : {kSeedID + 1, kSeedID + 2}) {
                auto& a = *s.article(id);
                a["read"] = !a.value("read", false);
                s.touchArticle(id);
            }
            for (std::int64_t id : {kSeedID + 3, kSeedID + 4}) {
                auto& a = *s.article(id);
                a["bookmarked"] = !a.value("bookmarked", false);
                s.touchArticle(id);
            }
            s.customNames[11] = "Eleven, renamed " + std::to_string(next);
            s.touchFeed(11);
        });
    }

    // The pages asked for since the last clearRequests() (a request tried again counts once).
    std::set<int> pagesRequested() {
        std::set<int> out;
        for (const auto& r : service->requests("POST", kSyncPath)) out.insert(std::stoi(r.queryValue("page").value_or("0")));
        return out;
    }

    static std::set<int> pagesUpTo(int last) {
        std::set<int> out;
        for (int p = 1; p <= last; ++p) out.insert(p);
        return out;
    }

    // The token and token id of every sync request since the last clearRequests().
    std::set<std::pair<std::string, std::string>> tokensSent() {
        std::set<std::pair<std::string, std::string>> out;
        for (const auto& r : service->requests("POST", kSyncPath))
            out.emplace(r.queryValue("token").value_or(""), r.queryValue("tokenID").value_or(""));
        return out;
    }
};

// A run cut short at any page, by any fault, leaves the token it started from: the next run
// asks for the whole change set again and the store ends equal to the service.
TEST_F(InterruptedSyncTest, FaultAtAnyPageLeavesTheTokenTheRunStartedFrom) {
    struct Fault {
        const char* name;
        std::function<test::ServiceReply()> reply;
        bool timesOut = false;
    };
    const std::vector<Fault> faults = {
        {"500", [] { return test::ServiceReply::error(500, "oops"); }},
        {"503", [] { return test::ServiceReply::error(503, "busy"); }},
        {"dropped before the work", [] { return test::ServiceReply::dropConnection(); }},
        {"dropped after the work", [] { return test::ServiceReply::dropAfterWork(); }},
        {"malformed", [] { return test::ServiceReply::raw(200, R"({"changeToken": "x", "articles": [)", "application/json"); }},
        {"time-out", [] { return test::ServiceReply::stall(); }, true},
    };
    seedService(20);
    runSync();
    const auto patient = FeedsManager::sharedPointer();
    const auto quick = makeClient(0.5);
    for (int pages : {3, 5}) {
        for (int page = 1; page <= pages; ++page) {
            for (const auto& fault : faults) {
                SCOPED_TRACE(std::to_string(pages) + " pages, fault at page " + std::to_string(page) + ": " + fault.name);
                changeService(pages);
                const auto before = storedToken();
                const int failed = failures;
                if (fault.timesOut) FeedsManager::replaceShared(quick);
                service->injectReply("POST", kSyncPath, "page", std::to_string(page), fault.reply());
                service->clearRequests();
                runSync();
                service->clearInjectedReplies();
                service->releaseStalledReplies();
                FeedsManager::replaceShared(patient);
                ASSERT_EQ(failures, failed + 1);
                EXPECT_EQ(storedToken(), before);
                EXPECT_TRUE(pagesRequested().count(page));
                EXPECT_EQ(tokensSent(), (std::set<std::pair<std::string, std::string>>{before}));

                service->clearRequests();
                runSync();
                ASSERT_EQ(failures, failed + 1);
                EXPECT_EQ(tokensSent(), (std::set<std::pair<std::string, std::string>>{before}));
                EXPECT_EQ(pagesRequested(), pagesUpTo(pages));
                expectStoreEqualsService();
            }
        }
    }
}

// Read states wait for the last page and are applied from it back to the first: a state of
// page 1 wins over page 2's, and one for an article that only a later page brings still holds.
TEST_F(InterruptedSyncTest, ReadStatesOfEveryPageAreAppliedAfterTheLastPageFirstPageWinning) {
    seedService(20);
    runSync();
    auto page = [](std::int64_t first, int count, const json& reads, const char* tokenID) {
        json articles = json::array();
        for (std::int64_t id = first; id < first + count; ++id)
            articles.push_back({{"id", id}, {"feedID", 11}, {"title", "Paged"}, {"url", ""}, {"author", ""},
                                {"guid", std::to_string(id)}, {"enclosures", json::array()}, {"fulltext", false},
                                {"read", false}, {"bookmarked", false}, {"created", "2026-06-14T08:00:00Z"}});
        return json{{"changeToken", "token"}, {"changeTokenID", tokenID}, {"articles", articles}, {"reads", reads},
                    {"customFeeds", json::array()}, {"pages", 2},
                    {"feeds", {{"new", json::array()}, {"deleted", json::array()}, {"moved", json::array()}}}}
            .dump();
    };
    service->injectReply("POST", kSyncPath, "page", "1",
                         test::ServiceReply::raw(200, page(kLongID, 40, {{seeded(0), false}, {seeded(1), true}}, "dG9rZW4="), "application/json"));
    service->injectReply("POST", kSyncPath, "page", "2",
                         test::ServiceReply::raw(200, page(kLongID + 40, 1, {{seeded(0), true}, {longID(0), true}}, "dG9rZW4="), "application/json"));
    runSync();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(storedToken(), std::make_pair(std::string("token"), std::string("dG9rZW4=")));
    auto stored = storedReadStates();
    EXPECT_FALSE(stored[seeded(0)]);
    EXPECT_TRUE(stored[seeded(1)]);
    EXPECT_TRUE(stored[longID(0)]);
    EXPECT_FALSE(stored[longID(1)]);
}

constexpr const char* kChildStore = "MORNEX_SYNC_CHILD_STORE";
constexpr const char* kChildService = "MORNEX_SYNC_CHILD_SERVICE";
constexpr const char* kChildMoment = "MORNEX_SYNC_CHILD_MOMENT";

// Run only as the child of the kill test: syncs the parent's store from the parent's service
// and stops at page 2 (inside its transaction, or once it is committed) until killed.
TEST_F(InterruptedSyncTest, DISABLED_SyncChild) {
    const char* path = std::getenv(kChildStore);
    if (!path) GTEST_SKIP();
    relaunch(path, std::getenv(kChildService));
    auto stopAtPage2 = [](std::uint64_t page) {
        if (page != 2) return;
        std::printf("\nstoring page 2\n");
        std::fflush(stdout);
        std::getchar();  // the parent never writes: blocks until killed
    };
    if (std::string(std::getenv(kChildMoment)) == "committed")
        task->afterPageStored = stopAtPage2;
    else
        task->whilePageStored = stopAtPage2;
    runSync();
    ADD_FAILURE() << "not killed";
}

// Runs the child at `moment` and kills it with SIGKILL once it is at page 2.
void killChildAtPage2(const std::filesystem::path& store, const std::string& url, const std::string& moment) {
    const auto child = test::killChildAt("InterruptedSyncTest.DISABLED_SyncChild",
                                         {std::string(kChildStore) + "=" + store.string(),
                                          std::string(kChildService) + "=" + url,
                                          std::string(kChildMoment) + "=" + moment},
                                         "storing page 2\n");
    ASSERT_TRUE(child.sawMarker) << child.output;
    ASSERT_TRUE(child.killed);
}

TEST_F(InterruptedSyncTest, KilledWhileStoringPage2TheNextLaunchFetchesTheChangeSetAgain) {
    seedService(20);
    runSync();
    changeService(4);
    const auto before = storedToken();
    const auto path = store->storeFile();
    const auto stored = storedArticles().flags.size();
    // Killed inside page 2's transaction: page 1 stays. Then, from the same token again, just
    // after page 2 committed: pages 1 and 2 stay, page 1 updated in place.
    for (const auto& [moment, pagesKept] : {std::make_pair("storing", 1), std::make_pair("committed", 2)}) {
        SCOPED_TRACE(moment);
        killChildAtPage2(path, service->baseURL(), moment);
        relaunch(path, service->baseURL());
        EXPECT_EQ(storedToken(), before);
        const auto after = storedArticles();
        EXPECT_EQ(after.duplicates, 0u);
        EXPECT_EQ(after.flags.size(), stored + 40u * pagesKept);
    }
    service->clearRequests();
    runSync();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(tokensSent(), (std::set<std::pair<std::string, std::string>>{before}));
    expectStoreEqualsService();
}

} // namespace
} // namespace sync_test
