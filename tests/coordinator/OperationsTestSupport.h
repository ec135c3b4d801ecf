#pragma once

// A signed-in coordinator over the local sync service with the account's feeds stored, and
// the background tasks the account operations talk to.

#include "tests/coordinator/CoordinatorTestSupport.h"

#include "Networking/FeedsManager/FeedsManager+Feeds.h"
#include "app/coordinator/TaskSeams.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/model/SyncMO.h"
#include "platform/Plinth/model/SyncStore.h"
#include "platform/system/Constants.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/Plinth/model/UserMO.h"

#include <fstream>

namespace coordinator_test {

class FakeSpotlight : public VIZidivuviv::OperationTask, public SearchIndexing {
public:
    std::string name() const override { return "Spotlight"; }
    void run() override { cleanup(); }
    void appendFeed(std::shared_ptr<Plinth::TUFeed> feed) override {
        std::lock_guard lock(mutex);
        queued.push_back(feed->feedID);
    }
    void removeIndexedItems(const std::vector<std::string>& ids) override {
        std::lock_guard lock(mutex);
        removed.insert(removed.end(), ids.begin(), ids.end());
    }
    void clearPreviousIndicesAndWake() override { clearPrevious = true; }
    void removeAllIndexedItems() override { removedAll = true; }
    std::vector<std::int64_t> queuedFeeds() {
        std::lock_guard lock(mutex);
        return queued;
    }
    std::vector<std::string> removedItems() {
        std::lock_guard lock(mutex);
        return removed;
    }
    std::mutex mutex;
    std::vector<std::int64_t> queued;
    std::vector<std::string> removed;
    std::atomic<bool> clearPrevious{false}, removedAll{false};
};

class FakeSync : public VIZidivuviv::OperationTask, public SyncRecordKeeper {
public:
    std::string name() const override { return "Sync"; }
    void run() override { cleanup(); }
    void resetSyncItem() override { ++forgotten; }
    std::atomic<int> forgotten{0};
};

class ResettableReadTask : public FakeReadTask {
public:
    void resetPendingReads() override { ++resets; }
    std::atomic<int> resets{0};
};

inline json serviceFeed(std::int64_t id, const std::string& title) {
    return {{"id", id}, {"title", title}, {"url", "https://" + title + ".example/feed"}, {"status", true}};
}

// Article ids as the service's: Alpha's 16 digits past 2^53, others' of 19 digits.
constexpr std::int64_t kAlphaArticles = 9007199254740993;
constexpr std::int64_t kLongArticles = 1000000000000000000;
// The identifier of Alpha's article `n` (from 0; the lower the older).
inline std::string alphaArticle(int n) { return std::to_string(kAlphaArticles + n); }

// `count` articles of a feed, ids from `firstID`, newest first.
inline std::vector<json> serviceArticles(std::int64_t feedID, std::int64_t firstID, int count) {
    std::vector<json> out;
    for (int i = 0; i < count; ++i) {
        char created[32];
        std::snprintf(created, sizeof created, "2026-06-%02dT%02d:%02d:00Z", 1 + i / 600, (i / 60) % 10, i % 60);
        out.push_back({{"id", firstID + i}, {"feedID", feedID}, {"title", "A" + std::to_string(firstID + i)},
                       {"url", "https://x.example/" + std::to_string(firstID + i)}, {"created", created}, {"read", false},
                       {"bookmarked", false}});
    }
    return out;
}

class OperationsTest : public CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        auto& manager = VIZidivuviv::OperationsManager::shared();
        manager.add(spotlight);
        manager.add(sync);
        manager.add(reads);
        // Alpha (1) in News (10), Beta (2) without folder, 45 articles of Alpha.
        service->withState([](test::ServiceState& s) {
            s.feeds = {serviceFeed(1, "alpha"), serviceFeed(2, "beta")};
            s.folders = {{{"id", 10}, {"title", "News"}, {"feedIDs", {1}}}};
            s.articles = serviceArticles(1, kAlphaArticles, 45);
        });
    }

    // The stored user signed in, the account's feeds and folders stored as a sync stores them.
    void signInAndSync() {
        inBackground([](Plinth::ManagedObjectContext& ctx) { Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx); });
        startCoordinator();
        syncFeedsAndFolders();
    }

    void syncFeedsAndFolders() {
        auto ctx = store->backgroundContext();
        getFeeds(FeedsManager::shared(), ctx);
        ctx->performAndWait([&] { ctx->save(); });
        advance(0.1);
    }

    // Runs `fn` on the background context (store state) and answers its value.
    template <class F>
    auto stored(F&& fn) {
        auto ctx = store->backgroundContext();
        return ctx->performAndWait([&] {
            ctx->refreshAllObjects();
            return fn(*ctx);
        });
    }

    std::shared_ptr<Plinth::FeedMO> storedFeed(Plinth::ManagedObjectContext& ctx, std::int64_t id) {
        for (auto& f : Plinth::Managed::fetch<Plinth::FeedMO>(ctx))
            if (f->feedID() == id) return f;
        return nullptr;
    }
    std::shared_ptr<Plinth::FolderMO> storedFolder(Plinth::ManagedObjectContext& ctx, std::int64_t id) {
        for (auto& f : Plinth::Managed::fetch<Plinth::FolderMO>(ctx))
            if (f->folderID() == id) return f;
        return nullptr;
    }
    // Rows in the store (a context of its own: unsaved changes elsewhere do not count).
    std::size_t count(const std::string& entity) {
        auto ctx = store->temporaryContext("count", false);
        return ctx->performAndWait([&] { return static_cast<std::size_t>(ctx->count(Plinth::FetchRequestBase(entity))); });
    }
    std::vector<std::int64_t> publishedFeedIDs() {
        return onMain([&] {
            std::vector<std::int64_t> ids;
            for (const auto& f : coordinator->feeds()) ids.push_back(f->feedID());
            std::sort(ids.begin(), ids.end());
            return ids;
        });
    }
    json serviceFolder(std::int64_t id) {
        return service->withState([&](test::ServiceState& s) { return s.folder(id) ? *s.folder(id) : json(); });
    }

    std::shared_ptr<FakeSpotlight> spotlight = std::make_shared<FakeSpotlight>();
    std::shared_ptr<FakeSync> sync = std::make_shared<FakeSync>();
    std::shared_ptr<ResettableReadTask> reads = std::make_shared<ResettableReadTask>();
};

} // namespace coordinator_test
