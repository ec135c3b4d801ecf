// The application's stop against a real task manager and store.

#include "app/shell/AppStop.h"
#include "platform/Plinth/Connection.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/Plinth/predicate/Predicate.h"
#include "tests/coordinator/CoordinatorTestSupport.h"

#include <functional>
#include <future>
#include <vector>

using namespace coordinator_test;

namespace {

// A task whose run holds until released, then queues a store write and ends.
class HeldTask : public VIZidivuviv::OperationTask {
public:
    std::string name() const override { return "Held"; }
    void run() override {
        release.get_future().wait();
        auto context = Plinth::PersistenceController::shared()->backgroundContext();
        context->perform([context] {
            Plinth::FeedMO::from({{"id", 5}, {"title", "Written at the end"}}, *context);
            context->save();
        });
        cleanup();
    }
    std::promise<void> release;
};

// A task whose run is one long write: a single statement that inserts rows until interrupted
// (or, at the latest, after ten million).
class LongWriteTask : public VIZidivuviv::OperationTask {
public:
    std::string name() const override { return "LongWrite"; }
    void run() override {
        // On a context of its own, as every task works (the background context holds the user's changes).
        auto context = Plinth::PersistenceController::shared()->newTaskContext("LongWrite");
        try {
            context->performAndWait([&] {
                Plinth::inWriteTransaction(*context, [&] {
                    Plinth::SqlStatement(*context, "INSERT INTO FeedMO (feedID, title) VALUES (1, 'before')", "write").run();
                    writing = true;
                    Plinth::SqlStatement(*context,
                                         "WITH RECURSIVE k(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM k WHERE i < 10000000) "
                                         "INSERT INTO FeedMO (feedID, title) SELECT i, 'row' FROM k",
                                         "write")
                        .run();
                });
            });
        } catch (const std::exception& e) {
            error = e.what();
        }
        cleanup();
    }
    std::atomic<bool> writing{false};
    std::string error;
};

// Every article is read in the store, each with its mark pending for the service.
void expectEveryArticleMarkedRead(Plinth::PersistenceController& store, std::size_t marks) {
    auto reader = store.temporaryContext("check", false);
    reader->performAndWait([&] {
        Plinth::SqlStatement unread(*reader, "SELECT count(*) FROM ArticleUnread", "check");
        unread.step();
        EXPECT_EQ(sqlite3_column_int64(unread.get(), 0), 0);
        EXPECT_EQ(Plinth::ArticlesStore::shared().pendingMarks(*reader).size(), marks);
    });
}

// A task whose run holds until released and touches nothing.
class WaitingTask : public VIZidivuviv::OperationTask {
public:
    std::string name() const override { return "Waiting"; }
    void run() override {
        release.get_future().wait();
        cleanup();
    }
    std::promise<void> release;
};

// The stop's clock, counting its reads: the stop reads it once a turn.
class CountedClock : public VIZidivuviv::ManualClock {
public:
    TimePoint now() const override {
        ++reads;
        return ManualClock::now();
    }
    mutable std::atomic<int> reads{0};
};

// The stop's clock counts its reads (the stop reads it once a turn); the stop runs on a thread
// of its own, and a test that ends before the stop did moves the clock on until it ends.
class StopTest : public CoordinatorTest {
protected:
    std::shared_ptr<VIZidivuviv::ManualClock> makeClock() override {
        counted = std::make_shared<CountedClock>();
        return counted;
    }
    void TearDown() override {
        if (stopped.valid()) stepUntil([&] { return stopEnded(); }, 1);
        CoordinatorTest::TearDown();
    }

