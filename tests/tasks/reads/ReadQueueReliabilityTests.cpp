#include "app/tasks/ReadTask.h"
#include "tests/tasks/reads/ReadsTestSupport.h"

#include "tests/support/ChildProcess.h"
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>

namespace reads_test {
namespace {

using Set = ReadTask::IDSet;

class ReadQueueReliabilityTest : public TasksTest {
protected:
    std::shared_ptr<ReadTask> addTask() { return addReadTask(); }
};

constexpr const char* kQueueChildHome = "MORNEX_READS_CHILD_HOME";

// Run only as the child of the crash test: queues marks, reports that they are written,
// then waits to be killed.
TEST_F(ReadQueueReliabilityTest, DISABLED_CrashChild) {
    const char* home = std::getenv(kQueueChildHome);
    if (!home) GTEST_SKIP();
    setenv("MORNEX_HOME", home, 1);
    auto task = addTask();
    task->queueArticlesRead({"11", "12"});
    task->queueArticlesUnread({"13"});
    advance(0.2);
    std::printf("\nqueue written\n");
    std::fflush(stdout);
    std::getchar();  // the parent never writes: blocks until killed
    ADD_FAILURE() << "not killed";
}

TEST_F(ReadQueueReliabilityTest, QueuedMarksSurviveAHardStop) {
    serviceArticles(11, 12);
    serviceArticles(13, 13, true);

    const auto child = test::killChildAt("ReadQueueReliabilityTest.DISABLED_CrashChild",
                                         {std::string(kQueueChildHome) + "=" + test::testHome()}, "queue written\n");
    ASSERT_TRUE(child.sawMarker) << child.output;
    ASSERT_TRUE(child.killed);

    // The next start loads the marks and sends them.
    auto task = addTask();
    EXPECT_EQ(task->articlesToMarkRead(), (Set{"11", "12"}));
    EXPECT_EQ(task->articlesToMarkUnread(), Set{"13"});
    advance(5);
    finishRun(*task);
    EXPECT_TRUE(serviceRead(11));
    EXPECT_TRUE(serviceRead(12));
    EXPECT_FALSE(serviceRead(13));
    EXPECT_EQ(task->pendingMark("11"), std::nullopt);
}

// Random marks on a few hundred articles while some sends fail; once the faults stop and
// the queue has drained, the service holds every article's last local mark.
TEST_F(ReadQueueReliabilityTest, ServiceEndsWithTheLastLocalMarkDespiteFaults) {
    using Fault = std::function<test::ServiceReply()>;
    struct Case {
        const char* name;
        unsigned seed;
        std::vector<Fault> faults;
        int timeouts;  // at most this many time-outs (each costs the client's time-out)
    };
    const Fault unavailable = [] { return test::ServiceReply::error(503, "unavailable"); };
    const Fault serverError = [] { return test::ServiceReply::error(500, "oops"); };
    const Fault dropped = [] { return test::ServiceReply::dropConnection(); };
    const Fault doneThenDropped = [] { return test::ServiceReply::dropAfterWork(); };
    const Fault doneThenTimedOut = [] { return test::ServiceReply::stallAfterWork(); };
    const Fault timedOut = [] { return test::ServiceReply::stall(); };
    const std::vector<Case> cases = {
        {"5xx", 1, {unavailable, serverError}, 0},
        {"dropped connections", 2, {dropped, doneThenDropped}, 0},
        {"time-outs", 3, {timedOut, doneThenTimedOut}, 3},
        {"everything", 4, {unavailable, dropped, doneThenDropped, serverError, timedOut, doneThenTimedOut}, 3},
    };
    constexpr int kArticles = 300;
    serviceArticles(1, kArticles);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(ReadTask::rootFolder());
        manager = std::make_shared<VIZidivuviv::OperationsManager>(clock);
        VIZidivuviv::OperationsManager::setShared(manager);
        service->withState([](test::ServiceState& s) {
            for (auto& a : s.articles) a["read"] = false;
        });
        auto task = addTask();
        std::mt19937 random(c.seed);
        std::map<int, bool> last;
        int timeouts = 0;
        for (int round = 0; round < 30; ++round) {
            const int marks = 1 + static_cast<int>(random() % 40);
            for (int m = 0; m < marks; ++m) {
                const int id = 1 + static_cast<int>(random() % kArticles);
                const bool read = random() % 2;
                last[id] = read;
                if (read) task->queueArticlesRead({std::to_string(id)});
                else task->queueArticlesUnread({std::to_string(id)});
            }
            for (const char* direction : {"true", "false"}) {
                if (random() % 2) continue;
                auto fault = c.faults[random() % c.faults.size()]();
                const bool stalls = fault.kind == test::ServiceReply::Kind::stall ||
                                    fault.kind == test::ServiceReply::Kind::stallAfterWork;
                if (stalls && timeouts++ >= c.timeouts) continue;
                service->injectReply("POST", std::string("/2025.7/articles/read/") + direction, fault, 1);
            }
            advance(0.2);
            advance(5);
            finishRun(*task);
            service->releaseStalledReplies();
            service->clearInjectedReplies();
        }
        // Faults over: the queue drains through its own retries.
        for (int attempt = 0; attempt < 20; ++attempt) {
            const bool empty = task->articlesToMarkRead().value_or(Set{}).empty() &&
                               task->articlesToMarkUnread().value_or(Set{}).empty();
            if (empty) break;
            advance(3600);
            finishRun(*task);
        }
        EXPECT_TRUE(task->articlesToMarkRead().value_or(Set{}).empty());
        EXPECT_TRUE(task->articlesToMarkUnread().value_or(Set{}).empty());
        int wrong = 0;
        for (const auto& [id, read] : last)
            if (serviceRead(id) != read) ++wrong;
        EXPECT_EQ(wrong, 0) << "of " << last.size() << " articles marked";
    }
}

} // namespace
} // namespace reads_test
