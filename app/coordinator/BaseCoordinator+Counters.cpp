#include "app/coordinator/BaseCoordinator.h"

#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/VIZidivuviv/CoalescingQueue.h"
#include "platform/VIZidivuviv/MainThread.h"

namespace mornex {

using VIZidivuviv::assertMainThread;

struct BaseCoordinator::RecountState {
    std::atomic<bool> cancelled{false};
};

namespace {

using SmartCounts = std::vector<std::pair<Plinth::ObjectID, std::int64_t>>;

std::vector<Plinth::ObjectID> savedIDs(const SmartFolderList& folders) {
    std::vector<Plinth::ObjectID> ids;
    for (const auto& f : folders)
        if (!f->objectID().isTemporaryID()) ids.push_back(f->objectID());
    return ids;
}

// Counts each smart folder's unread articles on the processing context; a folder whose
// count fails is left out, so it keeps its number.
SmartCounts countSmartFolders(const std::vector<Plinth::ObjectID>& ids, Plinth::ManagedObjectContext& context) {
    SmartCounts counts;
    for (const auto& id : ids) {
        auto folder = Plinth::Managed::object<Plinth::SmartFolderMO>(id, context);
        if (!folder) continue;
        if (!folder->isReadable()) {
            counts.emplace_back(id, 0);  // no counter for a folder that can't be shown here
            continue;
        }
        try {
            counts.emplace_back(id, Plinth::ArticlesStore::shared().unreadCount(folder->expandedPredicate(context), context));
        } catch (const std::exception&) {
        }
    }
    return counts;
}

void applySmartCounts(const SmartFolderList& folders, const SmartCounts& counts) {
    for (const auto& folder : folders)
        for (const auto& [id, count] : counts)
            if (folder->objectID() == id) folder->setUnreadCount(static_cast<std::uint64_t>(std::max<std::int64_t>(0, count)));
}

} // namespace

void BaseCoordinator::updateCounters() {
    assertMainThread();
    updateCountersQueue_->add(this, "_updateCounters");
}

void BaseCoordinator::_updateCounters() {
    assertMainThread();
    if (updateCountersTask_) updateCountersTask_->cancelled = true;
    updateCountersTask_ = std::make_shared<RecountState>();
    runRecount(updateCountersTask_);
}

// Counting runs on the processing context; the main thread only takes the numbers.
void BaseCoordinator::runRecount(std::shared_ptr<RecountState> recount) {
    if (recount->cancelled) return;
    logger().info("Updating counters");
    for (const auto& folder : folders_) folder->setUpdatingCounters(true);
    auto smartIDs = savedIDs(smartFolders_);
    auto processing = Plinth::PersistenceController::shared()->processingContext();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    processing->perform([weak, recount, processing, smartIDs] {
        auto& store = Plinth::ArticlesStore::shared();
        std::optional<std::uint64_t> bookmarks;
        try {
            bookmarks = store.bookmarkedCount(*processing);
        } catch (const std::exception&) {
        }
        if (recount->cancelled) {
            VIZidivuviv::postToMain([weak] {
                if (auto self = weak.lock()) self->setNeedsUpdateCounters(false);
            });
            return;
        }
        std::optional<Plinth::UnreadCounts> counts;
        std::string failure;
        try {
            counts = store.unreadCounts(*processing);
        } catch (const std::exception& e) {
            failure = errorDescription(e);
        }
        SmartCounts smart = recount->cancelled ? SmartCounts{} : countSmartFolders(smartIDs, *processing);
        VIZidivuviv::postToMain([weak, recount, bookmarks, counts = std::move(counts), failure, smart = std::move(smart)] {
            assertMainThread();
            auto self = weak.lock();
            if (!self) return;
            if (bookmarks) self->setTotalBookmarks(*bookmarks);
            if (counts) {
                self->setTotalUnread(counts->total);
                self->setTotalToday(counts->today);
            } else {
                // Zeros would be a lie: the numbers stand until a recount succeeds.
                logger().error("Counting unread articles failed, counters kept: " + failure);
            }
            if (!recount->cancelled) {
                if (counts) {
                    for (const auto& feed : self->feeds_) {
                        if (feed->objectID().isTemporaryID()) continue;
                        auto it = counts->perFeed.find(feed->feedID());
                        feed->setUnread(it == counts->perFeed.end() ? 0 : it->second);
                    }
                }
                // Folders sum their feeds from the store: a slice per turn keeps the loop free.
                forEachFolderInSlices(
                    self->folders_, [](Plinth::FolderMO& folder) { folder.setUpdatingCounters(false); },
                    [weak, smart] {
                        auto self = weak.lock();
                        if (!self) return;
                        applySmartCounts(self->smartFolders_, smart);
                        self->setNeedsUpdateCounters(false);
                    });
                return;
            }
            self->setNeedsUpdateCounters(false);
        });
    });
}

void BaseCoordinator::forEachFolderInSlices(FolderList folders, std::function<void(Plinth::FolderMO&)> step,
                                            std::function<void()> then, std::size_t start) {
    constexpr std::size_t kSlice = 20;
    const std::size_t end = std::min(folders.size(), start + kSlice);
    for (std::size_t i = start; i < end; ++i) step(*folders[i]);
    if (end >= folders.size()) {
        if (then) then();
        return;
    }
    VIZidivuviv::postToMain([folders = std::move(folders), step = std::move(step), then = std::move(then), end]() mutable {
        forEachFolderInSlices(std::move(folders), std::move(step), std::move(then), end);
    });
}

void BaseCoordinator::updateSmartFolderCounters() {
    assertMainThread();
    logger().debug("[Sidebar] smartFolders: " + std::to_string(smartFolders_.size()));
    auto ids = savedIDs(smartFolders_);
    if (ids.empty()) return;
    auto processing = Plinth::PersistenceController::shared()->processingContext();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    processing->perform([weak, ids, processing] {
        auto counts = countSmartFolders(ids, *processing);
        VIZidivuviv::postToMain([weak, counts] {
            if (auto self = weak.lock()) applySmartCounts(self->smartFolders_, counts);
        });
    });
}

} // namespace mornex