    void startStop(std::chrono::milliseconds budget) {
        stopped = std::async(std::launch::async, [budget] { return shell::stopBackgroundWork(budget); });
    }
    bool stopEnded() { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // Waits until the stop has begun `turns` more turns.
    bool waitForTurns(int turns) {
        const int seen = counted->reads.load();
        return test::waitUntil([&] { return counted->reads.load() >= seen + turns; });
    }
    // Waits until `done`, moving the stop's clock on `step` seconds each time the stop has taken
    // a turn at the time before: the clock never runs ahead of what the stop has seen.
    bool stepUntil(const std::function<bool()>& done, double step = 0.05) {
        int seen = counted->reads.load();
        return test::waitUntil(
            [&] {
                if (done()) return true;
                if (counted->reads.load() >= seen + 2) {
                    counted->advanceSeconds(step);
                    seen = counted->reads.load();
                }
                return false;
            },
            std::chrono::seconds(60));
    }
    // Seconds the stop's clock has moved since `from`.
    double secondsSince(VIZidivuviv::Clock::TimePoint from) const {
        return std::chrono::duration<double>(counted->now() - from).count();
    }

    void givesUpOnTheUsersChanges(int moves, double givesUpAt);

    std::shared_ptr<CountedClock> counted;
    std::future<bool> stopped;
};

TEST_F(StopTest, WaitsForTheRunUnderWayAndTheWritesItLeftBehind) {
    auto task = std::make_shared<HeldTask>();
    VIZidivuviv::OperationsManager::shared().add(task);
    ASSERT_TRUE(test::waitUntil([&] { return task->isTaskRunning(); }));

    startStop(std::chrono::seconds(5));
    // The clock stands still, so only the run's end can let the stop return.
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    task->release.set_value();
    EXPECT_TRUE(stopped.get());
    EXPECT_TRUE(VIZidivuviv::OperationsManager::shared().isSuspended());
    auto reader = store->temporaryContext("check", false);
    EXPECT_EQ(reader->performAndWait([&] { return static_cast<int>(reader->count(Plinth::FetchRequestBase("FeedMO"))); }), 1);
}

TEST_F(StopTest, GivesUpOnARunThatOutlastsTheBudget) {
    auto task = std::make_shared<HeldTask>();
    VIZidivuviv::OperationsManager::shared().add(task);
    ASSERT_TRUE(test::waitUntil([&] { return task->isTaskRunning(); }));
    startStop(std::chrono::seconds(5));
    // The stop's clock moves on until the stop gives up.
    ASSERT_TRUE(test::waitUntil([&] {
        clock->advanceSeconds(1);
        return stopEnded();
    }));
    EXPECT_FALSE(stopped.get());
    task->release.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return !task->isTaskRunning(); }));
}

// A write still running late in the stop's budget is interrupted: its transaction rolls back
// whole, its run ends, and the stop comes to rest before the process would end.
TEST_F(StopTest, InterruptsAWriteThatWouldOutlastTheBudget) {
    auto task = std::make_shared<LongWriteTask>();
    VIZidivuviv::OperationsManager::shared().add(task);
    ASSERT_TRUE(test::waitUntil([&] { return task->writing.load(); }));
    startStop(std::chrono::seconds(2));
    // Once the stop has begun (it suspends the tasks first), its clock moves into the budget's
    // last quarter, then stands still.
    ASSERT_TRUE(test::waitUntil([] { return VIZidivuviv::OperationsManager::shared().isSuspended(); }));
    double advanced = 0;
    EXPECT_TRUE(test::waitUntil([&] {
        if (advanced < 1.6) {
            clock->advanceSeconds(0.1);
            advanced += 0.1;
        }
        return stopEnded();
    }));
    if (!stopEnded()) clock->advanceSeconds(1);
    const bool rested = stopped.get();
    Plinth::interruptAllConnections();  // a stop that gave up leaves the write running
    ASSERT_TRUE(test::waitUntil([&] { return !task->isTaskRunning(); }));
    EXPECT_TRUE(rested);
    EXPECT_NE(task->error.find("interrupt"), std::string::npos) << task->error;
    auto reader = store->temporaryContext("check", false);
    EXPECT_EQ(reader->performAndWait([&] { return static_cast<int>(reader->count(Plinth::FetchRequestBase("FeedMO"))); }), 0);
}

