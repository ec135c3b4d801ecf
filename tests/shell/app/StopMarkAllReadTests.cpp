// Mark All as Read, then a quick quit, on a loaded machine: a child process marks a hundred
// thousand unread articles read as the article list does, quits the way the application does
// a chosen moment later (its process on one core with two busy loops), and ends. The store it
// leaves must hold every mark, stored and queued for the service.

#include "app/articles/ListMarking.h"
#include "app/shell/AppStop.h"
#include "app/tasks/ReadTask.h"
#include "tests/coordinator/CoordinatorTestSupport.h"
#include "tests/support/ChildProcess.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

using namespace coordinator_test;

namespace {

constexpr const char* kChildHome = "MORNEX_QUIT_CHILD_HOME";
constexpr const char* kChildStore = "MORNEX_QUIT_CHILD_STORE";
constexpr int kArticles = 100'000;

// Every thread of the process, and those it starts later, on the core it runs on now.
void pinToOneCore() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        sched_setaffinity(std::stoi(task.path().filename().string()), sizeof one, &one);
}

using StopMarkAllReadTest = CoordinatorTest;

// Run only as the child of the test below: marks all read on "mark", quits on "quit".
TEST_F(StopMarkAllReadTest, DISABLED_Child) {
    const char* storePath = std::getenv(kChildStore);
    if (!storePath) GTEST_SKIP();
    setenv("MORNEX_HOME", std::getenv(kChildHome), 1);
    // Real time, as in the application.
    VIZidivuviv::Clock::setShared(nullptr);
    VIZidivuviv::OperationsManager::setShared(std::make_shared<VIZidivuviv::OperationsManager>());
    Plinth::PersistenceController::setShared(
        std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), std::filesystem::path(storePath)));
    VIZidivuviv::OperationsManager::shared().add(std::make_shared<ReadTask>());
    VIZidivuviv::OperationsManager::shared().managedQueue().run([] {});

    pinToOneCore();
    for (int i = 0; i < 2; ++i)
        std::thread([] {
            static std::atomic<bool> never{false};
            while (!never.load(std::memory_order_relaxed)) {
            }
        }).detach();
    std::cout << "ready" << std::endl;

    std::string command;
    std::getline(std::cin, command);
    onMain([&] { markMatchingRead(*coordinator, std::nullopt, [](std::size_t, std::exception_ptr) {}); });
    std::getline(std::cin, command);
    onMain([] {
        const auto started = std::chrono::steady_clock::now();
        const bool rest = shell::stopBackgroundWork();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::printf("quit: %s in %lld ms\n", rest ? "rested" : "cut", static_cast<long long>(ms.count()));
        shell::exitProcess(0);
    });
}

TEST_F(StopMarkAllReadTest, AQuitRightAfterMarkAllReadKeepsEveryMark) {
    const auto storeTemplate = std::filesystem::path(test::testHome()) / "quit-template.sqlite";
    {
        auto controller = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), storeTemplate);
        addUnreadArticles(*controller->processingContext(), kArticles);
    }
    int run = 0;
    for (const int delayMs : {0, 10, 50, 100, 200, 400}) {
        SCOPED_TRACE("quit " + std::to_string(delayMs) + " ms after mark all read");
        std::filesystem::remove_all(ReadTask::rootFolder());
        const auto storeFile = std::filesystem::path(test::testHome()) / ("quit-" + std::to_string(run++) + ".sqlite");
        std::filesystem::copy_file(storeTemplate, storeFile);

        auto child = test::spawnTestChild("StopMarkAllReadTest.DISABLED_Child",
                                          {std::string(kChildHome) + "=" + test::testHome(),
                                           std::string(kChildStore) + "=" + storeFile.string()});
        ASSERT_NE(test::readUntil(child.output, "ready").find("ready"), std::string::npos);
        auto send = [&](const std::string& line) {
            ASSERT_EQ(::write(child.input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        };
        send("mark\n");
        // The moment of the quit, not a wait for a result.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        send("quit\n");
        const std::string reply = test::readUntil(child.output, std::string(1, '\0'));
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ::close(child.output);
        ::close(child.input);
        const auto quit = reply.find("quit: rested");
        ASSERT_NE(quit, std::string::npos) << reply;
        std::cout << reply.substr(quit) << std::flush;

        // The next launch: the store as the child left it, and a read task that loads its queue.
        auto restarted = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), storeFile);
        auto ctx = restarted->processingContext();
        const auto unread = ctx->performAndWait([&] {
            Plinth::SqlStatement count(*ctx, "SELECT count(*) FROM ArticleUnread", "check");
            count.step();
            return sqlite3_column_int64(count.get(), 0);
        });
        EXPECT_EQ(unread, 0) << "articles left unread";
        Plinth::PersistenceController::setShared(restarted);
        auto manager = std::make_shared<VIZidivuviv::OperationsManager>(clock);
        VIZidivuviv::OperationsManager::setShared(manager);
        auto reads = std::make_shared<ReadTask>();
        manager->add(reads);
        manager->managedQueue().run([] {});
        const auto queued = reads->articlesToMarkRead();
        EXPECT_EQ(queued ? queued->size() : 0u, static_cast<std::size_t>(kArticles)) << "read marks queued for the service";

        VIZidivuviv::OperationsManager::setShared(std::make_shared<VIZidivuviv::OperationsManager>(clock));
        Plinth::PersistenceController::setShared(store);
        reads.reset();
        manager.reset();
        ctx.reset();
        restarted.reset();
        std::filesystem::remove(storeFile);
    }
}

} // namespace
