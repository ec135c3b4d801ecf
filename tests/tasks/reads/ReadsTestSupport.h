#pragma once

// The read task, the bookmarks task and their kin against the local sync service over
// real sockets, a store on real SQLite files, and a manual clock driving the task manager.

#include "Networking/FeedsManager/FeedsManager.h"
#include "app/tasks/ReadTask.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/OperationsManager.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LocalSyncService.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace reads_test {

using namespace mornex;
using nlohmann::json;

inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

using mornex::test::killTestChild;
using mornex::test::spawnTestChild;
using mornex::test::TestChild;

// Reads the child's output until `line` (with its line feed) appears or the output ends.
inline std::string readUntil(int output, const std::string& line) { return mornex::test::readUntil(output, line + "\n"); }

class TasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<VIZidivuviv::ManualClock>();
        VIZidivuviv::Clock::setShared(clock);
        manager = std::make_shared<VIZidivuviv::OperationsManager>(clock);
        VIZidivuviv::OperationsManager::setShared(manager);
        std::filesystem::remove_all(dataDirectory() / "tasks");

        service = std::make_unique<test::LocalSyncService>();
        service->withState([](test::ServiceState& s) { s.users.push_back({{"id", 7}, {"uuid", "u-7"}, {"status", 1}}); });
        service->start();
        setenv("MORNEX_SERVICE_URL", service->baseURL().c_str(), 1);
        client = FeedsManager::create();
        client->setRequestTimeout(0.5);
        client->setUserID(7);
        client->setUserUUID(std::string("u-7"));
        FeedsManager::replaceShared(client);

        static std::atomic<int> counter{0};
        store = std::make_shared<Plinth::PersistenceController>(
            Plinth::mornexModel(), std::filesystem::path(test::testHome()) / ("tasks-" + std::to_string(counter++) + ".sqlite"));
        Plinth::PersistenceController::setShared(store);
        client->setMoc(store->processingContext());
    }

    void TearDown() override {
        service->releaseStalledReplies();
        service->stop();
        unsetenv("MORNEX_SERVICE_URL");
        VIZidivuviv::Clock::setShared(nullptr);
    }

    // Service articles `first`..`last`, unread.
    void serviceArticles(std::int64_t first, std::int64_t last, bool read = false) {
        service->withState([&](test::ServiceState& s) {
            for (std::int64_t id = first; id <= last; ++id)
                s.articles.push_back({{"id", id}, {"feedID", 1}, {"title", "Article " + std::to_string(id)}, {"read", read}});
        });
    }
    bool serviceRead(std::int64_t id) {
        return service->withState([&](test::ServiceState& s) { return s.article(id)->value("read", false); });
    }

    // A read task added to the manager, its queue files loaded.
    std::shared_ptr<ReadTask> addReadTask() {
        auto task = std::make_shared<ReadTask>();
        manager->add(task);
        manager->managedQueue().run([] {});
        return task;
    }
    // Waits until the task's run has ended and what it handed to the main thread and the
    // queue files' writer has run.
    void finishRun(VIZidivuviv::OperationTask& task) {
        ASSERT_TRUE(test::waitUntil([&] { return !task.isTaskRunning(); }));
        test::drainMainQueue();
        ReadTask::fileWriter().run([] {});
    }

    // Time passes; timers fire and what they hand to the main thread runs.
    void advance(double seconds) {
        test::drainMainQueue();
        clock->advanceSeconds(seconds);
        test::drainMainQueue();
        ReadTask::fileWriter().run([] {});  // the queue files written meanwhile are on disk
    }

    std::unique_ptr<test::LocalSyncService> service;
    std::shared_ptr<VIZidivuviv::ManualClock> clock;
    std::shared_ptr<VIZidivuviv::OperationsManager> manager;
    std::shared_ptr<FeedsManager> client;
    std::shared_ptr<Plinth::PersistenceController> store;
};

} // namespace reads_test