// A mark made just before the quit that reaches the store late (its context is busy) runs
// while the stop interrupts store work: it is spared and stored whole, and the stop waits for
// it past its budget.
TEST_F(StopTest, WaitsPastTheBudgetForTheUsersMarkAndNeverInterruptsIt) {
    addUnreadArticles(*store->processingContext(), 100000);
    addReadTask();
    std::promise<void> release;
    store->backgroundContext()->perform([held = release.get_future().share()] { held.wait(); });
    std::atomic<bool> marked{false};
    onMain([&] {
        coordinator->userMarkedUnreadRead(std::nullopt, {}, [&](bool ok, std::exception_ptr error) { marked = ok && !error; });
    });
    startStop(std::chrono::seconds(2));
    ASSERT_TRUE(test::waitUntil([] { return VIZidivuviv::OperationsManager::shared().isSuspended(); }));
    // Past the budget: store work is interrupted from now on, and the mark has not begun.
    clock->advanceSeconds(2.5);
    release.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return marked.load(); }));
    ASSERT_TRUE(stepUntil([&] { return stopEnded(); }, 0.01));
    EXPECT_TRUE(stopped.get());
    expectEveryArticleMarkedRead(*store, 100000u);
}

// Once the user's late mark is stored, the work still under way is let come to rest (with its
// store work interrupted): the stop neither gives up at once nor leaves a task mid-run.
TEST_F(StopTest, TheWorkUnderWayWhenTheUsersLateMarkIsStoredIsLetComeToRest) {
    addUnreadArticles(*store->processingContext(), 2000);
    addReadTask();
    auto task = std::make_shared<WaitingTask>();
    VIZidivuviv::OperationsManager::shared().add(task);
    ASSERT_TRUE(test::waitUntil([&] { return task->isTaskRunning(); }));
    auto background = store->backgroundContext();
    std::promise<void> release;
    background->perform([held = release.get_future().share()] { held.wait(); });
    std::atomic<bool> marked{false};
    onMain([&] {
        coordinator->userMarkedUnreadRead(std::nullopt, {}, [&](bool ok, std::exception_ptr error) { marked = ok && !error; });
    });
    startStop(std::chrono::seconds(2));
    // Its turns have begun: what it queues behind the user's changes is queued.
    ASSERT_TRUE(waitForTurns(2));
    counted->advanceSeconds(2.5);
    release.set_value();
    std::atomic<bool> behindTheMark{false};
    background->perform([&] { behindTheMark = true; });
    ASSERT_TRUE(test::waitUntil([&] { return behindTheMark.load() && marked.load(); }));
    const int seen = counted->reads.load();
    ASSERT_TRUE(test::waitUntil([&] {
        return counted->reads.load() >= seen + 3 || stopEnded();
    }));
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the stop gave up on the task";
    task->release.set_value();
    ASSERT_TRUE(stepUntil([&] { return stopEnded(); }, 0.01));
    EXPECT_TRUE(stopped.get());
    EXPECT_FALSE(task->isTaskRunning());
    expectEveryArticleMarkedRead(*store, 2000u);
}

