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

#include <map>
#include <set>

namespace sync_test {

using namespace coordinator_test;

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
        VIZidivuviv::OperationsManager::shared().setTaskContextFactory(
            [s = store](const std::string& name) -> std::shared_ptr<VIZidivuviv::TaskContext> { return s->newTaskContext(name); });
        task = std::make_shared<SyncTask>(coordinator);
        task->setNextWakeup(VIZidivuviv::distantFuture());  // runs only when a test says so
        task->setSyncProgressCallback([this](double v) {
            std::lock_guard lock(progressMutex);
            progress.push_back(v);
        });
        task->setSyncFailedCallback([this](std::exception_ptr) { ++failures; });
        VIZidivuviv::OperationsManager::shared().add(task);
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
    void addArticles(int first, int n, bool read = false) {
        service->withState([&](test::ServiceState& s) {
            for (int id = first; id < first + n; ++id) {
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
        addArticles(1000, articles);
    }

    void setServiceRead(int id, bool read) {
        service->withState([&](test::ServiceState& s) {
            (*s.article(id))["read"] = read;
            s.touchArticle(id);
        });
    }

    std::map<std::string, bool> storedReadStates() { return sync_test::storedReadStates(*store); }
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
