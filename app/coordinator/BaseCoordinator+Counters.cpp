#include "app/coordinator/BaseCoordinator.h"
#include "app/coordinator/SmartFolderCounting.h"

#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PageCache.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/Plinth/predicate/EvaluationBudget.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/CoalescingQueue.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QPointer>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_set>

namespace mornex {

using VIZidivuviv::assertMainThread;

struct BaseCoordinator::RecountState {
    std::atomic<bool> cancelled{false};
    // Started before the lists were published: the smart folders are read from the store.
    bool ahead = false;
    // Counts moved by a mark while this recount ran: what it read may predate the mark.
    bool movedMeanwhile = false;
    bool applied = false;
};

std::vector<Plinth::ObjectID> savedSmartFolderIDs(const SmartFolderList& folders) {
    std::vector<Plinth::ObjectID> ids;
    for (const auto& f : folders)
        if (!f->objectID().isTemporaryID()) ids.push_back(f->objectID());
    return ids;
}

SmartPlan planSmartFolders(const std::vector<Plinth::ObjectID>& ids, Plinth::ManagedObjectContext& context) {
    SmartPlan plan;
    auto& store = Plinth::ArticlesStore::shared();
    for (const auto& id : ids) {
        auto folder = Plinth::Managed::object<Plinth::SmartFolderMO>(id, context);
        if (!folder) continue;
        if (!folder->isReadable()) {
            plan.unreadable.emplace_back(id, 0);
            continue;
        }
        auto predicate = folder->expandedPredicate(context);
        if (store.tallies(predicate, context)) {
            plan.tallied.push_back(id);
            plan.predicates.push_back(std::move(predicate));
        } else {
            plan.alone.push_back(id);
        }
    }
    return plan;
}

namespace {

// Counts one smart folder's unread articles alone; a folder whose count fails is left out, so
// it keeps its number. One that takes too long shows none.
void countAlone(const Plinth::ObjectID& id, Plinth::ManagedObjectContext& context, SmartCounts& counts) {
    auto folder = Plinth::Managed::object<Plinth::SmartFolderMO>(id, context);
    if (!folder) return;
    try {
        counts.emplace_back(id, Plinth::ArticlesStore::shared().unreadCount(folder->expandedPredicate(context), context));
    } catch (const std::exception& e) {
        if (!Plinth::isEvaluationBudgetExceeded(e)) return;
        BaseCoordinator::logger().warning("Smart folder " + std::to_string(folder->id()) + " took too long to count");
        counts.emplace_back(id, 0);
    }
}

// The counts of one pass in parts, shared by the contexts that take them: ranges of the
// unread rows first, then the folders counted alone.
struct CountParts {
    std::shared_ptr<const SmartPlan> plan;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable done;
    std::size_t pending = 0;
    Plinth::UnreadTally tally;
    SmartCounts alone;
    std::optional<std::string> failure;
};

// Parts enough that a context slowed by other work holds up none of the others.
constexpr std::size_t kRangesPerContext = 4;

std::vector<std::pair<std::int64_t, std::int64_t>> rowRanges(std::pair<std::int64_t, std::int64_t> span,
                                                              std::size_t parts) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    const auto [first, last] = span;
    const std::int64_t width = std::max<std::int64_t>(1, (last - first) / static_cast<std::int64_t>(parts) + 1);
    for (std::int64_t from = first; from <= last; from += width) ranges.emplace_back(from, std::min(last, from + width - 1));
    return ranges;
}

void takeParts(CountParts& parts, Plinth::ManagedObjectContext& context, const std::atomic<bool>& cancelled) {
    auto& store = Plinth::ArticlesStore::shared();
    const std::size_t total = parts.ranges.size() + parts.plan->alone.size();
    for (std::size_t i = parts.next++; i < total && !cancelled; i = parts.next++) {
        if (i < parts.ranges.size()) {
            try {
                auto tally = store.tallyUnread(parts.plan->predicates, parts.ranges[i].first, parts.ranges[i].second, context);
                std::lock_guard lock(parts.mutex);
                parts.tally.add(tally);
            } catch (const std::exception& e) {
                std::lock_guard lock(parts.mutex);
                parts.failure = errorDescription(e);
            }
            continue;
        }
        SmartCounts counts;
        countAlone(parts.plan->alone[i - parts.ranges.size()], context, counts);
        std::lock_guard lock(parts.mutex);
        parts.alone.insert(parts.alone.end(), counts.begin(), counts.end());
    }
}

// What a count hands the main thread: the totals and feeds (none when counting failed) and
// the smart folders' counts (a folder left out keeps its number).
struct CountResult {
    std::optional<Plinth::UnreadCounts> counts;
    std::string failure;
    SmartCounts smart;
    bool cancelled = false;  // stopped part way: nothing to take
};

// The launch's first count reads on connections whose caches are still empty; through a
// small cache it reuses its page buffers instead of growing into new memory, half its time.
constexpr int kLaunchCountCacheKiB = 2048;

// Counts every unread article once, on `home` (this block's context) and the counting
// contexts side by side. Call on `home`'s executor.
CountResult countInParts(const std::vector<Plinth::ObjectID>& smartIDs, Plinth::ManagedObjectContext& home,
                         const std::vector<std::shared_ptr<Plinth::ManagedObjectContext>>& counting,
                         const std::atomic<bool>& cancelled, bool smallCaches = false) {
    auto& store = Plinth::ArticlesStore::shared();
    auto parts = std::make_shared<CountParts>();
    auto plan = std::make_shared<SmartPlan>();
    parts->plan = plan;
    CountResult result;
    std::unordered_set<std::int64_t> subscribed;
    try {
        *plan = planSmartFolders(smartIDs, home);
        subscribed = store.subscribedFeedIDs(home);
        if (auto span = store.unreadRowSpan(home)) parts->ranges = rowRanges(*span, kRangesPerContext * (counting.size() + 1));
    } catch (const std::exception& e) {
        parts->failure = errorDescription(e);
        parts->ranges.clear();
    }
    const bool failedEarly = parts->failure.has_value();
    parts->pending = counting.size();
    for (const auto& context : counting) {
        context->perform([parts, context, &cancelled, smallCaches] {
            std::optional<Plinth::SmallPageCache> small;
            if (smallCaches) small.emplace(context->connection(), kLaunchCountCacheKiB);
            takeParts(*parts, *context, cancelled);
            std::lock_guard lock(parts->mutex);
            if (--parts->pending == 0) parts->done.notify_all();
        });
    }
    takeParts(*parts, home, cancelled);
    // The counting contexts never wait for this one, so waiting here cannot deadlock.
    std::unique_lock lock(parts->mutex);
    parts->done.wait(lock, [&] { return parts->pending == 0; });
    if (cancelled) {
        result.cancelled = true;
        return result;
    }
    result.smart = plan->unreadable;
    result.smart.insert(result.smart.end(), parts->alone.begin(), parts->alone.end());
    if (parts->failure) {
        result.failure = *parts->failure;
        return result;
    }
    if (failedEarly) return result;
    // The totals and smart folders count an article whatever its feed, as Unread, Today and
    // the smart folders list it; only stored feeds get a count of their own.
    Plinth::UnreadCounts counts;
    std::vector<std::uint64_t> matching(plan->predicates.size(), 0);
    for (const auto& [feedID, feed] : parts->tally.perFeed) {
        if (subscribed.count(feedID)) counts.perFeed.emplace(feedID, feed.unread);
        counts.total += feed.unread;
        counts.today += feed.today;
        for (std::size_t i = 0; i < feed.matching.size(); ++i) matching[i] += feed.matching[i];
    }
    for (std::size_t i = 0; i < plan->tallied.size(); ++i)
        result.smart.emplace_back(plan->tallied[i], static_cast<std::int64_t>(matching[i]));
    result.counts = std::move(counts);
    return result;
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

void BaseCoordinator::countAhead() {
    assertMainThread();
    if (updateCountersTask_) return;
    countedAhead_ = true;
    updateCountersTask_ = std::make_shared<RecountState>();
    updateCountersTask_->ahead = true;
    runRecount(updateCountersTask_);
}

void BaseCoordinator::_updateCounters() {
    assertMainThread();
    if (updateCountersTask_) updateCountersTask_->cancelled = true;
    // The account is being wiped: what the store still holds of it is not counted.
    if (resettingApp_) return;
    updateCountersTask_ = std::make_shared<RecountState>();
    runRecount(updateCountersTask_);
}

std::vector<std::shared_ptr<Plinth::ManagedObjectContext>> BaseCoordinator::countingContexts() {
    // With the processing context they leave one processor to the main thread, which draws
    // the window while the launch's first count runs.
    const unsigned processors = VIZidivuviv::availableProcessors();
    const std::size_t kCountingContexts = processors > 2 ? std::min(3u, processors - 2) : 0;
    auto controller = Plinth::PersistenceController::shared();
    if (countingContexts_.empty() ||
        countingContexts_.front()->persistentStoreCoordinator() != controller->persistentStoreCoordinator()) {
        countingContexts_.clear();
        for (std::size_t i = 0; i < kCountingContexts; ++i)
            countingContexts_.push_back(controller->temporaryContext("counting-" + std::to_string(i), false));
    }
    return countingContexts_;
}

// Counting runs off the main thread: one pass over the unread articles, in parts on the
// processing context and the counting contexts at once, counts totals, feeds and smart
// folders together; the main thread only takes the numbers.
void BaseCoordinator::runRecount(std::shared_ptr<RecountState> recount) {
    if (recount->cancelled) return;
    logger().info("Updating counters");
    for (const auto& folder : folders_) folder->setUpdatingCounters(true);
    auto smartIDs = savedSmartFolderIDs(smartFolders_);
    auto counting = countingContexts();
    auto processing = Plinth::PersistenceController::shared()->processingContext();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    processing->perform([weak, recount, processing, smartIDs = std::move(smartIDs), counting]() mutable {
        std::optional<Plinth::SmallPageCache> small;
        if (recount->ahead) {
            small.emplace(processing->connection(), kLaunchCountCacheKiB);
            smartIDs.clear();
            try {
                for (const auto& folder : Plinth::Managed::fetch<Plinth::SmartFolderMO>(*processing))
                    smartIDs.push_back(folder->objectID());
            } catch (const std::exception&) {
            }
        }
        std::optional<std::uint64_t> bookmarks;
        try {
            bookmarks = Plinth::ArticlesStore::shared().bookmarkedCount(*processing);
        } catch (const std::exception&) {
        }
        if (recount->cancelled) {
            VIZidivuviv::postToMain([weak] {
                if (auto self = weak.lock()) self->setNeedsUpdateCounters(false);
            });
            return;
        }
        // The launch's first count, with no smart folder to count, reads the tallies the store
        // keeps per feed; they are checked against a full count once the numbers are shown.
        std::optional<CountResult> fromTallies;
        if (recount->ahead && smartIDs.empty()) {
            try {
                fromTallies.emplace();
                fromTallies->counts = Plinth::ArticlesStore::shared().unreadCountsFromTallies(*processing);
            } catch (const std::exception& e) {
                logger().warning("Reading the unread tallies failed, counting every article: " + errorDescription(e));
                fromTallies.reset();
            }
        }
        if (fromTallies) {
            VIZidivuviv::postToMain([weak] {
                if (auto self = weak.lock()) self->afterFirstCounts(self.get(), [weak] {
                    if (auto self = weak.lock()) self->checkUnreadTallies();
                });
            });
        }
        auto result = fromTallies ? std::move(*fromTallies)
                                  : countInParts(smartIDs, *processing, counting, recount->cancelled, recount->ahead);
        small.reset();
        auto apply = [weak, recount, bookmarks, result = std::move(result)] {
            assertMainThread();
            auto self = weak.lock();
            if (!self) return;
            if (self->resettingApp_) {
                recount->cancelled = true;
                return self->finishRecount(*recount);
            }
            ++self->recountsLanded_;
            if (bookmarks) self->setTotalBookmarks(*bookmarks);
            if (result.cancelled) return self->finishRecount(*recount);
            const auto& counts = result.counts;
            if (counts) {
                self->setTotalUnread(counts->total);
                self->setTotalToday(counts->today);
            } else {
                // Zeros would be a lie: the numbers stand until a recount succeeds.
                logger().error("Counting unread articles failed, counters kept: " + result.failure);
            }
            if (!recount->cancelled) {
                if (counts) {
                    for (const auto& feed : self->feeds_) {
                        if (feed->objectID().isTemporaryID()) continue;
                        auto it = counts->perFeed.find(feed->feedID());
                        feed->setUnread(it == counts->perFeed.end() ? 0 : it->second);
                    }
                }
                // Folders sum the numbers their feeds just took, in one pass over the feeds
                // instead of a store read per folder.
                std::map<Plinth::ObjectID, std::uint64_t> byFolder;
                for (const auto& feed : self->feeds_)
                    if (auto folder = feed->toOneID("folder"); !folder.isNull() && !feed->isDeleted())
                        byFolder[folder] += feed->unread();
                for (const auto& folder : self->folders_) {
                    auto it = byFolder.find(folder->objectID());
                    folder->finishUpdatingCounters(it == byFolder.end() ? 0 : it->second);
                }
                applySmartCounts(self->smartFolders_, result.smart);
            }
            self->finishRecount(*recount);
        };
        // Numbers that arrive before the lists they belong to wait for them.
        VIZidivuviv::postToMain([weak, apply = std::move(apply)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            if (self->publishedListsQueued_) self->afterListsPublished_.push_back(std::move(apply));
            else apply();
        });
    });
}

void BaseCoordinator::checkUnreadTallies() {
    assertMainThread();
    auto processing = Plinth::PersistenceController::shared()->processingContext();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    processing->perform([weak, processing] {
        auto& store = Plinth::ArticlesStore::shared();
        try {
            if (store.unreadTalliesHold(*processing)) return;
            // Only a write that went around the store's triggers (a tool on the file, a fault) gets here.
            logger().warning("Unread tallies differ from the articles, counted again");
            store.recountUnreadTallies(*processing);
        } catch (const std::exception& e) {
            logger().error("Checking the unread tallies failed: " + errorDescription(e));
        }
        // The numbers shown came from the tallies: a full recount puts them right.
        VIZidivuviv::postToMain([weak] {
            if (auto self = weak.lock()) self->_updateCounters();
        });
    });
}

bool BaseCoordinator::isRecounting() const {
    return updateCountersTask_ && !updateCountersTask_->applied && !updateCountersTask_->cancelled;
}

void BaseCoordinator::afterFirstCounts(const QObject* context, std::function<void()> fn) {
    assertMainThread();
    if (firstCountsShown_) return fn();
    QPointer<const QObject> guard(context);
    auto work = std::make_shared<std::function<void()>>(std::move(fn));
    auto once = [guard, work] {
        if (!guard || !*work) return;
        std::exchange(*work, nullptr)();
    };
    afterFirstCounts_.push_back(once);
    // A first recount that never lands (a store that cannot be read) holds nothing up for long.
    VIZidivuviv::Clock::shared()->scheduleAfter(VIZidivuviv::seconds(5), [once] { VIZidivuviv::postToMain(once); });
}

void BaseCoordinator::finishRecount(RecountState& recount) {
    recount.applied = true;
    setNeedsUpdateCounters(false);
    if (!recount.cancelled && !firstCountsShown_) {
        firstCountsShown_ = true;
        // After the views took the numbers on this turn and painted them.
        for (auto& waiting : std::exchange(afterFirstCounts_, {})) VIZidivuviv::postToMainAfterPending(std::move(waiting));
    }
    if (!recount.cancelled) emit countsLanded();
    if (recount.movedMeanwhile && !recount.cancelled) updateCounters();
}

void BaseCoordinator::noteCountsMoved(std::optional<std::uint64_t> landedBefore) {
    if (updateCountersTask_ && !updateCountersTask_->applied) updateCountersTask_->movedMeanwhile = true;
    else if (landedBefore && *landedBefore != recountsLanded_) updateCounters();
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
    countSmartFolders(savedSmartFolderIDs(smartFolders_));
}

void BaseCoordinator::countSmartFolders(std::vector<Plinth::ObjectID> ids) {
    if (ids.empty()) return;
    auto counting = countingContexts();
    auto processing = Plinth::PersistenceController::shared()->processingContext();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    const auto movedBefore = smartCountsMoved_;
    processing->perform([weak, ids = std::move(ids), processing, counting, movedBefore] {
        const std::atomic<bool> neverCancelled{false};  // a smart-folders count is never cut short
        auto result = countInParts(ids, *processing, counting, neverCancelled);
        VIZidivuviv::postToMain([weak, ids, movedBefore, smart = std::move(result.smart)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            // A mark landed while this count read the store: its numbers may not hold that mark,
            // and applying them would undo what the mark moved.
            if (self->smartCountsMoved_ != movedBefore) return self->countSmartFolders(std::move(ids));
            applySmartCounts(self->smartFolders_, smart);
        });
    });
}

} // namespace mornex
