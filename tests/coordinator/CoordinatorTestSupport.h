#pragma once

// A coordinator over a store of its own on real SQLite files, the local sync service over
// real sockets, a manual clock, and in-memory keychain and notifications (tests that need
// the real ones swap them in).

#include "Networking/FeedsManager/FeedsManager.h"
#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/ReadQueue.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/FoldersStore.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/RARezeroridu/HVURLSession.h"
#include "platform/system/Keychain.h"
#include "platform/system/PlatformServices.h"
#include "platform/system/UserNotificationCenter.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/OperationsManager.h"
#include "tests/support/LocalSyncService.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

namespace coordinator_test {

using namespace mornex;
using nlohmann::json;

template <class F>
auto onMain(F&& fn) {
    return VIZidivuviv::runOnMainQueueWithoutDeadlocking(std::forward<F>(fn));
}

// The read task as the coordinator sees it: records what was queued.
class FakeReadTask : public VIZidivuviv::OperationTask, public ReadQueue {
public:
    std::string name() const override { return "Reads"; }
    void run() override { cleanup(); }
    void queueArticlesRead(const std::vector<std::string>& ids) override {
        std::lock_guard lock(mutex);
        read.insert(read.end(), ids.begin(), ids.end());
    }
    void queueArticlesUnread(const std::vector<std::string>& ids) override {
        std::lock_guard lock(mutex);
        unread.insert(unread.end(), ids.begin(), ids.end());
    }
    std::mutex mutex;
    std::vector<std::string> read, unread;
};

class NamedTask : public VIZidivuviv::OperationTask {
public:
    explicit NamedTask(std::string n) : name_(std::move(n)) {}
    std::string name() const override { return name_; }
    void run() override {
        ++runs;
        cleanup();
    }
    std::atomic<int> runs{0};

private:
    std::string name_;
};

// Noon of 2026-06-15 in local time: "today" for the store's date rules.
inline Plinth::Date testNow() {
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 5;
    tm.tm_mday = 15;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return Plinth::Date{static_cast<double>(std::mktime(&tm))};
}

// `count` unread articles of feed 1 ("One"), identifiers "1" up to the count, written in one
// statement (a hundred thousand take a moment); the WAL is folded into the file after.
inline void addUnreadArticles(Plinth::ManagedObjectContext& ctx, int count) {
    ctx.performAndWait([&] {
        const std::string sql = R"SQL(
            BEGIN;
            INSERT INTO FeedMO (Z_PK, feedID, title) VALUES (1, 1, 'One');
            WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )SQL" + std::to_string(count) + R"SQL()
            INSERT INTO Article (Z_PK, identifier, feedID, title, timestamp)
              SELECT i, CAST(i AS TEXT), 1, 'Article', 1.7e9 + i FROM n;
            INSERT INTO ArticleLocalMeta (Z_PK, articleID, feedID, timestamp)
              SELECT Z_PK, identifier, feedID, timestamp FROM Article;
            INSERT INTO ArticleUnread (Z_PK, feedID, timestamp, title)
              SELECT Z_PK, feedID, timestamp, title FROM Article;
            COMMIT;
            PRAGMA wal_checkpoint(TRUNCATE);)SQL";
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(ctx.connection(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    });
}

class CoordinatorTest : public ::testing::Test {
protected:
    // The manual clock every part of the test shares; a fixture may hand in one that counts its reads.
    virtual std::shared_ptr<VIZidivuviv::ManualClock> makeClock() { return std::make_shared<VIZidivuviv::ManualClock>(); }

