#pragma once

#include "app/coordinator/TaskSeams.h"
#include "app/coordinator/ArticleIntake.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/OperationTask.h"
#include "records/TUDTOChangeSet.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {
class ManagedObjectContext;
class SyncMO;
} // namespace Plinth

namespace mornex {

class BaseCoordinator;
struct FetchedSyncPage;

// The background task "Sync": keeps the store in step with the service. A run fetches the
// feeds and folders and merges them, has the coordinator merge the smart folders, then takes
// the change sets page by page from the stored token. Each page is stored in one transaction
// (applyArticlePage); the run's new token and the read states of all its pages are stored with
// the last page, so a run cut short leaves the token it started from and the next run fetches
// the whole change set again. Progress (0 to 1) goes to `syncProgressCallback` on the main
// thread. A run that could not reach the service is tried again after a growing delay (or
// the service's "Retry-After"), shared with the read marks, and at once when the network
// comes back or the service answers the read marks.
//
// The whole run happens on the task's executor (its actor): run() does the work and ends
// the run with cleanup().
class SyncTask : public VIZidivuviv::OperationTask, public SyncRecordKeeper {
public:
    explicit SyncTask(std::weak_ptr<BaseCoordinator> coordinator);
    ~SyncTask() override;

    std::string name() const override { return "Sync"; }
    bool needsToRunInIsolation() const override { return true; }
    std::shared_ptr<VIZidivuviv::TaskContext> viewContextFromApp() const override;
    void started() override;
    void run() override;
    void cleanup() override;

    // The registered "Sync" task, or null.
    static std::shared_ptr<SyncTask> registered();
    // Wakes the registered task after `seconds`; false when there is none.
    static bool wake(double seconds = 0);
    // Any thread: runs the task now when someone is signed in and it sleeps for want of a
    // user (between runs, no wake-up set).
    void wakeIfSignedInWhileAsleep();

    // Schedules the next run from the refresh setting ("macKeyRefreshFeeds").
    void setupNextWakeUp();
    // Main thread, after the refresh setting changed: brings a later run forward.
    void refreshIntervalChanged();
    // The network may be back: a run that could not reach the service is tried again now.
    void reachabilityChanged(bool connected);
    // Whether the run failed because the service could not be reached: no connection, a
    // time-out, too many requests, or the service unavailable behind its gateway.
    static bool isUnreachable(const std::exception_ptr& error);
    // Any thread: the next run loads the sync record afresh (account reset, purge).
    void resetSyncItem() override;

    // Main-thread progress handler (the coordinator's): 0 when a run starts, the share of pages
    // done while paging, 1 once when a run has completed. A failed run reports no 1: it calls
    // the failure handler instead, told whether the failed run stored any page.
    using SyncFailedCallback = std::function<void(std::exception_ptr, bool storedPages)>;
    void setSyncProgressCallback(std::function<void(double)> callback);
    void setSyncFailedCallback(SyncFailedCallback callback);
    // The current run was started by a push: no summary notifications.
    void setFromArticlePush(bool v) { fromArticlePush_ = v; }
    bool fromArticlePush() const { return fromArticlePush_; }
    // Pages the current run expects and has done (1 and 1 at rest).
    double totalProgress() const { return totalProgress_; }
    double currentProgress() const { return currentProgress_; }
    // Whether the sync in progress (or the last one) started from no token.
    bool isFreshSync() const { return isFreshSync_; }

    // What the last run took in: pages, articles, and the time spent storing them (elapsed,
    // and on the store's thread's CPU).
    struct RunStats {
        std::uint64_t pages = 0;
        std::uint64_t articles = 0;
        double storeSeconds = 0;
        double storeCPUSeconds = 0;
    };
    RunStats lastRunStats() const;

    // Called on the store's thread after each page is stored (page number from 1); what it
    // throws fails the run there, before the next page. Lets tests cut a run between two pages.
    std::function<void(std::uint64_t)> afterPageStored;
    // Called on the store's thread inside each page's transaction, before it commits.
    std::function<void(std::uint64_t)> whilePageStored;

    static const VIZidivuviv::HVLogger& logger();

private:
    void runSyncTask();
    void releaseMemory();
    void performSync();
    void syncFeedsAndFolders();
    void setupSync();
    void syncNow(const std::string& token, const std::string& tokenID);
    // One page as the store's thread took it in.
    struct StoredPage {
        std::uint64_t number = 0;
        std::size_t articles = 0;
        std::size_t reads = 0;
        bool appliedReadStates = false;
        bool notify = false;
        double seconds = 0;
        double cpuSeconds = 0;
        IntakeResult result;
    };
    // Queues the page on the store's thread; the future throws the page's error. Skipped once
    // `stop` is set. The page's read states join `earlierReads`; the last page takes them all
    // and the run's token.
    std::future<StoredPage> storePage(FetchedSyncPage page, bool last,
                                      std::vector<std::map<std::string, bool>>& earlierReads,
                                      std::shared_ptr<std::atomic<bool>> stop);
    // The page's aftermath on this thread: statistics, logs, notifications, search.
    void finishPage(const StoredPage& page);
    void finishSync();
    // Answers whether the run could not reach the service.
    bool handleSyncError(const std::exception_ptr& error);
    // After a run that could not reach the service: the next try, sooner than the refresh
    // setting's run unless the service asked for a longer wait.
    void scheduleRetry(const std::exception_ptr& error);
    void reportProgress(double progress);
    // The new articles of a page: local notifications (when notificationsWanted()), then the
    // search index.
    void postNotifications(const std::vector<std::string>& valid);
    bool notificationsWanted();
    void queueForSearch(const std::vector<std::string>& valid);
    Plinth::ManagedObjectContext& context() const;
    // Runs `fn` with the coordinator while it exists; the reference taken for it is let go on
    // the main thread, where the coordinator must end.
    void withCoordinator(const std::function<void(BaseCoordinator&)>& fn) const;

    std::weak_ptr<BaseCoordinator> coordinator_;
    std::shared_ptr<Plinth::SyncMO> syncItem_;
    std::atomic<bool> isFreshSync_{false};
    // The feeds this run found gone (the sync's executor): their articles go with them, also
    // those the run's pages bring.
    std::vector<std::int64_t> goneFeedIDs_;
    void removeArticlesOfGoneFeeds(Plinth::ManagedObjectContext& ctx);
    std::atomic<double> totalProgress_{1.0};
    std::atomic<double> currentProgress_{1.0};
    std::atomic<bool> fromArticlePush_{false};
    std::atomic<bool> syncSetup_{false};
    std::atomic<bool> dropSyncItem_{false};
    // The first change set of the current run (its custom titles are applied at the end).
    std::optional<TUDTOChangeSet> inProgressChangeSet_;
    mutable std::mutex callbackMutex_;
    RunStats stats_;
    std::shared_ptr<std::function<void(double)>> syncProgressCallback_;
    std::shared_ptr<SyncFailedCallback> syncFailedCallback_;
};

} // namespace mornex