// Edits made just before the quit wait on the store's writer behind an intake write that holds
// the store past the stop's budget: the intake is interrupted, the edits (the second one chained
// behind the first) are stored whole, and a relaunch finds them.
TEST_F(StopTest, StoresTheUsersEditsQueuedBehindALongWrite) {
    static constexpr std::int64_t feedID = 9007199254740993;
    static constexpr std::uint64_t smartFolderID = 1152921504606846977ULL;
    service->withState([](test::ServiceState& s) {
        s.feeds = {{{"id", feedID}, {"title", "Systems Weekly"}, {"url", "https://systems.example/feed"}, {"status", true}}};
        s.smartFolders = {{{"userID", 7}, {"id", smartFolderID}, {"title", "Guides"}, {"created", "2026-06-01T08:00:00Z"},
                           {"modified", "2026-06-01T08:00:00Z"}, {"notifyNewArticles", false},
                           {"predicate", R"(title CONTAINS[c] "guide")"}}};
    });
    inBackground([](Plinth::ManagedObjectContext& ctx) {
        Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx);
        Plinth::FeedMO::from({{"id", feedID}, {"title", "Systems Weekly"}}, ctx);
        auto folder = ctx.insertNew<Plinth::SmartFolderMO>();
        folder->setID(smartFolderID);
        folder->setTitle(std::string("Guides"));
        folder->setPredicate(Plinth::Predicate::parse(R"(title CONTAINS[c] "guide")"));
    });
    startCoordinator();
    ASSERT_TRUE(onMain([&] { return coordinator->feed(feedID) && coordinator->smartFolders().size() == 1; }));

    auto intake = std::make_shared<LongWriteTask>();
    VIZidivuviv::OperationsManager::shared().add(intake);
    ASSERT_TRUE(test::waitUntil([&] { return intake->writing.load(); }));
    const std::string name = "Systemwoche — Ünïcode " + std::string(200, 'x');
    ASSERT_TRUE(coordinator->renameFeed(feedID, name));
    onMain([&] {
        coordinator->saveSmartFolder(smartFolderID, "Anleitungen & Guides", true,
                                     Plinth::Predicate::parse(R"(title CONTAINS[cd] "anleitung")"), nullptr);
    });
    // Both saves wait on the writer, which waits for the write lock.
    auto& container = store->container();
    ASSERT_TRUE(test::waitUntil([&] { return container.savesUnderWay() == 2; }));

    startStop(std::chrono::seconds(2));
    ASSERT_TRUE(test::waitUntil([] { return VIZidivuviv::OperationsManager::shared().isSuspended(); }));
    // The intake outlasts the budget.
    clock->advanceSeconds(2.5);
    ASSERT_TRUE(stepUntil([&] { return stopEnded(); }));
    stopped.get();  // past its budget, it may answer either way

    // The process would end here: the next launch reads what the store holds now.
    auto relaunched = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), container.path());
    auto ctx = relaunched->processingContext();
    const auto stored = ctx->performAndWait([&] {
        auto text = [&](const std::string& sql, auto id) {
            Plinth::SqlStatement s(*ctx, sql.c_str(), "check");
            sqlite3_bind_int64(s.get(), 1, static_cast<std::int64_t>(id));
            if (!s.step()) return std::string("(no row)");
            const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
            return value ? std::string(value) : std::string("(null)");
        };
        return std::vector<std::string>{text("SELECT localName FROM FeedMO WHERE feedID = ?", feedID),
                                        text("SELECT title || '|' || predicate FROM SmartFolderMO WHERE id = ?", smartFolderID),
                                        text("SELECT count(*) FROM FeedMO WHERE title = 'row' OR feedID = ?", 1)};
    });
    Plinth::interruptAllConnections();  // a stop that gave up leaves the intake running
    ASSERT_TRUE(test::waitUntil([&] { return !intake->isTaskRunning(); }));
    EXPECT_EQ(stored, (std::vector<std::string>{name, R"(Anleitungen & Guides|title CONTAINS[cd] "anleitung")", "0"}));
    EXPECT_NE(intake->error.find("interrupt"), std::string::npos) << intake->error;
    ctx.reset();
    relaunched.reset();
}

// A read task that takes the marks handed to it only when released: a loaded machine, where
// handing a hundred thousand articles over takes seconds after they are stored.
class SlowReadTask : public FakeReadTask {
public:
    void queueArticlesRead(const std::vector<std::string>& ids) override {
        handing = true;
        released.wait();
        FakeReadTask::queueArticlesRead(ids);
    }
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> handing{false};
};

