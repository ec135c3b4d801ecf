#include "app/coordinator/BaseCoordinator.h"

#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/Plinth/predicate/EvaluationBudget.h"
#include "platform/VIZidivuviv/CoalescingQueue.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <condition_variable>
#include <mutex>
#include <optional>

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
// count fails is left out, so it keeps its number. One that takes too long shows none.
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
        } catch (const std::exception& e) {
            if (!Plinth::isEvaluationBudgetExceeded(e)) continue;
            BaseCoordinator::logger().warning("Smart folder " + std::to_string(folder->id()) + " took too long to count");
            counts.emplace_back(id, 0);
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

std::vector<std::shared_ptr<Plinth::ManagedObjectContext>> BaseCoordinator::countingContexts() {
    constexpr std::size_t kCountingContexts = 3;
    auto controller = Plinth::PersistenceController::shared();
    if (countingContexts_.empty() ||
        countingContexts_.front()->persistentStoreCoordinator() != controller->persistentStoreCoordinator()) {
        countingContexts_.clear();
        for (std::size_t i = 0; i < kCountingContexts; ++i)
            countingContexts_.push_back(controller->temporaryContext("counting-" + std::to_string(i), false));
    }
    return countingContexts_;
}

namespace {

// The smart-folder counts of one recount, gathered from the counting contexts.
struct SmartParts {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t pending = 0;
    SmartCounts counts;
    std::atomic<std::size_t> next{0};
};

} // namespace

// Counting runs off the main thread: totals and feeds on the processing context while the
// smart folders are counted on the counting contexts at the same time; the main thread only
// takes the numbers.
void BaseCoordinator::runRecount(std::shared_ptr<RecountState> recount) {
    if (recount->cancelled) return;
    logger().info("Updating counters");
    for (const auto& folder : folders_) folder->setUpdatingCounters(true);
    auto smartIDs = std::make_shared<const std::vector<Plinth::ObjectID>>(savedIDs(smartFolders_));
    auto counting = smartIDs->empty() ? std::vector<std::shared_ptr<Plinth::ManagedObjectContext>>{} : countingContexts();
    if (counting.size() > smartIDs->size()) counting.resize(smartIDs->size());
    auto processing = Plinth::PersistenceController::shared()->processingContext();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    processing->perform([weak, recount, processing, smartIDs, counting] {
        auto smart = std::make_shared<SmartParts>();
        smart->pending = counting.size();
        for (const auto& context : counting) {
            context->perform([recount, smart, smartIDs, context] {
                // Each takes the next folder not yet taken, so one slow search holds up no other.
                for (std::size_t i = smart->next++; i < smartIDs->size() && !recount->cancelled; i = smart->next++) {
                    auto counts = countSmartFolders({(*smartIDs)[i]}, *context);
                    std::lock_guard lock(smart->mutex);
                    smart->counts.insert(smart->counts.end(), counts.begin(), counts.end());
                }
                std::lock_guard lock(smart->mutex);
                if (--smart->pending == 0) smart->done.notify_all();
            });
        }
        auto& store = Plinth::ArticlesStore::shared();
        std::optional<std::uint64_t> bookmarks;
        try {
            bookmarks = store.bookmarkedCount(*processing);
        } catch (const std::exception&) {
        }
        const bool cancelledEarly = recount->cancelled;
        std::optional<Plinth::UnreadCounts> counts;
        std::string failure;
        if (!cancelledEarly) {
            try {
                counts = store.unreadCounts(*processing);
            } catch (const std::exception& e) {
                failure = errorDescription(e);
            }
        }
        // The recount is one block of this context: it ends once every count is in. The
        // counting contexts never wait for this one, so waiting here cannot deadlock.
        SmartCounts smartCounts;
        {
            std::unique_lock lock(smart->mutex);
            smart->done.wait(lock, [&] { return smart->pending == 0; });
            if (!recount->cancelled) smartCounts = std::move(smart->counts);
        }
        if (cancelledEarly) {
            VIZidivuviv::postToMain([weak] {
                if (auto self = weak.lock()) self->setNeedsUpdateCounters(false);
            });
            return;
        }
        VIZidivuviv::postToMain([weak, recount, bookmarks, counts = std::move(counts), failure, smart = std::move(smartCounts)] {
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
