#pragma once

// The coordinator fixture with a signed-in user, a sync task of its own and a service holding
// feeds, a folder and articles whose pages the tests page through.

#include "app/tasks/SyncTask.h"
#include "app/tasks/WidgetManager.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/Plinth/model/SyncMO.h"
#include "platform/Plinth/model/SyncStore.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/VIZidivuviv/AnalyticsClient.h"
#include "platform/system/SettingsKeys.h"
#include "platform/system/WidgetCenter.h"
#include "tests/coordinator/CoordinatorTestSupport.h"

#include <filesystem>
#include <map>
#include <set>

namespace sync_test {

using namespace coordinator_test;

// Article ids as the service hands them out: seedService's are 16 digits, past 2^53 (where a
// double no longer holds every integer); kLongID's are 19 digits.
constexpr std::int64_t kSeedID = 9007199254740993;
constexpr std::int64_t kLongID = 1000000000000000000;
// The identifier of seeded article `n` (from 0), and of kLongID + `n`.
inline std::string seeded(std::int64_t n) { return std::to_string(kSeedID + n); }
inline std::string longID(std::int64_t n) { return std::to_string(kLongID + n); }

// identifier -> read, as stored.
inline std::map<std::string, bool> storedReadStates(Plinth::PersistenceController& store) {
    auto ctx = store.processingContext();
    return ctx->performAndWait([&] {
        std::map<std::string, bool> out;
        for (auto& a : Plinth::Managed::fetch<Plinth::Article>(*ctx)) {
            auto meta = a->metadata();
            out[a->identifier().value_or("")] = meta && meta->isRead();
        }
        return out;
    });
}

// identifier -> read, on the service.
inline std::map<std::string, bool> serviceReadStates(test::LocalSyncService& service) {
    return service.withState([](test::ServiceState& s) {
        std::map<std::string, bool> out;
        for (auto& a : s.articles) out[std::to_string(a["id"].get<std::int64_t>())] = a.value("read", false);
        return out;
    });
}

class SyncTest : public CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        FeedsManager::shared().setUserID(7);
        FeedsManager::shared().setUserUUID(std::string("known-uuid"));
        widgets = std::make_shared<UnavailableWidgetCenter>();
        WidgetCenter::setShared(widgets);
        onMain([] { WidgetManager::shared().setVisibilityProvider([] { return true; }); });
        inBackground([](Plinth::ManagedObjectContext& c) {
            auto user = c.insertNew<Plinth::UserMO>();
            user->setUserID(7);
            user->setUUID(std::string("known-uuid"));
        });
        addTask();
    }

    void addTask() {
        VIZidivuviv::OperationsManager::shared().setTaskContextFactory(
            [s = store](const std::string& name) -> std::shared_ptr<VIZidivuviv::TaskContext> { return s->newTaskContext(name); });
        task = std::make_shared<SyncTask>(coordinator);
        task->setNextWakeup(VIZidivuviv::distantFuture());  // runs only when a test says so
        task->setSyncProgressCallback([this](double v) {
            std::lock_guard lock(progressMutex);
            progress.push_back(v);
        });
        task->setSyncFailedCallback([this](std::exception_ptr, bool) { ++failures; });
        VIZidivuviv::OperationsManager::shared().add(task);
    }

    // A client of the service at `url` (the fixture's when empty), signed in as the fixture's
    // user, whose requests give up after `timeout` seconds. Every client keeps its connections
    // (and so the service's workers) while the process lives: make few.
    static std::shared_ptr<FeedsManager> makeClient(double timeout, const std::string& url = {}) {
        if (!url.empty()) setenv("MORNEX_SERVICE_URL", url.c_str(), 1);
        auto client = FeedsManager::create();
        client->setRequestTimeout(timeout);
        client->setUserID(7);
        client->setUserUUID(std::string("known-uuid"));
        return client;
    }

    // Starts over on the store file `path` against the service at `url`, as a new launch
    // would: new connections, coordinator, task manager and sync task.
    void relaunch(const std::filesystem::path& path, const std::string& url) {
        onMain([&] { coordinator.reset(); });
        test::drainMainQueue();
        task.reset();
        store = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), path);
        Plinth::PersistenceController::setShared(store);
        FeedsManager::replaceShared(makeClient(60, url));
        VIZidivuviv::OperationsManager::setShared(std::make_shared<VIZidivuviv::OperationsManager>(clock));
        coordinator = onMain([] { return MacCoordinator::create(); });
        addTask();
    }

    void TearDown() override {
        onMain([] { WidgetManager::shared().setVisibilityProvider(nullptr); });
        WidgetCenter::setShared(nullptr);
        task.reset();
        CoordinatorTest::TearDown();
    }

    // One whole run on the task's own executor, then what it handed to the main thread.
    void runSync() {
        task->executor().run([&] { task->run(); });
        test::drainMainQueue();
    }

    // `n` articles of feed 11 (the first third in feed 12), ids from `first`, each a change.
    void addArticles(std::int64_t first, int n, bool read = false) {
        service->withState([&](test::ServiceState& s) {
            for (std::int64_t id = first; id < first + n; ++id) {
                json a = article(id, id < first + n / 3 ? 12 : 11, std::nullopt, read);
                a["created"] = "2026-06-14T08:00:00Z";
                a["content"] = json::array({{{"node", "paragraph"}, {"content", "Body " + std::to_string(id)}}});
                s.articles.push_back(a);
                s.touchArticle(id);
            }
        });
    }

    void seedService(int articles) {
        service->withState([](test::ServiceState& s) {
            s.feeds.push_back({{"id", 11}, {"title", "Eleven"}, {"url", "https://eleven.example/feed"}, {"status", true}});
            s.feeds.push_back({{"id", 12}, {"title", "Twelve"}, {"url", "https://twelve.example/feed"}, {"status", true}});
            s.folders.push_back({{"id", 21}, {"title", "Reading"}, {"feedIDs", {12}}});
            s.touchFeed(11);
            s.touchFeed(12);
        });
        addArticles(kSeedID, articles);
    }

    void setServiceRead(std::int64_t id, bool read) {
        service->withState([&](test::ServiceState& s) {
            (*s.article(id))["read"] = read;
            s.touchArticle(id);
        });
    }

    std::map<std::string, bool> storedReadStates() { return sync_test::storedReadStates(*store); }

    // identifier -> (read, bookmarked), and how many article rows carry an identifier twice.
    struct Articles {
        std::map<std::string, std::pair<bool, bool>> flags;
        std::size_t duplicates = 0;
    };
    Articles storedArticles() {
        auto ctx = store->processingContext();
        return ctx->performAndWait([&] {
            Articles out;
            for (auto& a : Plinth::Managed::fetch<Plinth::Article>(*ctx)) {
                auto meta = a->metadata();
                auto [it, added] = out.flags.emplace(a->identifier().value_or(""),
                                                     std::make_pair(meta && meta->isRead(), meta && meta->isBookmarked()));
                if (!added) ++out.duplicates;
            }
            return out;
        });
    }

    // The store holds exactly the service's articles, read states, bookmarks and custom names.
    void expectStoreEqualsService() {
        const auto stored = storedArticles();
        EXPECT_EQ(stored.duplicates, 0u);
        std::map<std::string, std::pair<bool, bool>> onService;
        std::map<std::int64_t, std::string> names;
        service->withState([&](test::ServiceState& s) {
            for (auto& a : s.articles)
                onService[std::to_string(a["id"].get<std::int64_t>())] = {a.value("read", false), a.value("bookmarked", false)};
            names = s.customNames;
        });
        EXPECT_EQ(stored.flags, onService);
        auto ctx = store->processingContext();
        ctx->performAndWait([&] {
            for (std::int64_t feedID : {11, 12}) {
                auto feed = Plinth::FeedsStore::shared().feed(feedID, *ctx);
                ASSERT_TRUE(feed);
                auto it = names.find(feedID);
                EXPECT_EQ(feed->localName(), it == names.end() ? std::nullopt : std::optional<std::string>(it->second))
                    << "feed " << feedID;
            }
        });
    }
    std::map<std::string, bool> serviceReadStates() { return sync_test::serviceReadStates(*service); }

    std::pair<std::string, std::string> storedToken() {
        auto ctx = store->processingContext();
        return ctx->performAndWait([&] {
            auto record = Plinth::SyncStore::shared().getSyncItem(*ctx);
            auto out = std::make_pair(record->syncToken().value_or(""), record->syncTokenID().value_or(""));
            ctx->rollback();
            return out;
        });
    }

    // The service's changes up to the stored token are all stored: the token is never ahead.
    void expectTokenNotAhead() {
        const auto tokenID = storedToken().second;
        const auto stored = storedReadStates();
        service->withState([&](test::ServiceState& s) {
            auto it = s.changeTokens.find(tokenID);
            const std::int64_t covered = it == s.changeTokens.end() ? 0 : it->second;
            for (const auto& [id, seq] : s.articleChanged) {
                if (seq <= covered) {
                    EXPECT_TRUE(stored.count(std::to_string(id))) << "article " << id << " skipped";
                }
            }
        });
    }

    std::vector<double> progressSeen() {
        std::lock_guard lock(progressMutex);
        return progress;
    }

    std::shared_ptr<UnavailableWidgetCenter> widgets;
    std::shared_ptr<SyncTask> task;
    std::mutex progressMutex;
    std::vector<double> progress;
    std::atomic<int> failures{0};
};

} // namespace sync_test
