// A read mark the store shows survives the process being killed at once: a child marks
// through the coordinator, reports that the call returned, and is killed with SIGKILL a
// chosen time later; a restart against the local sync service then sends exactly those
// marks, once each.

#include "app/tasks/ReadTask.h"
#include "tests/coordinator/CoordinatorTestSupport.h"
#include "tests/tasks/reads/ReadsTestSupport.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

namespace reads_test {
namespace {

using namespace mornex;
using coordinator_test::onMain;

constexpr const char* kChildHome = "MORNEX_MARKS_CHILD_HOME";
constexpr const char* kChildStore = "MORNEX_MARKS_CHILD_STORE";
constexpr const char* kChildCount = "MORNEX_MARKS_CHILD_COUNT";  // "all": mark all read
constexpr int kArticles = 100'000;

class MarkDurabilityTest : public coordinator_test::CoordinatorTest {
protected:
    // A store of kArticles unread articles of feed 1, identifiers "1".."100000".
    static std::filesystem::path makeTemplate() {
        const auto path = std::filesystem::path(test::testHome()) / "marks-template.sqlite";
        auto controller = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), path);
        coordinator_test::addUnreadArticles(*controller->processingContext(), kArticles);
        return path;
    }

    // Ids of the read marks the service was sent, with how often each was sent.
    std::map<std::int64_t, int> sentReadMarks() {
        std::map<std::int64_t, int> sent;
        for (const auto& r : service->requests("POST", "/2025.7/articles/read/true")) {
            const auto body = r.json();
            for (const auto& id : body["articles"]) ++sent[id.get<std::int64_t>()];
        }
        return sent;
    }
};

// Run only as the child of the kill test: marks, reports, waits to be killed.
TEST_F(MarkDurabilityTest, DISABLED_MarkingChild) {
    const char* home = std::getenv(kChildHome);
    if (!home) GTEST_SKIP();
    std::printf("\nstarted\n");
    std::fflush(stdout);
    setenv("MORNEX_HOME", home, 1);
    // Real time, so the read task's own coalesced writes race the kill as in the app.
    VIZidivuviv::Clock::setShared(nullptr);
    VIZidivuviv::OperationsManager::setShared(std::make_shared<VIZidivuviv::OperationsManager>());
    auto childStore = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(),
                                                                      std::filesystem::path(std::getenv(kChildStore)));
    Plinth::PersistenceController::setShared(childStore);
    auto reads = std::make_shared<ReadTask>();
    VIZidivuviv::OperationsManager::shared().add(reads);
    VIZidivuviv::OperationsManager::shared().managedQueue().run([] {});

    const std::string count = std::getenv(kChildCount);
    std::atomic<int> result{-1};
    auto done = [&](bool ok, std::exception_ptr) { result = ok ? 1 : 0; };
    if (count == "all") {
        // As the list's mark all read does: the Unread list's ids, marked by id.
        auto ctx = childStore->backgroundContext();
        auto ids = ctx->performAndWait([&] { return Plinth::ArticlesStore::shared().unreadArticleIDs(std::nullopt, *ctx); });
        onMain([&] { coordinator->userMarkedArticles(std::move(ids), true, done); });
    } else {
        std::vector<std::string> identifiers;
        for (int id = 1; id <= std::stoi(count); ++id) identifiers.push_back(std::to_string(id));
        onMain([&] { coordinator->userMarkedArticles(std::move(identifiers), true, done); });
    }
    ASSERT_TRUE(test::waitUntil([&] { return result >= 0; }, std::chrono::seconds(30)));
    ASSERT_EQ(result, 1);
    std::printf("\nreturned\n");
    std::fflush(stdout);
    std::getchar();  // nothing is ever written: blocks until killed
    ADD_FAILURE() << "not killed";
}

