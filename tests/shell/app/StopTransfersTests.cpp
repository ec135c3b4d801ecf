// The quit while background tasks wait on the network: the app's own stack with every task
// registered, the local sync service with the sample data, and one of its requests held
// unanswered. The stop's clock stands still, so only coming to rest lets it return within
// its budget.

#include "app/shell/AppStop.h"
#include "app/tasks/SyncTask.h"
#include "app/tasks/TaskRegistration.h"
#include "app/tasks/WidgetManager.h"
#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/system/ImageProxy.h"
#include "platform/system/Settings.h"
#include "platform/system/WidgetCenter.h"
#include "tests/coordinator/CoordinatorTestSupport.h"

#include <future>

using namespace coordinator_test;

namespace {

using test::ServiceReply;

class StopTransfersTest : public CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        useSampleService();
        // Article covers for the search index come through the image proxy, here the service.
        imageProxyBaseKey().setValue(service->baseURL() + "/proxy");
        std::filesystem::remove_all(dataDirectory() / "tasks");
        WidgetCenter::setShared(std::make_shared<UnavailableWidgetCenter>());
        installBackgroundTasks();
        startCoordinator();
        sync = SyncTask::registered();
        ASSERT_TRUE(sync);
        ASSERT_TRUE(test::waitUntil([&] { return !sync->isTaskRunning(); }));
    }

    void TearDown() override {
        service->releaseStalledReplies();
        test::waitForTasksToRest();
        BaseCoordinator::setOperationsSetup(nullptr);
        imageProxyBaseKey().reset();
        WidgetCenter::setShared(nullptr);
        CoordinatorTest::TearDown();
    }

    void signIn() {
        const auto uuid = service->withState([](test::ServiceState& s) { return s.users.at(0)["uuid"].get<std::string>(); });
        onMain([&] {
            coordinator->processUUID(uuid, false, [c = coordinator](std::shared_ptr<Plinth::UserMO> user, std::exception_ptr error) {
                ASSERT_FALSE(error);
                c->setupUser(user, false);
            });
        });
    }

    std::size_t requestsTo(const std::string& method, const std::string& path) { return service->requests(method, path).size(); }

    // The app's quit, off the main thread so that the test can watch it: it must come to rest
    // while its clock stands still. If it does not, the clock moves on so it gives up.
    bool quitComesToRest() {
        auto stopped = std::async(std::launch::async, [] { return shell::stopBackgroundWork(std::chrono::seconds(2)); });
        const bool returned = test::waitUntil([&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        if (!returned) clock->advanceSeconds(3);
        return stopped.get() && returned;
    }

    std::shared_ptr<SyncTask> sync;
};

// The sync waits for a page of the change set: a later one, which it waits for from the thread
// that fetches ahead, or the first, which its own thread asks for.
TEST_F(StopTransfersTest, AQuitWhileTheSyncWaitsForAPageComesToRest) {
    auto holdPage = [&](const std::string& page) {
        service->injectReply("POST", "/2026.2/sync", "page", page, ServiceReply::stall());
        return test::waitUntil([&] {
            for (const auto& r : service->requests("POST", "/2026.2/sync"))
                if (r.queryValue("page") == page) return true;
            return false;
        });
    };
    // The first sync after signing in has many pages.
    signIn();
    ASSERT_TRUE(holdPage("2"));
    ASSERT_TRUE(sync->isTaskRunning());
    EXPECT_TRUE(quitComesToRest());
    EXPECT_FALSE(sync->isTaskRunning());

    // The next launch, as far as this test goes: tasks run, transfers go out, the sync finishes.
    service->clearInjectedReplies();
    service->releaseStalledReplies();
    RARezeroridu::allowTransfers();
    auto& manager = VIZidivuviv::OperationsManager::shared();
    manager.noteServiceAvailable();
    manager.resumeTasks();
    sync->tickle(0);
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->lastUpdated().has_value(); }) && !sync->isTaskRunning(); }));

    service->clearRequests();
    sync->tickle(0);
    ASSERT_TRUE(holdPage("1"));
    ASSERT_TRUE(sync->isTaskRunning());
    EXPECT_TRUE(quitComesToRest());
    EXPECT_FALSE(sync->isTaskRunning());
}

// After a sync of new articles with covers, the search index fetches their thumbnails one by
// one through a proxy that does not answer.
TEST_F(StopTransfersTest, AQuitWhileTheIndexFetchesThumbnailsComesToRest) {
    service->injectReply("GET", "/proxy", ServiceReply::stall());
    signIn();
    ASSERT_TRUE(test::waitUntil([&] { return requestsTo("POST", "/2026.2/sync") > 0 && !sync->isTaskRunning(); }));
    // The intake queued the articles for the index, which runs two seconds later.
    ASSERT_TRUE(test::waitUntil([&] {
        advance(2);
        return requestsTo("GET", "/proxy") > 0;
    }));
    auto spotlight = VIZidivuviv::OperationsManager::shared().task("Spotlight");
    ASSERT_TRUE(spotlight && spotlight->isTaskRunning());
    EXPECT_TRUE(quitComesToRest());
    EXPECT_FALSE(spotlight->isTaskRunning());
    EXPECT_EQ(requestsTo("GET", "/proxy"), 1u) << "no thumbnail was asked for after the quit";
}

} // namespace
