#include "app/coordinator/BaseCoordinator.h"

#include "app/coordinator/CoordinatorSettings.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/system/Keychain.h"
#include "platform/VIZidivuviv/AnalyticsClient.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/CoalescingQueue.h"
#include "platform/VIZidivuviv/Debouncer.h"
#include "platform/VIZidivuviv/MainThread.h"

namespace mornex {

using VIZidivuviv::assertMainThread;

namespace {

template <class T, class Signal>
QMetaObject::Connection subscribe(BaseCoordinator* self, const QObject* receiver, Signal signal, const T& current,
                                  std::function<void(const T&)> fn) {
    assertMainThread();
    fn(current);
    return QObject::connect(self, signal, receiver ? receiver : self, [fn](const T& v) { fn(v); });
}

} // namespace

BaseCoordinator::BaseCoordinator()
    : feedsFRCDebouncer_(std::make_unique<VIZidivuviv::Debouncer>(0.1)),
      foldersFRCDebouncer_(std::make_unique<VIZidivuviv::Debouncer>(0.1)),
      smartFoldersFRCDebouncer_(std::make_unique<VIZidivuviv::Debouncer>(0.1)),
      keychain_(std::make_unique<KeychainWrapper>(Keychain::kApplicationIdentifier)),
      updateCountersQueue_(std::make_unique<VIZidivuviv::CoalescingQueue>("updateCountersCoalescingQueue", 0.25)),
      analytics_(std::make_unique<VIZidivuviv::AnalyticsClient>(CoordinatorKeys::analyticsURL().value(),
                                                                 CoordinatorKeys::analyticsAPIKey().value(),
                                                                 std::nullopt, 30.0, 50, true)) {
    assertMainThread();
}

BaseCoordinator::~BaseCoordinator() {
    if (auto clock = dayClock_.lock(); clock && dayTimer_) clock->cancel(dayTimer_);
}

const VIZidivuviv::HVLogger& BaseCoordinator::logger() {
    static const VIZidivuviv::HVLogger log("Mornex", "Coordinator", Plinth::APP_GROUP_ID);
    return log;
}

// --- Published state ---

void BaseCoordinator::setTotalUnread(std::uint64_t v) {
    assertMainThread();
    totalUnread_ = v;
    emit totalUnreadChanged(v);
    updateAppBadge();  // also for the same value
}

void BaseCoordinator::setTotalToday(std::uint64_t v) {
    assertMainThread();
    totalToday_ = v;
    emit totalTodayChanged(v);
}

void BaseCoordinator::setTotalBookmarks(std::uint64_t v) {
    assertMainThread();
    totalBookmarks_ = v;
    emit totalBookmarksChanged(v);
}

void BaseCoordinator::setFeeds(FeedList v) {
    assertMainThread();
    feeds_ = std::move(v);
    emit feedsChanged(feeds_);
    if (!feeds_.empty() && preSyncMetadata_ && !preSyncMetadata_->items.empty()) updatePreSyncMetadataOnFeeds();
}

void BaseCoordinator::setFolders(FolderList v) {
    assertMainThread();
    folders_ = std::move(v);
    emit foldersChanged(folders_);
}

void BaseCoordinator::setFeedsWithoutFolders(FeedList v) {
    assertMainThread();
    feedsWithoutFolders_ = std::move(v);
    emit feedsWithoutFoldersChanged(feedsWithoutFolders_);
}

void BaseCoordinator::setSmartFolders(SmartFolderList v) {
    assertMainThread();
    smartFolders_ = std::move(v);
    emit smartFoldersChanged(smartFolders_);
}

void BaseCoordinator::setSyncProgress(double v) {
    assertMainThread();
    syncProgress_ = v;
    emit syncProgressChanged(v);
}

void BaseCoordinator::setLastUpdated(std::optional<VIZidivuviv::Date> v) {
    assertMainThread();
    lastUpdated_ = v;
    emit lastUpdatedChanged();
}

QMetaObject::Connection BaseCoordinator::subscribeTotalUnread(const QObject* r, std::function<void(std::uint64_t)> fn) {
    return subscribe<std::uint64_t>(this, r, &BaseCoordinator::totalUnreadChanged, totalUnread_, std::move(fn));
}
QMetaObject::Connection BaseCoordinator::subscribeTotalToday(const QObject* r, std::function<void(std::uint64_t)> fn) {
    return subscribe<std::uint64_t>(this, r, &BaseCoordinator::totalTodayChanged, totalToday_, std::move(fn));
}
QMetaObject::Connection BaseCoordinator::subscribeTotalBookmarks(const QObject* r, std::function<void(std::uint64_t)> fn) {
    return subscribe<std::uint64_t>(this, r, &BaseCoordinator::totalBookmarksChanged, totalBookmarks_, std::move(fn));
}
QMetaObject::Connection BaseCoordinator::subscribeFeeds(const QObject* r, std::function<void(const FeedList&)> fn) {
    return subscribe<FeedList>(this, r, &BaseCoordinator::feedsChanged, feeds_, std::move(fn));
}
QMetaObject::Connection BaseCoordinator::subscribeFolders(const QObject* r, std::function<void(const FolderList&)> fn) {
    return subscribe<FolderList>(this, r, &BaseCoordinator::foldersChanged, folders_, std::move(fn));
}
QMetaObject::Connection BaseCoordinator::subscribeFeedsWithoutFolders(const QObject* r, std::function<void(const FeedList&)> fn) {
    return subscribe<FeedList>(this, r, &BaseCoordinator::feedsWithoutFoldersChanged, feedsWithoutFolders_, std::move(fn));
}
QMetaObject::Connection BaseCoordinator::subscribeSmartFolders(const QObject* r, std::function<void(const SmartFolderList&)> fn) {
    return subscribe<SmartFolderList>(this, r, &BaseCoordinator::smartFoldersChanged, smartFolders_, std::move(fn));
}
QMetaObject::Connection BaseCoordinator::subscribeSyncProgress(const QObject* r, std::function<void(double)> fn) {
    return subscribe<double>(this, r, &BaseCoordinator::syncProgressChanged, syncProgress_, std::move(fn));
}

void BaseCoordinator::setNeedsUpdateCounters(bool v) {
    const bool was = needsUpdateCounters_.exchange(v);
    if (was || !v) return;
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    auto recount = [weak] {
        assertMainThread();
        if (auto self = weak.lock()) self->updateCounters();
    };
    if (VIZidivuviv::isMainThread()) recount();
    else VIZidivuviv::postToMain(recount);
}

// --- Hooks ---

void BaseCoordinator::showLaunchVC(bool) { fatal("Implement in subclass"); }
void BaseCoordinator::showMainScene() { fatal("Implement in subclass"); }

// --- Task manager delegate ---

void BaseCoordinator::present(const std::exception_ptr& error) {
    if (auto* split = dynamic_cast<SplitVC*>(splitVC_.get())) split->presentError(error);
}

// --- Providers ---

std::shared_ptr<Plinth::FeedMO> BaseCoordinator::feedForID(std::int64_t feedID, Plinth::ManagedObjectContext& context) {
    // The published records live on the main thread: only their id crosses over.
    auto id = VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
        auto f = feed(feedID);
        return f ? f->objectID() : Plinth::ObjectID();
    });
    if (id.isNull() || id.isTemporaryID()) return nullptr;
    return context.performAndWait([&] { return Plinth::Managed::object<Plinth::FeedMO>(id, context); });
}

std::shared_ptr<Plinth::FolderMO> BaseCoordinator::folderForID(std::int64_t folderID, Plinth::ManagedObjectContext& context) {
    auto id = VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
        auto f = folder(folderID);
        return f ? f->objectID() : Plinth::ObjectID();
    });
    if (id.isNull() || id.isTemporaryID()) return nullptr;
    return context.performAndWait([&] { return Plinth::Managed::object<Plinth::FolderMO>(id, context); });
}

} // namespace mornex