    void SetUp() override {
        clock = makeClock();
        VIZidivuviv::Clock::setShared(clock);
        VIZidivuviv::OperationsManager::setShared(std::make_shared<VIZidivuviv::OperationsManager>(clock));
        keychain = std::make_shared<InMemoryKeychainBackend>();
        KeychainBackend::setShared(keychain);
        notifications = std::make_shared<InMemoryNotificationCenter>();
        UserNotificationCenter::setShared(notifications);
        remote = std::make_shared<InMemoryRemoteNotifications>();
        RemoteNotifications::setShared(remote);
        DeviceCheck::setCurrent(std::make_shared<UnavailableDeviceCheck>());

        RARezeroridu::allowTransfers();  // an earlier test's quit cancelled them
        service = std::make_unique<test::LocalSyncService>();
        service->withState([](test::ServiceState& s) { s.users.push_back({{"id", 7}, {"uuid", "known-uuid"}, {"status", 1}}); });
        service->start();
        setenv("MORNEX_SERVICE_URL", service->baseURL().c_str(), 1);
        FeedsManager::replaceShared(FeedsManager::create());

        static std::atomic<int> counter{0};
        auto path = std::filesystem::path(test::testHome()) / ("coordinator-" + std::to_string(counter++) + ".sqlite");
        store = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), path);
        Plinth::PersistenceController::setShared(store);
        Plinth::ArticlesStore::shared().setClock([] { return testNow(); });

        window = std::make_shared<MainWindow>();
        delegate.mainWindowController = std::make_shared<MainWindowController>();
        delegate.mainWindowController->window = window;
        AppDelegate::setShared(&delegate);

        coordinator = onMain([] { return MacCoordinator::create(); });
    }

    void TearDown() override {
        Plinth::FeedsStore::shared().setFeedProvider(nullptr);
        Plinth::FoldersStore::shared().setFolderProvider(nullptr);
        Plinth::ArticlesStore::shared().setFeedProvider(nullptr);
        Plinth::ArticlesStore::shared().setFolderProvider(nullptr);
        onMain([&] { coordinator.reset(); });
        test::drainMainQueue();
        AppDelegate::setShared(nullptr);
        service->stop();
        unsetenv("MORNEX_SERVICE_URL");
        KeychainBackend::setShared(nullptr);
        UserNotificationCenter::setShared(nullptr);
        RemoteNotifications::setShared(nullptr);
        DeviceCheck::setCurrent(nullptr);
        VIZidivuviv::Clock::setShared(nullptr);
    }

    // Runs `fn` on the background context and saves, as another part of the app would.
    template <class F>
    void inBackground(F&& fn) {
        auto ctx = store->backgroundContext();
        ctx->performAndWait([&] {
            fn(*ctx);
            ctx->save();
        });
        test::drainMainQueue();
    }

    // The local service with the sample data in place of the fixture's, the client pointed at it.
    void useSampleService() {
        service->stop();
        test::LocalSyncService::Options options;
        options.fixtures = test::LocalSyncService::sampleFixtures();
        service = std::make_unique<test::LocalSyncService>(options);
        service->start();
        setenv("MORNEX_SERVICE_URL", service->baseURL().c_str(), 1);
        FeedsManager::replaceShared(FeedsManager::create());
    }

    // Time passes; timers fire and what they hand to the main thread runs.
    void advance(double seconds) {
        test::drainMainQueue();
        clock->advanceSeconds(seconds);
        test::drainMainQueue();
    }

    std::shared_ptr<ViewController> startCoordinator() {
        auto split = std::make_shared<SplitVC>();
        split->splitViewItems = {std::make_shared<SidebarVC>(), std::make_shared<FeedVC>(), std::make_shared<ArticleVC>()};
        onMain([&] { coordinator->start(split); });
        advance(0.1);
        return split;
    }

    std::shared_ptr<FakeReadTask> addReadTask() {
        auto task = std::make_shared<FakeReadTask>();
        VIZidivuviv::OperationsManager::shared().add(task);
        return task;
    }

    static json article(std::int64_t id, std::int64_t feedID, std::optional<double> created, bool read = false, bool bookmarked = false) {
        json a = {{"id", id}, {"feedID", feedID}, {"title", "Article " + std::to_string(id)}, {"read", read}, {"bookmarked", bookmarked}};
        if (created) a["created"] = *created;
        return a;
    }

    std::shared_ptr<VIZidivuviv::ManualClock> clock;
    std::shared_ptr<InMemoryKeychainBackend> keychain;
    std::shared_ptr<InMemoryNotificationCenter> notifications;
    std::shared_ptr<InMemoryRemoteNotifications> remote;
    std::unique_ptr<test::LocalSyncService> service;
    std::shared_ptr<Plinth::PersistenceController> store;
    std::shared_ptr<MainWindow> window;
    AppDelegate delegate;
    std::shared_ptr<MacCoordinator> coordinator;
};

} // namespace coordinator_test