TEST_F(MarkDurabilityTest, MarksSurviveAKillAnyTimeAfterTheCallReturned) {
    const auto storeTemplate = makeTemplate();
    FeedsManager::shared().setUserID(7);
    FeedsManager::shared().setUserUUID(std::string("known-uuid"));
    struct Case {
        std::string count;
        int marks;
    };
    const std::vector<Case> cases = {{"1", 1}, {"1000", 1000}, {"all", kArticles}};
    const int delaysMs[] = {0, 10, 50, 100, 200, 300};
    int run = 0;
    for (const auto& c : cases) {
        // The service knows the articles of the small cases; the whole store's ids it answers
        // as unknown (its look-up is linear), which does not change what is sent.
        service->withState([&](test::ServiceState& s) {
            s.articles.clear();
            if (c.count != "all")
                for (int id = 1; id <= c.marks; ++id) s.articles.push_back(article(id, 1, std::nullopt));
        });
        for (int delay : delaysMs) {
            SCOPED_TRACE(c.count + " marks, killed " + std::to_string(delay) + " ms after the call returned");
            std::filesystem::remove_all(ReadTask::rootFolder());
            const auto storeFile = std::filesystem::path(test::testHome()) / ("marks-" + std::to_string(run++) + ".sqlite");
            std::filesystem::copy_file(storeTemplate, storeFile);

            auto started = test::spawnStartedChild("MarkDurabilityTest.DISABLED_MarkingChild",
                                                   {std::string(kChildHome) + "=" + test::testHome(),
                                                    std::string(kChildStore) + "=" + storeFile.string(),
                                                    std::string(kChildCount) + "=" + c.count});
            ASSERT_TRUE(started.began) << started.notes;
            const std::string seen = readUntil(started.child.output, "returned");
            // Waiting for the chosen kill moment is the point of the test.
            std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(delay));
            std::string ended;
            const bool killed = killTestChild(started.child, &ended);
            ASSERT_NE(seen.find("returned\n"), std::string::npos) << "the child " << ended << " having written: " << seen;
            ASSERT_TRUE(killed) << ended;

            // The restart: the store as the child left it, a new read task.
            auto restarted = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), storeFile);
            Plinth::PersistenceController::setShared(restarted);
            // A clock of its own: timers of the runs before never fire again.
            auto runClock = std::make_shared<VIZidivuviv::ManualClock>();
            VIZidivuviv::Clock::setShared(runClock);
            auto manager = std::make_shared<VIZidivuviv::OperationsManager>(runClock);
            VIZidivuviv::OperationsManager::setShared(manager);
            service->clearRequests();
            auto reads = std::make_shared<ReadTask>();
            manager->add(reads);
            manager->managedQueue().run([] {});
            test::drainMainQueue();
            runClock->advanceSeconds(5);
            ASSERT_TRUE(test::waitUntil([&] { return !reads->isTaskRunning(); }, std::chrono::seconds(60)));
            test::drainMainQueue();

            ReadTask::fileWriter().run([] {});
            const auto sent = sentReadMarks();
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent.size(), static_cast<std::size_t>(c.marks));
            EXPECT_EQ(sent.begin()->first, 1);
            EXPECT_EQ(sent.rbegin()->first, c.marks);
            int repeated = 0;
            for (const auto& [id, times] : sent) repeated += times != 1;
            EXPECT_EQ(repeated, 0);
            EXPECT_TRUE(service->requests("POST", "/2025.7/articles/read/false").empty());
            if (c.count != "all") {
                auto ctx = restarted->backgroundContext();
                EXPECT_TRUE(ctx->performAndWait([&] { return Plinth::ArticlesStore::shared().pendingMarks(*ctx); }).empty())
                    << "confirmed marks are no longer pending";
            }
            manager.reset();
            VIZidivuviv::Clock::setShared(clock);
            VIZidivuviv::OperationsManager::setShared(std::make_shared<VIZidivuviv::OperationsManager>(clock));
            Plinth::PersistenceController::setShared(store);
            reads.reset();
            restarted.reset();
            std::filesystem::remove(storeFile);
        }
    }
}

} // namespace
} // namespace reads_test
