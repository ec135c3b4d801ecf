#include "app/tasks/SyncTask.h"

#include "Networking/FeedsManager/FeedsManager.h"
#include "app/coordinator/BaseCoordinator.h"
#include "app/tasks/NewArticleNotifications.h"
#include "app/tasks/NotificationSelection.h"
#include "app/tasks/ServiceBackoff.h"
#include "app/tasks/SpotlightTask.h"
#include "app/tasks/WidgetManager.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/Plinth/model/SyncMO.h"
#include "platform/Plinth/model/SyncStore.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/VIZidivuviv/OperationsManager.h"
#include "platform/system/SettingsKeys.h"

#include "platform/Plinth/PageCache.h"
#include <sqlite3.h>
#include <QByteArray>

#include <algorithm>
#include <charconv>

namespace mornex {

namespace {

std::string base64(const std::string& text) {
    return QByteArray::fromStdString(text).toBase64().toStdString();
}

// Whether the whole text is a signed 64-bit decimal integer.
bool isDecimalInteger(const std::string& text) {
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = first + text.size();
    if (*first == '+') ++first;
    if (first == last || (*first == '-' && first + 1 == last)) return false;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last;
}

// The token a sync without one starts from: the earliest date the service knows.
std::string startingToken() {
    return base64(Plinth::SyncStore::dateFormatter().string(Plinth::distantPast()));
}

} // namespace

const VIZidivuviv::HVLogger& SyncTask::logger() {
    static const VIZidivuviv::HVLogger log("Mornex", "SyncTask");
    return log;
}

SyncTask::SyncTask(std::weak_ptr<BaseCoordinator> coordinator) : coordinator_(std::move(coordinator)) {}

SyncTask::~SyncTask() = default;

std::shared_ptr<VIZidivuviv::TaskContext> SyncTask::viewContextFromApp() const {
    return Plinth::PersistenceController::shared()->viewContext();
}

std::shared_ptr<SyncTask> SyncTask::registered() {
    return std::dynamic_pointer_cast<SyncTask>(VIZidivuviv::OperationsManager::shared().task("Sync"));
}

bool SyncTask::wake(double seconds) {
    auto task = registered();
    if (!task) return false;
    task->tickle(seconds);
    return true;
}

void SyncTask::wakeIfSignedInWhileAsleep() {
    if (FeedsManager::shared().userID() && !isTaskRunning() && VIZidivuviv::isDistantFuture(nextWakeup())) tickle(0);
}

void SyncTask::setSyncProgressCallback(std::function<void(double)> callback) {
    std::lock_guard lock(callbackMutex_);
    syncProgressCallback_ = callback ? std::make_shared<std::function<void(double)>>(std::move(callback)) : nullptr;
}

void SyncTask::setSyncFailedCallback(SyncFailedCallback callback) {
    std::lock_guard lock(callbackMutex_);
    syncFailedCallback_ = callback ? std::make_shared<SyncFailedCallback>(std::move(callback)) : nullptr;
}

void SyncTask::started() { logger().info("Started"); }

SyncTask::RunStats SyncTask::lastRunStats() const {
    std::lock_guard lock(callbackMutex_);
    return stats_;
}

Plinth::ManagedObjectContext& SyncTask::context() const {
    auto ctx = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(taskContext());
    if (!ctx) throw makeError("The sync has no store context.", 500);
    return *ctx;
}

void SyncTask::withCoordinator(const std::function<void(BaseCoordinator&)>& fn) const {
    auto coordinator = coordinator_.lock();
    if (!coordinator) return;
    try {
        fn(*coordinator);
    } catch (...) {
        VIZidivuviv::postToMain([c = std::move(coordinator)] {});
        throw;
    }
    VIZidivuviv::postToMain([c = std::move(coordinator)] {});
}

void SyncTask::run() {
    if (syncSetup_) {
        logger().warning("Already running");
        return;
    }
    if (!FeedsManager::shared().userID()) {
        logger().warning("No user setup. Exiting");
        setNextWakeup(VIZidivuviv::distantFuture());
        cleanup();
        // A sign-in that came while this run was ending found it still running and woke
        // nothing (at launch the stored user is signed in just after the tasks are added).
        wakeIfSignedInWhileAsleep();
        return;
    }
    if (auto ctx = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(taskContext())) {
        ctx->setShouldDeleteInaccessibleFaults(true);
        ctx->setAutomaticallyMergesChangesFromParent(true);
        ctx->setMergePolicy(Plinth::MergePolicy::overwrite);
    }
    logger().info("Running");
    runSyncTask();
}

void SyncTask::runSyncTask() {
    {
        // A run that fails before its pages reports none.
        std::lock_guard lock(callbackMutex_);
        stats_ = {};
    }
    std::exception_ptr error;
    try {
        performSync();
        finishSync();
    } catch (...) {
        error = std::current_exception();
    }
    bool unreachable = false;
    if (!error) {
        VIZidivuviv::OperationsManager::shared().noteServiceAvailable(this);
        reportProgress(1.0);
        if (auto bookmarks = VIZidivuviv::OperationsManager::shared().task("BookmarksTask")) bookmarks->tickle(1.0);
    } else {
        unreachable = handleSyncError(error);
    }
    if (unreachable) scheduleRetry(error);
    else setupNextWakeUp();
    cleanup();
    releaseMemory();
}

// What a run took is given back when it ends: a large page fills the store connections' page
// caches and grows the heap by its reply and articles, and both would otherwise be kept for
// reuse while the app sits idle until the next run.
void SyncTask::releaseMemory() {
    if (auto ctx = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(taskContext()))
        if (auto store = ctx->persistentStoreCoordinator()) store->releaseIdleMemory();
    Plinth::trimHeap();
}

void SyncTask::performSync() {
    syncFeedsAndFolders();
    withCoordinator([](BaseCoordinator& coordinator) { coordinator.syncSmartFolders(); });
    setupSync();
}

void SyncTask::setupSync() {
    logger().info("Starting sync");
    syncSetup_ = true;
    inProgressChangeSet_.reset();
    auto& ctx = context();
    // The record is loaded at every run: a reset, a purge or a failed run never leaves a stale
    // one behind, and a fresh sync is fresh for the run it was decided for only.
    auto [token, tokenID] = ctx.performAndWait([&] {
        auto record = Plinth::SyncStore::shared().getSyncItem(ctx);
        const std::string id = record->syncTokenID().value_or("");
        if (isDecimalInteger(id)) {
            const std::string corrected = base64(id);
            record->setSyncTokenID(corrected);
            logger().verbose("Corrected sync token ID during setupSync(); original: " + id + "; updated: " + corrected + ";");
        }
        isFreshSync_ = record->syncTokenID() == std::string(Plinth::DEFAULT_SYNC_TOKEN_ID);
        if (isFreshSync_) {
            record->setSyncToken(startingToken());
            logger().info("Is fresh sync, Updated Sync item to: " + record->syncToken().value_or("nil"));
        }
        ctx.saveIfNeeded();
        syncItem_ = record;
        return std::make_pair(record->syncToken().value_or(startingToken()),
                              record->syncTokenID().value_or(Plinth::DEFAULT_SYNC_TOKEN_ID));
    });
    syncNow(token, tokenID);
}

void SyncTask::finishSync() {
    auto& ctx = context();
    ctx.performAndWait([&] {
        ctx.saveIfNeeded();
        // Unread articles the service left unread for two weeks read as read.
        try {
            auto& articles = Plinth::ArticlesStore::shared();
            auto ids = articles.endOfSyncIDs(ctx);
            if (!ids.empty()) articles.mark(Plinth::ArticleFlag::read, true, ids, ctx);
        } catch (const std::exception& e) {
            logger().warning(std::string("Could not mark old articles read: ") + e.what());
        }
        // The run's pages may have brought articles of a feed it found gone.
        try {
            removeArticlesOfGoneFeeds(ctx);
        } catch (const std::exception& e) {
            logger().warning(std::string("Could not remove the articles of gone feeds: ") + e.what());
        }
        goneFeedIDs_.clear();
    });
    Plinth::PersistenceController::shared()->saveAllContexts();
    const auto now = std::chrono::system_clock::now();
    std::weak_ptr<BaseCoordinator> weak = coordinator_;
    VIZidivuviv::postToMain([weak, now] {
        VIZidivuviv::assertMainThread();
        if (auto coordinator = weak.lock()) coordinator->setLastUpdated(now);
        WidgetManager::shared().markWidgetsNeedUpdate();
    });
}

bool SyncTask::handleSyncError(const std::exception_ptr& error) {
    logger().error("Error during sync: " + errorDescription(error));
    try {
        auto& ctx = context();
        ctx.performAndWait([&] { ctx.reset(); });
    } catch (const std::exception&) {
    }
    syncItem_.reset();
    const bool unreachable = isUnreachable(error) || !VIZidivuviv::OperationsManager::shared().isReachable();
    if (unreachable) noteSyncNeededWhenOnline();
    std::shared_ptr<SyncFailedCallback> callback;
    bool storedPages = false;
    {
        std::lock_guard lock(callbackMutex_);
        callback = syncFailedCallback_;
        // Read now: the next run resets the stats, maybe before the main thread hears of this one.
        storedPages = stats_.pages > 0;
    }
    if (callback) VIZidivuviv::postToMain([callback, error, storedPages] { (*callback)(error, storedPages); });
    return unreachable;
}

void SyncTask::reportProgress(double progress) {
    std::shared_ptr<std::function<void(double)>> callback;
    {
        std::lock_guard lock(callbackMutex_);
        callback = syncProgressCallback_;
    }
    if (callback) VIZidivuviv::postToMain([callback, progress] { (*callback)(progress); });
}

void SyncTask::setupNextWakeUp() {
    const auto raw = Keys::macKeyRefreshFeeds().value();
    const auto key = refreshIntervalKeysFromRaw(raw);
    logger().info("on Mac, setting next wake up for " + (key ? rawValue(*key) : std::string("nil")));
    const auto seconds = key ? refreshIntervalSeconds(*key) : std::nullopt;
    // A run uses its wake-up up when it starts, so a wake-up here was asked for during the run
    // (Refresh, a push, the end of a resync): it stays, and is the one run that follows.
    if (seconds) tickle(static_cast<double>(*seconds));
    logger().info("did set next wake up to " + VIZidivuviv::dateDescription(nextWakeup()));
}

void SyncTask::refreshIntervalChanged() {
    const auto key = refreshIntervalKeysFromRaw(Keys::macKeyRefreshFeeds().value());
    const auto seconds = key ? refreshIntervalSeconds(*key) : std::nullopt;
    if (!seconds) return;
    if (nextWakeup() >= now() + std::chrono::seconds(*seconds)) setupNextWakeUp();
}

bool SyncTask::isUnreachable(const std::exception_ptr& error) { return isServiceUnavailable(error); }

void SyncTask::scheduleRetry(const std::exception_ptr& error) {
    const auto key = refreshIntervalKeysFromRaw(Keys::macKeyRefreshFeeds().value());
    const auto interval = key ? refreshIntervalSeconds(*key) : std::nullopt;
    // Set to "Manually", the failed run was still one the user or the launch asked for: it
    // is tried again until it goes through, at most an hour apart (the longest interval),
    // unless the service asked for a longer wait. The read marks wait as long.
    const double longest = interval ? static_cast<double>(*interval) : 3600.0;
    const double delay = backOffFromService(*this, error, longest);
    logger().info("The service could not be reached; trying again in " + std::to_string(static_cast<long long>(delay)) + " s");
}

void SyncTask::reachabilityChanged(bool connected) {
    if (!connected) return;
    auto& manager = VIZidivuviv::OperationsManager::shared();
    if (manager.serviceBackoff().failures == 0) return;
    manager.retryServiceNow();
    if (!isTaskRunning()) tickle(0);
}

void SyncTask::resetSyncItem() { syncItem_.reset(); }

void SyncTask::cleanup() {
    logger().info("cleaning up");
    syncSetup_ = false;
    fromArticlePush_ = false;
    OperationTask::cleanup();
}

// Whether any smart folder or feed asks for new-article notifications. Most accounts have
// none, and the selection costs a look-up of every article and feed of every page.
bool SyncTask::notificationsWanted() {
    auto& ctx = context();
    return ctx.performAndWait([&] {
        auto wants = [&](auto request, const char* key) {
            request.predicate = Plinth::Predicate::comparison(key, Plinth::PredicateOperator::equalTo, Plinth::Value(true));
            request.fetchLimit = 1;
            return ctx.count(request) > 0;
        };
        return wants(Plinth::SmartFolderMO::fetchRequest(), "notifyNewArticles") ||
               wants(Plinth::FeedLocalMeta::fetchRequest(), "localNotifications");
    });
}

void SyncTask::postNotifications(const std::vector<std::string>& valid) {
    if (valid.empty()) return;
    std::vector<Plinth::ObjectID> ids;
    withCoordinator([&](BaseCoordinator& coordinator) {
        ids = VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
            std::vector<Plinth::ObjectID> out;
            for (const auto& f : coordinator.smartFolders()) out.push_back(f->objectID());
            return out;
        });
    });

    struct Group {
        std::vector<NotificationArticle> articles;
        std::optional<NotificationFeed> feed;
        std::optional<NotificationSmartFolder> smartFolder;
    };
    std::vector<Group> groups;
    std::vector<std::pair<NotificationFeed, std::size_t>> summaries;
    auto& ctx = context();
    ctx.performAndWait([&] {
        std::vector<std::shared_ptr<Plinth::SmartFolderMO>> folders;
        for (const auto& id : ids)
            if (auto f = std::dynamic_pointer_cast<Plinth::SmartFolderMO>(ctx.object(id))) folders.push_back(f);
        const auto selection = selectNewArticleNotifications(valid, folders, ctx);
        auto articlesOf = [&](const std::vector<Plinth::ObjectID>& list) {
            std::vector<NotificationArticle> out;
            for (auto& a : Plinth::ArticlesStore::shared().objects(list, ctx)) out.push_back(NotificationArticle::from(*a));
            return out;
        };
        for (const auto& g : selection.smartFolders)
            if (auto f = std::dynamic_pointer_cast<Plinth::SmartFolderMO>(ctx.object(g.smartFolder)))
                groups.push_back({articlesOf(g.articles), std::nullopt, NotificationSmartFolder::from(*f)});
        for (const auto& g : selection.feeds)
            if (auto f = std::dynamic_pointer_cast<Plinth::FeedMO>(ctx.object(g.feed)))
                groups.push_back({articlesOf(g.articles), NotificationFeed::from(*f), std::nullopt});
        for (const auto& s : selection.summaries)
            if (auto f = Plinth::FeedsStore::shared().feed(s.feedID, ctx)) summaries.emplace_back(NotificationFeed::from(*f), s.count);
    });
    if (groups.empty() && summaries.empty()) return;

    std::weak_ptr<SyncTask> weak = std::static_pointer_cast<SyncTask>(shared_from_this());
    NewArticleNotifications::Environment environment;
    environment.fromArticlePush = [weak] {
        auto self = weak.lock();
        return self && self->fromArticlePush();
    };
    NewArticleNotifications notifications(environment);
    auto lookup = [&ctx](std::int64_t feedID) -> std::optional<NotificationFeed> {
        return ctx.performAndWait([&]() -> std::optional<NotificationFeed> {
            auto feed = Plinth::FeedsStore::shared().feed(feedID, ctx);
            if (!feed) return std::nullopt;
            return NotificationFeed::from(*feed);
        });
    };
    for (const auto& g : groups) {
        if (g.smartFolder)
            notifications.notifySmartFolderArticles(g.articles, *g.smartFolder, lookup);
        else
            notifications.notifyFeedArticles(g.articles, *g.feed);
    }
    const auto now = this->now();
    for (const auto& [feed, count] : summaries)
        VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] { notifications.scheduleSummary(feed, count, now); });
}

void SyncTask::queueForSearch(const std::vector<std::string>& valid) {
    auto spotlight = std::dynamic_pointer_cast<SpotlightTask>(VIZidivuviv::OperationsManager::shared().task("Spotlight"));
    if (!spotlight) return;
    // Identifiers only: the index reads each article when it gets to it, so the sync neither
    // loads its records nor holds their texts until then.
    spotlight->queueStoredArticles(valid);
}

} // namespace mornex
