#include "app/shell/AppDelegate.h"

#include "app/coordinator/MacCoordinator.h"
#include "app/shell/MainWindowController.h"
#include "app/shell/SplitViewController.h"
#include "app/tasks/SyncTask.h"
#include "platform/system/AppServices.h"
#include "platform/system/PlatformServices.h"
#include "platform/system/SettingsKeys.h"
#include "platform/system/SleepWatcher.h"
#include "platform/system/WallClockWatcher.h"
#include "platform/system/UserNotificationCenter.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/OperationsManager.h"

#include <QAction>
#include <QMainWindow>
#include <QNetworkInformation>

namespace mornex::shell {

using VIZidivuviv::assertMainThread;

namespace {

// The task manager follows the network, so runs cut short offline are woken when it is back,
// and a sync that could not reach the service tries again at every change of the network.
// Without a network backend it stays "reachable" and failed runs wait for their retry.
void watchReachability(QObject* context) {
    if (!QNetworkInformation::loadDefaultBackend()) return;
    auto* info = QNetworkInformation::instance();
    auto apply = [](QNetworkInformation::Reachability reachability) {
        const bool offline = reachability == QNetworkInformation::Reachability::Disconnected;
        VIZidivuviv::OperationsManager::shared().setReachability(offline ? 0 : 1);
        if (auto sync = SyncTask::registered()) sync->reachabilityChanged(!offline);
    };
    QObject::connect(info, &QNetworkInformation::reachabilityChanged, context, apply);
    apply(info->reachability());
}

// The window waits for the first counters; background runs (clean-up, indexing, sync) would
// only compete with that first recount, so they start once it is in, or after a few seconds.
void holdTasksUntilFirstCounters(const std::shared_ptr<MacCoordinator>& coordinator, QObject* context) {
    auto& manager = VIZidivuviv::OperationsManager::shared();
    if (manager.isSuspended()) return;
    manager.suspendTasks();
    coordinator->afterFirstCounts(context, [] { VIZidivuviv::OperationsManager::shared().resumeTasks(); });
}

} // namespace

AppDelegate::AppDelegate(std::shared_ptr<MacCoordinator> coordinator) : coordinator_(std::move(coordinator)) {}

AppDelegate::~AppDelegate() = default;

const VIZidivuviv::HVLogger& AppDelegate::logger() {
    static const VIZidivuviv::HVLogger log("Mornex", "AppDelegate", "group.com.halvorsoft.mornex");
    return log;
}

std::shared_ptr<MainWindowController> AppDelegate::mainWindow() const {
    return MainWindowController::from(mainWindowController);
}

std::shared_ptr<ViewController> AppDelegate::splitVC() const { return coordinator_ ? coordinator_->splitVC() : nullptr; }

void AppDelegate::applicationWillFinishLaunching() {
    assertMainThread();
    setupApplication();
}

void AppDelegate::applicationDidFinishLaunching() {
    assertMainThread();
    ReviewPrompt::shared().requestReviewIfAppropriate(3, 5);
}

void AppDelegate::setupApplication() {
    CrashReporter::shared().start();
    if (checkForUpdatesMenuItem) {
        auto& updater = updaterController();
        connect(checkForUpdatesMenuItem, &QAction::triggered, this, [&updater] { updater.checkForUpdates(); });
        // No update service here: the item stays out of the menu.
        checkForUpdatesMenuItem->setVisible(updater.isAvailable());
    }
    if (DEBUG_MENU) {
        DEBUG_MENU->setEnabled(false);
        DEBUG_MENU->setVisible(false);
    }
    Keys::setPlainBoolTrueUnlessTrue(Keys::applicationShowExceptions);
    Keys::setPlainBoolTrueUnlessTrue(Keys::applicationCrashOnExceptions);
    if (registerNotificationCategories) registerNotificationCategories();
    configureRoutes();
    sleepWatcher_ = new SleepWatcher(this);
    connect(sleepWatcher_, &SleepWatcher::willSleep, this, &AppDelegate::willSleep);
    connect(sleepWatcher_, &SleepWatcher::didWake, this, &AppDelegate::didWakeup);
    wallClockWatcher_ = new WallClockWatcher(this);
    connect(wallClockWatcher_, &WallClockWatcher::clockWasSet, this, &AppDelegate::wallClockWasSet);
    // Only the background tasks ask after the network, and they wait for the first counts:
    // loading its backend (a plug-in that asks the system bus) waits with them.
    if (coordinator_) coordinator_->afterFirstCounts(this, [this] { watchReachability(this); });
    else watchReachability(this);
    auto controller = mainWindow();
    if (!controller) return;
    if (auto split = controller->splitViewController(); split && coordinator_) {
        holdTasksUntilFirstCounters(coordinator_, this);
        coordinator_->start(split);
        checkNotificationRegistration(coordinator_, [](bool) {});
    }
    if (auto* window = controller->windowView())
        window->setMinimumSize(MainWindowController::minimumWidth, MainWindowController::minimumHeight);
}

void checkNotificationRegistration(const std::shared_ptr<MacCoordinator>& coordinator, std::function<void(bool)> done) {
    assertMainThread();
    if (RemoteNotifications::shared()->isRegisteredForRemoteNotifications()) {
        coordinator->isRegisteredForNotifications = true;
        return done(true);
    }
    std::weak_ptr<MacCoordinator> weak = coordinator;
    UserNotificationCenter::shared()->getNotificationSettings([weak, done](NotificationAuthorizationStatus status) {
        const bool authorized = status == NotificationAuthorizationStatus::authorized;
        if (auto c = weak.lock()) c->isRegisteredForNotifications = authorized;
        done(authorized);
    });
}

UpdaterController& AppDelegate::updaterController() {
    if (!updaterController_)
        updaterController_ = std::make_unique<UpdaterController>(Keys::autoCheckUpdates().value(), Keys::autoDownloadUpdates().value());
    return *updaterController_;
}

std::set<std::string> AppDelegate::allowedChannels() const {
    if (Keys::wantsBetaReleases().value()) return {"default", "beta"};
    return {};
}

void AppDelegate::willSleep() {
    assertMainThread();
    auto& manager = VIZidivuviv::OperationsManager::shared();
    for (const auto& task : manager.allTasks()) {
        if (task->isTaskRunning()) manager.noteSyncNeededWhenOnline(task);
    }
    manager.suspendTasks();
}

void AppDelegate::didWakeup() {
    assertMainThread();
    auto& manager = VIZidivuviv::OperationsManager::shared();
    manager.resumeTasks();
    if (auto sync = manager.task("Sync")) sync->tickle(0);
    // Woken into another day: Today moves on now, not at the timer armed before the sleep.
    if (coordinator_) coordinator_->dayMayHaveChanged();
}

void AppDelegate::wallClockWasSet() {
    assertMainThread();
    // Timers run on the monotonic clock, which a set wall clock leaves where it was.
    if (coordinator_) coordinator_->dayMayHaveChanged();
}

} // namespace mornex::shell