// A quit right after Mark All as Read: the mark is stored within the budget, and the read task
// takes its articles only later. The stop counts the mark as stored once it is in the store,
// ends within its budget, and the log says the changes were stored, never that they were not.
TEST_F(StopTest, AMarkStoredBeforeTheReadTaskTakesItIsStoredAndTheLogSaysSo) {
    addUnreadArticles(*store->processingContext(), 20000);
    auto reads = std::make_shared<SlowReadTask>();
    VIZidivuviv::OperationsManager::shared().add(reads);
    // The mark runs once the stop has begun, as the key's mark runs while the quit starts.
    std::promise<void> hold;
    store->backgroundContext()->perform([held = hold.get_future().share()] { held.wait(); });
    std::atomic<bool> marked{false};
    onMain([&] {
        coordinator->userMarkedUnreadRead(std::nullopt, {}, [&](bool ok, std::exception_ptr error) { marked = ok && !error; });
    });
    const auto logBefore = test::logText().size();
    const auto started = counted->now();
    startStop(std::chrono::seconds(2));
    ASSERT_TRUE(waitForTurns(3));
    hold.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return reads->handing.load(); }));
    expectEveryArticleMarkedRead(*store, 20000u);
    // What the stop queued behind the mark has run, and its counters are given.
    store->backgroundContext()->performAndWait([] {});
    ASSERT_TRUE(test::waitUntil([&] { return marked.load() && store->container().savesUnderWay() == 0; }));
    const bool ended = stepUntil([&] { return stopEnded(); });
    reads->release.set_value();
    ASSERT_TRUE(ended);
    EXPECT_LT(secondsSince(started), 2.5) << "the stop waited past its budget for the read task to take the stored mark";
    stopped.get();
    const auto log = test::logText().substr(logBefore);
    EXPECT_EQ(log.find("could not be stored in time"), std::string::npos) << log;
    EXPECT_EQ(log.find("Waiting for changes made before quitting to be stored"), std::string::npos) << log;
    EXPECT_NE(log.find("Changes made before quitting were stored"), std::string::npos) << log;
    EXPECT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(reads->mutex);
        return marked.load() && reads->read.size() == 20000u;
    }));
}

// A quit once Mark All as Read is stored, while the read task still takes its articles: the
// hand-off is no change of the user's, so the stop ends within its budget (the hand-off holding
// it is work not come to rest), and the log never says the changes could not be stored.
TEST_F(StopTest, AQuitWhileTheReadTaskTakesAStoredMarkEndsWithinItsBudget) {
    addUnreadArticles(*store->processingContext(), 20000);
    auto reads = std::make_shared<SlowReadTask>();
    VIZidivuviv::OperationsManager::shared().add(reads);
    std::atomic<bool> marked{false};
    onMain([&] {
        coordinator->userMarkedUnreadRead(std::nullopt, {}, [&](bool ok, std::exception_ptr error) { marked = ok && !error; });
    });
    ASSERT_TRUE(test::waitUntil([&] { return reads->handing.load(); }));
    expectEveryArticleMarkedRead(*store, 20000u);
    ASSERT_TRUE(test::waitUntil([&] { return marked.load() && store->container().savesUnderWay() == 0; }));
    const auto logBefore = test::logText().size();
    const auto started = counted->now();
    startStop(std::chrono::seconds(2));
    ASSERT_TRUE(waitForTurns(3));
    // What the stop queued behind the user's changes has run.
    store->backgroundContext()->performAndWait([] {});
    const bool ended = stepUntil([&] { return stopEnded(); });
    reads->release.set_value();
    ASSERT_TRUE(ended);
    EXPECT_LT(secondsSince(started), 2.5) << "the stop waited past its budget for the read task to take a mark stored before the quit";
    EXPECT_FALSE(stopped.get()) << "the hand-off still held: the stop cannot have come to rest";
    const auto log = test::logText().substr(logBefore);
    EXPECT_EQ(log.find("could not be stored in time"), std::string::npos) << log;
    EXPECT_EQ(log.find("Waiting for changes made before quitting to be stored"), std::string::npos) << log;
    EXPECT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(reads->mutex);
        return marked.load() && reads->read.size() == 20000u;
    }));
}

