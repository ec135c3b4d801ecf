#include "app/tasks/TaskRegistration.h"

#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/SyncStatus.h"
#include "app/tasks/BookmarksTask.h"
#include "app/tasks/CleanupTask.h"
#include "app/tasks/ReadTask.h"
#include "app/tasks/SpotlightTask.h"
#include "app/tasks/SyncTask.h"
#include "platform/VIZidivuviv/AnalyticsClient.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/system/Constants.h"
#include "platform/system/NotificationCenter.h"
#include "platform/system/SearchIndex.h"
#include "platform/system/Settings.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/OperationsManager.h"

#include <sstream>
#include <utility>
#include <vector>

namespace mornex {

namespace {

// Launch-time housekeeping (the clean-up, the seeding of the search index) must not crowd the
// launch: it waits until the first sync has had its turn and the user has had a moment with
// what arrived. A sync that never comes (nobody signed in, no network, sync set to manual)
// holds it back at most kLatestSettle.
constexpr double kSettleAfterFirstSync = 30;
constexpr double kLatestSettle = 120;

struct LaunchSettling {
    bool settled = false;
    bool syncHadItsTurn = false;
    std::vector<std::function<void()>> waiting;
    std::shared_ptr<VIZidivuviv::Clock> clock;
    std::vector<VIZidivuviv::Clock::TimerID> timers;
};

LaunchSettling& settling() {
    static LaunchSettling s;
    return s;
}

void cancelSettlingTimers() {
    auto& s = settling();
    if (s.clock)
        for (auto id : s.timers) s.clock->cancel(id);
    s.timers.clear();
}

// Main thread.
void settleLaunchAfter(double seconds) {
    auto& s = settling();
    if (!s.clock) s.clock = VIZidivuviv::OperationsManager::shared().clock();
    s.timers.push_back(s.clock->scheduleAfter(VIZidivuviv::seconds(seconds),
                                              [] { VIZidivuviv::postToMain(launchSettled); }));
}

void firstSyncHadItsTurn() {
    auto& s = settling();
    if (s.settled || s.syncHadItsTurn) return;
    s.syncHadItsTurn = true;
    settleLaunchAfter(kSettleAfterFirstSync);
}

} // namespace

void whenLaunchSettled(std::function<void()> work) {
    VIZidivuviv::assertMainThread();
    auto& s = settling();
    if (s.settled) return work();
    s.waiting.push_back(std::move(work));
}

void launchSettled() {
    VIZidivuviv::assertMainThread();
    auto& s = settling();
    if (s.settled) return;
    s.settled = true;
    cancelSettlingTimers();
    for (auto& work : std::exchange(s.waiting, {})) work();
}

void installBackgroundTasks() { BaseCoordinator::setOperationsSetup(setupBackgroundTasks); }

void setupBackgroundTasks(BaseCoordinator& coordinator) {
    VIZidivuviv::assertMainThread();
    auto& manager = VIZidivuviv::OperationsManager::shared();
    std::weak_ptr<BaseCoordinator> weak = coordinator.weak_from_this();
    // A new launch (or, in tests, a new coordinator): its own settling.
    cancelSettlingTimers();
    settling() = LaunchSettling{};
    settling().clock = manager.clock();
    settleLaunchAfter(kLatestSettle);

    manager.add(std::make_shared<ReadTask>(), weak);
    auto sync = std::make_shared<SyncTask>(weak);
    sync->setSyncProgressCallback([weak](double value) { handleSyncProgress(weak, value); });
    sync->setSyncFailedCallback(syncFailureHandler(weak));
    manager.add(sync);
    wakeSyncOnSignIn(sync);
    manager.add(std::make_shared<BookmarksTask>(weak));
    auto spotlight = std::make_shared<SpotlightTask>();
    spotlight->coordinator = weak;
    manager.add(spotlight);
    std::weak_ptr<SpotlightTask> weakSpotlight = spotlight;
    whenLaunchSettled([weakSpotlight] {
        if (auto task = weakSpotlight.lock()) seedSearchIndex(task);
    });

    if (dynamic_cast<MacCoordinator*>(&coordinator)) {
        auto cleanup = std::make_shared<CleanupTask>();
        manager.add(cleanup);
        std::weak_ptr<CleanupTask> weakCleanup = cleanup;
        whenLaunchSettled([weakCleanup] {
            if (auto task = weakCleanup.lock()) task->tickle(0);
        });
    }
}

void wakeSyncOnSignIn(const std::shared_ptr<SyncTask>& sync) {
    // A run that found nobody signed in sleeps until woken; a sign-in is what it waits for.
    // With a stored user the launch's first run is under way when the sign-in is told, so
    // nothing is woken twice; a run that still found nobody wakes itself as it ends.
    static ObservationToken signedIn;
    std::weak_ptr<SyncTask> weakSync = sync;
    signedIn = NotificationCenter::defaultCenter().addObserver(NotificationName::userDidUpdate, [weakSync](const auto&) {
        if (auto task = weakSync.lock()) task->wakeIfSignedInWhileAsleep();
    });
}

void seedSearchIndex(const std::shared_ptr<SpotlightTask>& spotlight) {
    static const SettingKey<bool> feedsIndexed("CS:2022.04.hasIndexedFeeds", false);
    static const SettingKey<bool> articlesIndexed("CS:2022.04.hasIndexedArticles", false);
    static const SettingKey<bool> articlesReindexed("CS:2022.04.hasIndexedArticles.reset-01", false);
    // How far a seeding got: a quit in the middle resumes there at the next launch.
    static const SettingKey<std::int64_t> seededThrough("CS:2022.04.hasIndexedArticles.seededThrough", 0);
    std::weak_ptr<SpotlightTask> weak = spotlight;
    if (!feedsIndexed.value()) {
        VIZidivuviv::WorkerPool::shared().post([weak] {
            if (auto task = weak.lock()) task->queueFeeds();
        });
        feedsIndexed.setValue(true);
    }
    if (articlesIndexed.value() && articlesReindexed.value()) return;
    // The flags are set once every article is in: a seeding fills the articles domain anew,
    // so it also stands for the one refill of that domain and never runs twice.
    spotlight->seedingProgress = [](std::int64_t lastRowID, bool finished) {
        VIZidivuviv::postToMain([lastRowID, finished] {
            seededThrough.setValue(lastRowID);
            if (!finished) return;
            articlesIndexed.setValue(true);
            articlesReindexed.setValue(true);
        });
    };
    const std::int64_t from = seededThrough.value();
    auto queueArticles = [weak, from] {
        VIZidivuviv::WorkerPool::shared().post([weak, from] {
            if (auto task = weak.lock()) task->queueArticleObjects(from);
        });
    };
    // An index filled before the refill was asked for: emptied once, before its seeding starts.
    if (!articlesIndexed.value() || from > 0) {
        queueArticles();
        return;
    }
    VIZidivuviv::runAsync(
        [] { SpotlightTask::searchIndex()->deleteSearchableItemsWithDomainIdentifiers({SpotlightTask::ARTICLES_DOMAIN}); },
        [queueArticles](std::exception_ptr error) {
            if (error) {
                VIZidivuviv::OperationsManager::logger().error(
                    "Error evicting indexed items for CS:2022.04.hasIndexedArticles.reset-01");
                return;
            }
            queueArticles();
        });
}

void handleSyncProgress(const std::weak_ptr<BaseCoordinator>& weak, double value) {
    VIZidivuviv::assertMainThread();
    std::ostringstream text;
    text << value;
    std::string shown = text.str();
    if (shown.find('.') == std::string::npos) shown += ".0";
    VIZidivuviv::OperationsManager::logger().info("Sync progress: " + shown);
    auto coordinator = weak.lock();
    if (!coordinator) return;
    if (value == 0.0 && coordinator->syncProgress() == 0.0) coordinator->analytics().recordEvent("Sync started");
    coordinator->setSyncProgress(value);
    coordinator->updateCounters();
    if (coordinator->syncTaskProgressCallback) coordinator->syncTaskProgressCallback(value);
    if (value == 1.0) {
        firstSyncHadItsTurn();
        SyncStatus::shared().setServiceUnreachable(false);
        coordinator->syncCompleted();
    }
}

std::function<void(std::exception_ptr, bool)> syncFailureHandler(std::weak_ptr<BaseCoordinator> coordinator) {
    return [coordinator = std::move(coordinator)](std::exception_ptr error, bool storedPages) {
        handleSyncFailure(coordinator, error, storedPages);
    };
}

void handleSyncFailure(const std::weak_ptr<BaseCoordinator>& weak, const std::exception_ptr& error, bool storedPages) {
    VIZidivuviv::assertMainThread();
    firstSyncHadItsTurn();
    auto coordinator = weak.lock();
    if (!coordinator) return;
    SyncStatus::shared().setServiceUnreachable(SyncTask::isUnreachable(error) ||
                                               !VIZidivuviv::OperationsManager::shared().isReachable());
    coordinator->setSyncProgress(0);
    coordinator->endResync();
    // A run that failed before storing a page changed no counts: a recount would only hold up
    // (and cancel) the one under way, at launch the first.
    if (storedPages) coordinator->updateCounters();
}

} // namespace mornex
