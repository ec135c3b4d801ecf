#include "app/coordinator/BaseCoordinator.h"

#include "app/coordinator/ui/ViewControllers.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/RecordSupport.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/VIZidivuviv/Debouncer.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <algorithm>
#include <unordered_set>

namespace mornex {

using VIZidivuviv::assertMainThread;

namespace {

// The records of a snapshot in the view context, in order; ids of another entity drop the
// whole update (nothing), ids without a record are skipped.
template <class T>
std::optional<std::vector<std::shared_ptr<T>>> resolve(const Plinth::Snapshot& snapshot) {
    auto view = Plinth::PersistenceController::shared()->viewContext();
    std::vector<std::shared_ptr<T>> records;
    records.reserve(snapshot.size());
    for (const auto& id : snapshot) {
        if (id.isNull() || id.entityName() != T::entityName()) return std::nullopt;
        if (auto record = Plinth::Managed::object<T>(id, *view)) records.push_back(std::move(record));
    }
    return records;
}

// Whether `records` are the records of `snapshot`, in its order.
template <class Record>
bool listsExactly(const std::vector<std::shared_ptr<Record>>& records, const Plinth::Snapshot& snapshot) {
    return std::equal(records.begin(), records.end(), snapshot.begin(), snapshot.end(),
                      [](const auto& record, const Plinth::ObjectID& id) { return record->objectID() == id; });
}

// Whether `records` are the records of `snapshot`, in any order.
template <class Record>
bool listsTheSame(const std::vector<std::shared_ptr<Record>>& records, const Plinth::Snapshot& snapshot) {
    std::vector<Plinth::ObjectID> listed;
    listed.reserve(records.size());
    for (const auto& record : records) listed.push_back(record->objectID());
    std::vector<Plinth::ObjectID> delivered = snapshot;
    std::sort(listed.begin(), listed.end());
    std::sort(delivered.begin(), delivered.end());
    return listed == delivered;
}

} // namespace

bool* BaseCoordinator::rowsChanged(const Plinth::FetchedResultsControllerBase& controller) {
    if (feedsFRC_.get() == &controller) return &feedsRowsChanged_;
    if (foldersFRC_.get() == &controller) return &foldersRowsChanged_;
    if (smartFoldersFRC_.get() == &controller) return &smartFoldersRowsChanged_;
    return nullptr;
}

void BaseCoordinator::controllerDidChangeContent(Plinth::FetchedResultsControllerBase& controller,
                                                 const Plinth::Snapshot& snapshot,
                                                 const std::vector<Plinth::ObjectID>& updated) {
    assertMainThread();
    if (auto* changed = rowsChanged(controller); changed && !updated.empty()) *changed = true;
    controllerDidChangeContent(controller, snapshot);
}

// A snapshot with the ids of the list as published, whose rows did not change, publishes
// nothing: the controllers' first snapshots are the lists the launch loaded already, and
// publishing those again would rebuild the sidebar and sum every folder from the store.
void BaseCoordinator::controllerDidChangeContent(Plinth::FetchedResultsControllerBase& controller,
                                                 const Plinth::Snapshot& snapshot) {
    assertMainThread();
    auto* changed = rowsChanged(controller);
    if (!changed) return;
    if (importingInProgress_ || resettingApp_) {
        if (importingInProgress_) logger().warning("Importing in progress, ignoring FRC updates");
        // Dropped: the list catches up with the controller's next snapshot, whatever its ids.
        *changed = true;
        return;
    }
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    auto publishUnlessSame = [&](VIZidivuviv::Debouncer& debouncer, bool BaseCoordinator::*rowsChanged, auto same,
                                 void (BaseCoordinator::*publish)(const Plinth::Snapshot&)) {
        debouncer.debounce([weak, snapshot, rowsChanged, same, publish] {
            auto self = weak.lock();
            if (!self) return;
            // Held back during Reset App, as one that arrives then is.
            if (self->resettingApp_) return void((*self).*rowsChanged = true);
            // A resync's purge empties the store before the sync stores the lists again: the
            // window keeps the lists it shows until the new ones are in.
            if (self->resyncing_ && snapshot.empty()) return void((*self).*rowsChanged = true);
            if (!std::exchange((*self).*rowsChanged, false) && same(*self, snapshot)) return;
            ((*self).*publish)(snapshot);
        });
    };
    if (feedsFRC_.get() == &controller)
        publishUnlessSame(*feedsFRCDebouncer_, &BaseCoordinator::feedsRowsChanged_,
                          [](const BaseCoordinator& c, const Plinth::Snapshot& s) { return listsExactly(c.feeds_, s); },
                          &BaseCoordinator::updateFeedsWithoutFoldersListWith);
    else if (foldersFRC_.get() == &controller)
        publishUnlessSame(*foldersFRCDebouncer_, &BaseCoordinator::foldersRowsChanged_,
                          [](const BaseCoordinator& c, const Plinth::Snapshot& s) { return listsExactly(c.folders_, s); },
                          &BaseCoordinator::updateFoldersListWith);
    else  // smart folders are published in their own order, not the controller's
        publishUnlessSame(*smartFoldersFRCDebouncer_, &BaseCoordinator::smartFoldersRowsChanged_,
                          [](const BaseCoordinator& c, const Plinth::Snapshot& s) { return listsTheSame(c.smartFolders_, s); },
                          &BaseCoordinator::updateSmartFoldersListWith);
}

void BaseCoordinator::updateFeedsListWith(const Plinth::Snapshot& snapshot, std::function<void()> completion) {
    assertMainThread();
    auto records = resolve<Plinth::FeedMO>(snapshot);
    if (!records) return;
    std::unordered_set<std::int64_t> staying, before;
    for (const auto& f : *records) staying.insert(f->feedID());
    std::unordered_set<Plinth::ObjectID> storedBefore;
    std::uint64_t unreadGone = 0;
    bool anyGone = false;
    for (const auto& f : feeds_) {
        before.insert(f->feedID());
        storedBefore.insert(f->objectID());
        if (staying.count(f->feedID())) continue;
        anyGone = true;
        unreadGone += f->unread();
    }
    // A feed stored anew under its id (a resync) arrives too: its record has no count yet.
    const bool anyArrived = std::any_of(staying.begin(), staying.end(), [&](std::int64_t id) { return !before.count(id); }) ||
                            std::any_of(records->begin(), records->end(),
                                        [&](const auto& f) { return !storedBefore.count(f->objectID()); });
    setFeeds(std::move(*records));
    for (const auto& f : folders_) f->setDidUpdateFeeds(true);
    if (anyGone) {
        // A feed deleted here or by a sync takes its unread articles out of the totals with
        // its row, and a recount starts now for Today and the exact numbers.
        setTotalUnread(totalUnread_ > unreadGone ? totalUnread_ - unreadGone : 0);
        _updateCounters();
    } else if (anyArrived) {
        // A feed added here (its articles already stored) or by a sync brings its unread
        // articles into every count; the changes of the add itself were not listened to.
        updateCounters();
    }
    if (completion) completion();
}

void BaseCoordinator::updateFoldersListWith(const Plinth::Snapshot& snapshot) {
    assertMainThread();
    auto records = resolve<Plinth::FolderMO>(snapshot);
    if (!records) return;
    for (const auto& f : *records) f->setDidUpdateFeeds(true);
    setFolders(std::move(*records));
}

void BaseCoordinator::updateSmartFoldersListWith(const Plinth::Snapshot& snapshot) {
    assertMainThread();
    auto records = resolve<Plinth::SmartFolderMO>(snapshot);
    if (!records) return;
    setSmartFolders(sortedSmartFolders(std::move(*records)));
    // A folder new to the list has no count yet; marks only move the counts they have.
    updateSmartFolderCounters();
}

void BaseCoordinator::updateFeedsWithoutFoldersListWith(const Plinth::Snapshot& snapshot) {
    assertMainThread();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    updateFeedsListWith(snapshot, [weak] {
        auto view = Plinth::PersistenceController::shared()->viewContext();
        Plinth::perform_safe(*view, [weak] {
            assertMainThread();
            if (auto self = weak.lock()) self->publishFeedsWithoutFolders();
        });
    });
}

void BaseCoordinator::publishFeedsWithoutFolders() {
    if (feeds_.empty()) return;  // keeps the previous list
    FeedList loose;
    for (const auto& f : feeds_) {
        auto folder = f->folder();
        if (!folder || folder->folderID() == 0) loose.push_back(f);
    }
    logger().info("Have " + std::to_string(loose.size()) + " feeds without folders");
    setFeedsWithoutFolders(std::move(loose));
}

FeedList BaseCoordinator::sortedFeeds(FeedList feeds) {
    std::stable_sort(feeds.begin(), feeds.end(), [](const auto& a, const auto& b) {
        return Plinth::localizedStandardCompare(a->displayTitle(), b->displayTitle()) < 0;
    });
    return feeds;
}

FolderList BaseCoordinator::sortedFolders(FolderList folders) {
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return *a < *b; });
    return folders;
}

SmartFolderList BaseCoordinator::sortedSmartFolders(SmartFolderList folders) {
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return *a < *b; });
    return folders;
}

std::vector<std::shared_ptr<SidebarNode>> BaseCoordinator::sortedSidebarNodes(std::vector<std::shared_ptr<SidebarNode>> nodes) {
    std::stable_sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return *a < *b; });
    return nodes;
}

} // namespace mornex
