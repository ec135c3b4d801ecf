// The application's stop against a real task manager and store.

#include "app/shell/AppStop.h"
#include "tests/coordinator/CoordinatorTestSupport.h"

#include <future>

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

using StopTest = CoordinatorTest;

TEST_F(StopTest, WaitsForTheRunUnderWayAndTheWritesItLeftBehind) {
    auto task = std::make_shared<HeldTask>();
    VIZidivuviv::OperationsManager::shared().add(task);
    ASSERT_TRUE(test::waitUntil([&] { return task->isTaskRunning(); }));

    auto stopped = std::async(std::launch::async, [] { return shell::stopBackgroundWork(std::chrono::seconds(5)); });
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
    auto stopped = std::async(std::launch::async, [] { return shell::stopBackgroundWork(std::chrono::seconds(5)); });
    // The stop's clock moves on until the stop gives up.
    ASSERT_TRUE(test::waitUntil([&] {
        clock->advanceSeconds(1);
        return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_FALSE(stopped.get());
    task->release.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return !task->isTaskRunning(); }));
}

} // namespace
