#include "app/tasks/ReadTask.h"
#include "app/tasks/ServiceBackoff.h"
#include "platform/RARezeroridu/HVURLSession.h"
#include "tests/tasks/reads/ReadsTestSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <set>

namespace reads_test {
namespace {

using Set = ReadTask::IDSet;

class ReadTaskTest : public TasksTest {
protected:
    std::shared_ptr<ReadTask> addTask() { return addReadTask(); }
    static std::filesystem::path file(const char* name) { return ReadTask::rootFolder() / name; }
    static Set listIn(const char* name) {
        auto j = json::parse(fileText(file(name)));
        return j.is_array() ? j.get<Set>() : Set{};
    }
    // The coalesced write, then the run it asks for; waits until the run has ended.
    void writeAndRun(ReadTask& task) {
        advance(0.2);
        advance(5);
        finishRun(task);
    }
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> markRequests() {
        std::vector<std::pair<std::string, std::vector<std::int64_t>>> out;
        for (const auto& r : service->requests())
            if (r.path.rfind("/2025.7/articles/read/", 0) == 0)
                out.push_back({r.path.substr(22), r.json()["articles"].get<std::vector<std::int64_t>>()});
        return out;
    }
};

TEST_F(ReadTaskTest, ANewerMarkReplacesItsOppositeAndNaNNeverEnters) {
    struct Case {
        const char* name;
        std::function<void(ReadTask&)> marks;
        Set read, unread;
    };
    const std::vector<Case> cases = {
        {"read then unread", [](ReadTask& t) { t.queueArticlesRead({"1"}); t.queueArticlesUnread({"1"}); }, {}, {"1"}},
        {"twice against a pending opposite",
         [](ReadTask& t) { t.queueArticlesUnread({"2"}); t.queueArticlesRead({"2", "2", "3"}); }, {"2", "3"}, {}},
        {"a repeated mark keeps one entry", [](ReadTask& t) { t.queueArticlesRead({"4"}); t.queueArticlesRead({"4", "4"}); }, {"4"}, {}},
        {"NaN never enters", [](ReadTask& t) { t.queueArticlesRead({"NaN", "5"}); t.queueArticlesUnread({"NaN"}); }, {"5"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = addTask();
        c.marks(*task);
        EXPECT_EQ(task->articlesToMarkRead().value_or(Set{}), c.read);
        EXPECT_EQ(task->articlesToMarkUnread().value_or(Set{}), c.unread);
        advance(0.2);
        EXPECT_EQ(listIn("todo-reads.json"), c.read);
        EXPECT_EQ(listIn("todo-unreads.json"), c.unread);
        std::filesystem::remove_all(ReadTask::rootFolder());
    }
}

TEST_F(ReadTaskTest, FirstMarkIsWrittenPrivatelyAndAStartLoadsItAndAsksForARun) {
    auto task = addTask();
    EXPECT_TRUE(VIZidivuviv::isDistantFuture(task->nextWakeup()));
    task->queueArticlesRead({"42"});
    advance(0.2);
    EXPECT_EQ(fileText(file("todo-reads.json")), "[\"42\"]");
    EXPECT_EQ(fileText(file("todo-unreads.json")), "null");
    struct stat st {};
    ASSERT_EQ(::stat(file("todo-reads.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(ReadTask::rootFolder())) ++entries;
    EXPECT_EQ(entries, 2u);  // nothing left aside

    // A new launch.
    manager = std::make_shared<VIZidivuviv::OperationsManager>(clock);
    VIZidivuviv::OperationsManager::setShared(manager);
    auto again = addTask();
    EXPECT_EQ(again->articlesToMarkRead(), Set{"42"});
    EXPECT_EQ(again->articlesToMarkUnread(), Set{});
    EXPECT_EQ(again->nextWakeup(), clock->date() + std::chrono::seconds(5));
}

TEST_F(ReadTaskTest, LoadingKeepsWhatEachFileHoldsAndMergesMarksQueuedBefore) {
    struct Case {
        const char* name;
        std::optional<std::string> reads, unreads;  // none: no such file
        Set read, unread;
    };
    const std::vector<Case> cases = {
        {"null", "[\"1\"]", "null", {"1"}, {}},
        {"empty list", "[\"1\"]", "[]", {"1"}, {}},
        {"missing unreads file", "[\"1\"]", std::nullopt, {"1"}, {}},
        {"missing reads file", std::nullopt, "[\"2\"]", {}, {"2"}},
        {"NaN in a file", "[\"NaN\", \"1\"]", "[]", {"1"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(ReadTask::rootFolder());
        std::filesystem::create_directories(ReadTask::rootFolder());
        if (c.reads) writeText(file("todo-reads.json"), *c.reads);
        if (c.unreads) writeText(file("todo-unreads.json"), *c.unreads);
        auto task = addTask();
        EXPECT_EQ(task->articlesToMarkRead().value_or(Set{}), c.read);
        EXPECT_EQ(task->articlesToMarkUnread().value_or(Set{}), c.unread);
    }

    // Marks made before the load finished stay, and win over the file's for the same article.
    writeText(file("todo-reads.json"), "[\"1\", \"2\"]");
    writeText(file("todo-unreads.json"), "[\"3\"]");
    auto task = std::make_shared<ReadTask>();
    task->queueArticlesUnread({"2", "9"});
    advance(0.2);
    EXPECT_EQ(listIn("todo-reads.json"), (Set{"1", "2"})) << "not written over before the load";
    task->loadCachedData();
    EXPECT_EQ(task->articlesToMarkRead(), Set{"1"});
    EXPECT_EQ(task->articlesToMarkUnread(), (Set{"2", "3", "9"}));
    advance(0.2);
    EXPECT_EQ(listIn("todo-reads.json"), Set{"1"});
    EXPECT_EQ(listIn("todo-unreads.json"), (Set{"2", "3", "9"}));
}

// Outside damage: every readable identifier loads, the file is kept aside untouched, and
// the next write cannot replace it.
TEST_F(ReadTaskTest, ADamagedQueueFileLoadsItsReadableMarksAndIsKeptAside) {
    struct Case {
        const char* name;
        std::string text;
        Set loaded;
    };
    const std::vector<Case> cases = {
        {"broken text", "[\"2\",", {}},
        {"empty file", "", {}},
        {"one item not text", "[\"2\", 3, \"4\"]", {"2", "4"}},
        {"an object", "{\"2\": true}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager = std::make_shared<VIZidivuviv::OperationsManager>(clock);
        VIZidivuviv::OperationsManager::setShared(manager);
        std::filesystem::remove_all(ReadTask::rootFolder());
        writeText(file("todo-reads.json"), "[\"1\"]");
        writeText(file("todo-unreads.json"), c.text);
        auto task = addTask();
        EXPECT_EQ(task->articlesToMarkRead().value_or(Set{}), Set{"1"});
        EXPECT_EQ(task->articlesToMarkUnread().value_or(Set{}), c.loaded);
        std::vector<std::filesystem::path> aside;
        for (const auto& e : std::filesystem::directory_iterator(ReadTask::rootFolder()))
            if (e.path().filename().string().rfind("todo-unreads.damaged-", 0) == 0) aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(fileText(aside[0]), c.text);
        task->queueArticlesRead({"5"});
        advance(0.2);
        EXPECT_EQ(listIn("todo-unreads.json"), c.loaded);
        EXPECT_EQ(fileText(aside[0]), c.text);
    }
}

TEST_F(ReadTaskTest, FirstLaunchLoadsNothingAndSchedulesNothing) {
    auto task = addTask();
    EXPECT_FALSE(task->articlesToMarkRead());
    EXPECT_FALSE(task->articlesToMarkUnread());
    EXPECT_TRUE(VIZidivuviv::isDistantFuture(task->nextWakeup()));
    EXPECT_FALSE(std::filesystem::exists(ReadTask::rootFolder()));
}

TEST_F(ReadTaskTest, RunSendsUnreadsFirstAndDropsWhatTheServiceAccepted) {
    // Ids as the service's: 16 digits past 2^53 to mark unread, 19 digits to mark read.
    constexpr std::int64_t u = 9007199254740993, r = 9223372036854775806;
    serviceArticles(u, u + 2);
    serviceArticles(r, r);
    serviceArticles(1000000000000000000, 1000000000000000000);
    service->withState([](test::ServiceState& s) {
        for (std::int64_t id : {u, u + 1, u + 2}) (*s.article(id))["read"] = true;
    });
    auto task = addTask();
    task->queueArticlesRead({std::to_string(r), "1000000000000000000"});
    task->queueArticlesUnread({std::to_string(u), std::to_string(u + 1), std::to_string(u + 2)});
    writeAndRun(*task);

    auto sent = markRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, "false");
    EXPECT_EQ(std::set<std::int64_t>(sent[0].second.begin(), sent[0].second.end()), (std::set<std::int64_t>{u, u + 1, u + 2}));
    EXPECT_EQ(sent[1].first, "true");
    for (std::int64_t id : {u, u + 1, u + 2}) EXPECT_FALSE(serviceRead(id));
    for (std::int64_t id : {r, std::int64_t(1000000000000000000)}) EXPECT_TRUE(serviceRead(id));
    EXPECT_EQ(task->articlesToMarkRead(), Set{});
    EXPECT_EQ(task->articlesToMarkUnread(), Set{});
    EXPECT_EQ(fileText(file("todo-reads.json")), "[]");
    EXPECT_FALSE(task->pendingMark(std::to_string(r)));
    EXPECT_TRUE(VIZidivuviv::isDistantFuture(task->nextWakeup()));

    // Nothing queued: no request, no wake-up.
    service->clearRequests();
    task->tickle(0);
    advance(0);
    ASSERT_TRUE(test::waitUntil([&] { return !task->isTaskRunning(); }));
    EXPECT_TRUE(markRequests().empty());
    EXPECT_TRUE(VIZidivuviv::isDistantFuture(task->nextWakeup()));
}

TEST_F(ReadTaskTest, WithoutNetworkNothingIsSentAndTheNextTryIsInAnHour) {
    serviceArticles(1, 1);
    auto task = addTask();
    manager->setReachability(0);
    task->queueArticlesRead({"1"});
    writeAndRun(*task);
    // Not running may also mean not started yet: the run shows by the wake-up it sets.
    EXPECT_TRUE(test::waitUntil([&] { return task->nextWakeup() == clock->date() + std::chrono::seconds(3600); }));
    finishRun(*task);
    EXPECT_TRUE(markRequests().empty());
    EXPECT_EQ(task->articlesToMarkRead(), Set{"1"});
}

TEST_F(ReadTaskTest, NonDecimalIdentifiersAreDroppedAndNeverHoldBackTheRest) {
    serviceArticles(123, 123);
    auto task = addTask();
    // One past the largest 64-bit id is no id either, nor is 0: the service's ids start at 1.
    task->queueArticlesRead({"123", "abc", "-5", "", "0", "9223372036854775808"});
    service->injectReply("POST", "/2025.7/articles/read/true", test::ServiceReply::error(503, "down"), 1);
    writeAndRun(*task);
    auto sent = markRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, std::vector<std::int64_t>{123});
    EXPECT_EQ(task->articlesToMarkRead(), Set{"123"}) << "the failed mark is kept, the bad ids are gone";

    advance(15);  // the retry, once the service has been left alone for a while
    finishRun(*task);
    EXPECT_TRUE(serviceRead(123));
    EXPECT_EQ(task->articlesToMarkRead(), Set{});
}

TEST_F(ReadTaskTest, OnlyMarksWhoseRequestFailedStayQueued) {
    constexpr std::int64_t first = 1000000000000000000;  // 19 digits
    serviceArticles(first + 1, first + 250);
    auto task = addTask();
    std::vector<std::string> ids;
    for (int i = 1; i <= 250; ++i) ids.push_back(std::to_string(first + i));
    task->queueArticlesRead(ids);
    // Of the requests of 100, 100 and 50 the service turns the second away; the third still goes.
    service->injectReply("POST", "/2025.7/articles/read/true", test::ServiceReply::passThrough(), 1);
    service->injectReply("POST", "/2025.7/articles/read/true", test::ServiceReply::error(400, "bad request"), 1);
    writeAndRun(*task);

    auto sent = markRequests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].second.size(), 100u);
    EXPECT_EQ(sent[1].second.size(), 100u);
    EXPECT_EQ(sent[2].second.size(), 50u);
    Set kept;
    for (auto id : sent[1].second) kept.insert(std::to_string(id));
    EXPECT_EQ(task->articlesToMarkRead(), kept);
    EXPECT_EQ(listIn("todo-reads.json"), kept);
    EXPECT_EQ(task->pendingMark(*kept.begin()), true);
    EXPECT_EQ(task->pendingMark(std::to_string(sent[0].second.front())), std::nullopt);

    // An article the service no longer has is answered "status": false: that is final, and
    // its mark leaves the queue with the taken ones.
    const std::string known = "9223372036854770001", gone = "9223372036854775807";
    service->withState([&](test::ServiceState& s) {
        s.articles.push_back({{"id", std::stoll(known)}, {"feedID", 1}, {"title", "Known"}, {"read", true}});
    });
    task->queueArticlesUnread({known, gone});
    service->clearRequests();
    advance(0.2);
    advance(15);  // a failed request is tried again 15 s later
    finishRun(*task);
    ASSERT_EQ(markRequests().size(), 2u);
    for (int i = 1; i <= 250; ++i) ASSERT_TRUE(serviceRead(first + i)) << i;
    EXPECT_FALSE(service->withState([&](test::ServiceState& s) { return s.article(std::stoll(known))->value("read", true); }));
    EXPECT_EQ(task->articlesToMarkRead(), Set{});
    EXPECT_EQ(task->articlesToMarkUnread(), Set{});
    EXPECT_EQ(task->pendingMark(gone), std::nullopt);
    EXPECT_EQ(fileText(file("todo-unreads.json")), "[]");

    // A 2xx reply that lists no articles takes its whole request.
    task->queueArticlesRead({"9223372036854770002"});
    service->injectReply("POST", "/2025.7/articles/read/true", test::ServiceReply::empty(204), 1);
    writeAndRun(*task);
    EXPECT_EQ(task->articlesToMarkRead(), Set{});
    EXPECT_EQ(fileText(file("todo-reads.json")), "[]");
}

// A service that cannot serve gets one request per try, one that fails the requests a few, and
// the tries grow apart (or follow its "Retry-After") however many marks wait and however many are
// added; once it answers again every mark goes at once, and once.
TEST_F(ReadTaskTest, AFailingServiceGetsAFewRequestsAnHourAndEveryMarkOnceItIsBack) {
    // No reply here stalls ("no answer" drops the connection), and a request of a thousand marks
    // can take longer than the fixture's half second on a loaded sanitized build: a timed-out
    // request would end the run with marks left and count as a failure the case did not send.
    client->setRequestTimeout(30);
    const std::string path = "/2025.7/articles/read/true";
    auto busy = [](int status, const std::string& wait) {
        auto reply = test::ServiceReply::error(status, "busy");
        reply.headers.push_back({"Retry-After", wait});
        return reply;
    };
    struct Case {
        const char* name;
        test::ServiceReply reply;
        int marks;
        std::size_t mostPerHour;
    };
    const std::vector<Case> cases = {
        {"503 with Retry-After: 3600", busy(503, "3600"), 100000, 1},
        {"429 with Retry-After: 600", busy(429, "600"), 300, 6},
        {"no answer", test::ServiceReply::dropConnection(), 300, 8},
        // Three failed requests end a try; the tries come 15 s, 30 s, ... up to an hour apart.
        {"500", test::ServiceReply::error(500, "oops"), 100055, 24},
        {"400", test::ServiceReply::error(400, "bad request"), 1055, 24},
        {"401", test::ServiceReply::error(401, "unauthorized"), 1055, 24},
        {"404", test::ServiceReply::error(404, "not found"), 1055, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager = std::make_shared<VIZidivuviv::OperationsManager>(clock);
        VIZidivuviv::OperationsManager::setShared(manager);
        std::filesystem::remove_all(ReadTask::rootFolder());
        service->clearInjectedReplies();
        auto task = addTask();
        Set all;
        std::vector<std::string> ids;
        for (std::int64_t i = 0; i < c.marks; ++i) ids.push_back(std::to_string(9223372036850000000 + i));
        all.insert(ids.begin(), ids.end());
        task->queueArticlesRead(ids);
        service->injectReply("POST", path, c.reply);
        service->clearRequests();

        // Three hours down, while the user reads another article every ten minutes.
        std::vector<std::size_t> perHour(3);
        for (int minute = 0; minute < 180; ++minute) {
            if (minute % 10 == 5) {
                const auto id = std::to_string(9223372036840000000 + minute);
                task->queueArticlesRead({id});
                all.insert(id);
            }
            const auto before = service->requests("POST", path).size();
            advance(60);
            finishRun(*task);
            perHour[static_cast<std::size_t>(minute / 60)] += service->requests("POST", path).size() - before;
        }
        std::cout << "[ measured ] " << c.name << ", " << c.marks << " marks: requests in each hour down: " << perHour[0]
                  << ", " << perHour[1] << ", " << perHour[2] << std::endl;
        for (std::size_t hour = 0; hour < 3; ++hour) EXPECT_LE(perHour[hour], c.mostPerHour) << "hour " << hour;
        EXPECT_GE(perHour[0], 1u);
        EXPECT_EQ(task->articlesToMarkRead(), all);

        // The network comes back: every mark goes now, and the service takes them all.
        service->clearInjectedReplies();
        service->injectReply("POST", path, test::ServiceReply::json(json::array()));
        service->clearRequests();
        manager->setReachability(0);
        manager->setReachability(1);
        advance(0);
        finishRun(*task);
        Set sent;
        std::size_t sends = 0;
        for (const auto& r : service->requests("POST", path)) {
            const auto body = r.json();
            for (const auto& id : body["articles"]) sent.insert(std::to_string(id.get<std::int64_t>())), ++sends;
        }
        EXPECT_EQ(sent, all);
        EXPECT_EQ(sends, all.size());
        EXPECT_EQ(task->articlesToMarkRead(), Set{});
        EXPECT_EQ(fileText(file("todo-reads.json")), "[]");
    }
}

TEST_F(ReadTaskTest, MarksBeingSentCountAsPendingAndAreWrittenUntilConfirmed) {
    serviceArticles(1, 3);
    auto task = addTask();
    task->queueArticlesRead({"1"});
    service->injectReply("POST", "/2025.7/articles/read/true", test::ServiceReply::stall(), 1);
    advance(0.2);
    advance(5);
    ASSERT_TRUE(test::waitUntil([&] { return service->requests().size() == 1; }));
    EXPECT_EQ(task->articlesToMarkRead(), Set{});
    EXPECT_EQ(task->pendingMark("1"), true);
    // Another mark's write keeps the one on its way.
    task->queueArticlesUnread({"2"});
    advance(0.2);
    EXPECT_EQ(listIn("todo-reads.json"), Set{"1"});
    EXPECT_EQ(listIn("todo-unreads.json"), Set{"2"});
    // A newer opposite mark is what counts while the first is on its way.
    task->queueArticlesUnread({"1"});
    EXPECT_EQ(task->pendingMark("1"), false);

    service->releaseStalledReplies();  // the request times out
    finishRun(*task);
    EXPECT_EQ(task->articlesToMarkRead(), Set{}) << "the newer unread mark wins";
    EXPECT_EQ(task->articlesToMarkUnread(), (Set{"1", "2"}));
}

// The quit cuts a request on its way (it ends every transfer): the log says so, not that the
// service is unavailable, nothing backs off, and the marks go at the next launch.
TEST_F(ReadTaskTest, AQuitCuttingARequestIsLoggedAsTheQuitAndItsMarksGoAtTheNextLaunch) {
    constexpr std::int64_t first = 1000000000000000000;  // 19 digits
    serviceArticles(first + 1, first + 100);
    auto task = addTask();
    std::vector<std::string> ids;
    for (std::int64_t id = first + 1; id <= first + 100; ++id) ids.push_back(std::to_string(id));
    task->queueArticlesRead(ids);
    service->injectReply("POST", "/2025.7/articles/read/true", test::ServiceReply::stall(), 1);
    advance(0.2);
    advance(5);
    ASSERT_TRUE(test::waitUntil([&] { return service->requests().size() == 1; }));
    const auto logged = test::logText().size();
    manager->suspendTasks();
    RARezeroridu::cancelAllTransfers();
    finishRun(*task);
    RARezeroridu::allowTransfers();
    const auto log = test::logText().substr(logged);
    EXPECT_NE(log.find("marking 100 items as read was stopped by the quit; they are sent at the next launch"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("The service is unavailable"), std::string::npos) << log;
    EXPECT_EQ(log.find("error marking items"), std::string::npos) << log;
    EXPECT_EQ(serviceBackoffRemaining(*task), 0);
    EXPECT_EQ(task->articlesToMarkRead().value_or(Set{}).size(), 100u);
    EXPECT_EQ(listIn("todo-reads.json").size(), 100u);

    // The next launch: a task manager and a read task of their own load the marks and send them.
    service->releaseStalledReplies();
    manager = std::make_shared<VIZidivuviv::OperationsManager>(clock);
    VIZidivuviv::OperationsManager::setShared(manager);
    auto next = addTask();
    EXPECT_EQ(next->articlesToMarkRead().value_or(Set{}).size(), 100u);
    advance(5);
    finishRun(*next);
    for (std::int64_t id = first + 1; id <= first + 100; ++id) EXPECT_TRUE(serviceRead(id)) << id;
    EXPECT_EQ(next->articlesToMarkRead(), Set{});
}

TEST_F(ReadTaskTest, ResetEmptiesTheQueueAndItsFiles) {
    auto task = addTask();
    task->queueArticlesRead({"1", "2"});
    task->queueArticlesUnread({"3"});
    advance(0.2);
    task->resetPendingReads();
    advance(0);
    EXPECT_EQ(task->articlesToMarkRead(), Set{});
    EXPECT_EQ(task->articlesToMarkUnread(), Set{});
    EXPECT_EQ(fileText(file("todo-reads.json")), "[]");
    EXPECT_EQ(fileText(file("todo-unreads.json")), "[]");
    EXPECT_EQ(task->pendingMark("1"), std::nullopt);
}

// A new account's marks go as a first mark ever goes: the old account's refused requests,
// their back-off and a request of its still on the way leave nothing behind.
TEST_F(ReadTaskTest, AResetStartsTheQueueItsFailuresAndItsTimersFresh) {
    const std::string path = "/2025.7/articles/read/true";
    serviceArticles(9223372036854775001, 9223372036854775003);
    for (const bool onTheWay : {false, true}) {
        SCOPED_TRACE(onTheWay ? "a refused request on its way at the reset" : "the back-off running at the reset");
        manager = std::make_shared<VIZidivuviv::OperationsManager>(clock);
        VIZidivuviv::OperationsManager::setShared(manager);
        std::filesystem::remove_all(ReadTask::rootFolder());
        auto task = addTask();
        // The old account: the service refuses its marks, run after run, and the back-off
        // grows past 30 s.
        service->clearInjectedReplies();
        service->clearRequests();
        service->injectReply("POST", path, test::ServiceReply::error(401, "unauthorized"));
        task->queueArticlesRead({"9223372036854775001"});
        for (int i = 0; i < 4; ++i) {
            advance(60);
            finishRun(*task);
        }
        ASSERT_GE(service->requests("POST", path).size(), 3u);
        if (onTheWay) {
            // Its next try is on the way when the reset comes, and fails after it.
            service->clearInjectedReplies();
            service->injectReply("POST", path, test::ServiceReply::stall(), 1);
            const auto before = service->requests("POST", path).size();
            advance(3600);
            ASSERT_TRUE(test::waitUntil([&] { return service->requests("POST", path).size() > before; }));
            task->resetPendingReads();
            service->releaseStalledReplies();
            finishRun(*task);
        } else {
            task->resetPendingReads();
            service->clearInjectedReplies();
        }
        advance(0);

        // The new account's first mark goes 5 s after it was made, and the service takes it.
        service->clearRequests();
        task->queueArticlesRead({"9223372036854775002"});
        advance(0.2);
        advance(5);
        finishRun(*task);
        ASSERT_EQ(service->requests("POST", path).size(), 1u) << "the new account's mark waited for the old account's back-off";
        EXPECT_EQ(service->requests("POST", path)[0].json()["articles"], json::array({9223372036854775002}));
        EXPECT_TRUE(serviceRead(9223372036854775002));
        EXPECT_FALSE(serviceRead(9223372036854775001));
        EXPECT_EQ(task->articlesToMarkRead(), Set{});
        service->withState([](test::ServiceState& s) { s.article(9223372036854775002)->operator[]("read") = false; });
    }
}

} // namespace
} // namespace reads_test