// On a starved machine Mark All as Read takes longer than four budgets to store, moving all the
// while (here each article's pending mark takes 4 ms of the stop's clock: twelve seconds in all,
// in one transaction): the stop waits for it as long as it moves, the mark is stored whole, and
// the log says so.
TEST_F(StopTest, WaitsForTheUsersMarkAsLongAsItMakesProgress) {
    constexpr int kArticles = 3000;
    addUnreadArticles(*store->processingContext(), kArticles);
    addReadTask();
    auto background = store->backgroundContext();
    background->performAndWait([&] {
        sqlite3* db = background->connection();
        auto tick = [](sqlite3_context* call, int, sqlite3_value**) {
            static_cast<CountedClock*>(sqlite3_user_data(call))->advanceSeconds(0.004);
            sqlite3_result_null(call);
        };
        ASSERT_EQ(sqlite3_create_function(db, "starved", 0, SQLITE_UTF8, counted.get(), tick, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TEMP TRIGGER starvedMark AFTER INSERT ON main.PendingMark BEGIN SELECT starved(); END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    });
    // The mark runs once the stop has begun, as the key's mark runs while the quit starts.
    std::promise<void> hold;
    background->perform([held = hold.get_future().share()] { held.wait(); });
    std::atomic<bool> marked{false};
    onMain([&] {
        coordinator->userMarkedUnreadRead(std::nullopt, {}, [&](bool ok, std::exception_ptr error) { marked = ok && !error; });
    });
    const auto logBefore = test::logText().size();
    const auto started = counted->now();
    startStop(std::chrono::seconds(2));
    ASSERT_TRUE(waitForTurns(3));
    hold.set_value();
    // The mark moves the clock itself.
    ASSERT_TRUE(test::waitUntil([&] { return marked.load() || stopEnded(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(stepUntil([&] { return stopEnded(); }));
    EXPECT_GE(secondsSince(started), 12.0);
    EXPECT_TRUE(stopped.get()) << "the stop gave up on the mark while it was being stored";
    const auto log = test::logText().substr(logBefore);
    EXPECT_EQ(log.find("could not be stored in time"), std::string::npos) << log;
    EXPECT_NE(log.find("Changes made before quitting were stored"), std::string::npos) << log;
    EXPECT_TRUE(test::waitUntil([&] { return marked.load(); }));
    expectEveryArticleMarkedRead(*store, kArticles);
}

// Changes of the user that stand still hold the stop four budgets after they last moved, then
// it gives up on them. `moves`: how many small saves (a feed each) they make, one a second of
// the stop's clock from its start, before they stand still.
void StopTest::givesUpOnTheUsersChanges(int moves, double givesUpAt) {
    auto background = store->backgroundContext();
    std::vector<std::promise<void>> go(moves);
    std::vector<std::shared_future<void>> goes;
    for (auto& g : go) goes.push_back(g.get_future().share());
    std::promise<void> release;
    auto saved = std::make_shared<std::atomic<int>>(0);
    background->perform([saved, background, goes, held = release.get_future().share()] {
        for (std::size_t i = 0; i < goes.size(); ++i) {
            goes[i].wait();
            Plinth::FeedMO::from({{"id", 9223372036854775000LL + static_cast<std::int64_t>(i)},
                                  {"title", "Flux lent · ゆっくり " + std::to_string(i)}},
                                 *background);
            background->save();
            ++*saved;
        }
        held.wait();
    });
    const auto logBefore = test::logText().size();
    const auto started = counted->now();
    startStop(std::chrono::seconds(2));
    ASSERT_TRUE(waitForTurns(3));
    for (int i = 0; i < moves; ++i) {
        go[i].set_value();
        ASSERT_TRUE(test::waitUntil([&] { return saved->load() == i + 1; }));
        // A whole turn of the stop sees the save before the clock moves on.
        ASSERT_TRUE(waitForTurns(2));
        counted->advanceSeconds(1);
    }
    ASSERT_TRUE(stepUntil([&] { return stopEnded(); }));
    EXPECT_GE(secondsSince(started), givesUpAt);
    EXPECT_LT(secondsSince(started), givesUpAt + 1.5);
    EXPECT_FALSE(stopped.get());
    EXPECT_NE(test::logText().substr(logBefore).find("could not be stored in time"), std::string::npos);
    release.set_value();
}

TEST_F(StopTest, GivesUpOnTheUsersChangesAfterFourBudgets) { givesUpOnTheUsersChanges(0, 8); }
TEST_F(StopTest, GivesUpOnTheUsersChangesFourBudgetsAfterTheyLastMoved) { givesUpOnTheUsersChanges(7, 14); }

} // namespace
