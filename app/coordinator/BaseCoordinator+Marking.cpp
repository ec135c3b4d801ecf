#include "app/coordinator/BaseCoordinator.h"

#include "Networking/FeedsManager/FeedsManager+Articles.h"
#include "app/coordinator/ReadQueue.h"
#include "app/coordinator/SmartFolderCounting.h"
#include "app/coordinator/UserEdit.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/StoreCoordinator.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace mornex {

using VIZidivuviv::assertMainThread;

// What a mark really changed: articles whose flag flipped and that count as unread when
// unread (filtered articles never do), by feed and among today's.
struct BaseCoordinator::MarkOutcome {
    std::uint64_t total = 0;
    std::uint64_t today = 0;
    std::unordered_map<std::int64_t, std::uint64_t> perFeed;
    // Per smart folder, how many of those it selects; the folders left out are counted again.
    SmartCounts smart;
    std::optional<std::vector<Plinth::ObjectID>> countAgain;  // none: every smart folder
    std::optional<std::uint64_t> landedBefore;  // recounts landed when the mark began
};

namespace {

std::uint64_t lowered(std::uint64_t value, std::uint64_t by) { return value > by ? value - by : 0; }

// The context the read task takes stored marks on, one at a time and in the order they were
// made. Not the background context: a quit waits for the user's changes queued there, and a
// hand-off of a hundred thousand articles takes seconds on a loaded machine after the mark is
// stored. It lives while hand-offs are queued; it only reads, so it merges no saves.
std::shared_ptr<Plinth::ManagedObjectContext> handOffContext() {
    static std::mutex mutex;
    static std::weak_ptr<Plinth::StoreCoordinator> owner;
    static std::weak_ptr<Plinth::ManagedObjectContext> current;
    auto controller = Plinth::PersistenceController::shared();
    std::lock_guard lock(mutex);
    auto context = current.lock();
    if (!context || owner.lock() != controller->persistentStoreCoordinator()) {
        context = controller->temporaryContext("Read marks hand-off", false);
        context->setAutomaticallyMergesChangesFromParent(false);
        owner = controller->persistentStoreCoordinator();
        current = context;
    }
    return context;
}

} // namespace

void BaseCoordinator::userMarkedArticles(const std::vector<std::shared_ptr<Plinth::Article>>& articles, bool read,
                                         MarkCompletion completion) {
    assertMainThread();
    std::vector<std::string> identifiers;
    identifiers.reserve(articles.size());
    for (const auto& a : articles)
        if (auto id = a->identifier()) identifiers.push_back(*id);
    userMarkedArticles(std::move(identifiers), read, std::move(completion));
}

void BaseCoordinator::userMarkedArticles(std::vector<std::string> identifiers, bool read, MarkCompletion completion) {
    markArticles(std::move(identifiers), {}, read, std::move(completion));
}

void BaseCoordinator::userMarkedArticles(std::vector<Plinth::ObjectID> ids, bool read, MarkCompletion completion) {
    markArticles({}, std::move(ids), read, std::move(completion));
}

void BaseCoordinator::markArticles(std::vector<std::string> identifiers, std::vector<Plinth::ObjectID> ids, bool read,
                                   MarkCompletion completion) {
    assertMainThread();
    auto done = [completion](bool ok, std::exception_ptr error) {
        if (completion) completion(ok, error);
    };
    if (identifiers.empty() && ids.empty()) return done(true, nullptr);
    auto queue = std::dynamic_pointer_cast<ReadQueue>(VIZidivuviv::OperationsManager::shared().task("Reads"));
    if (!queue) return done(false, nullptr);

    auto work = Plinth::PersistenceController::shared()->backgroundContext();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    auto smart = savedSmartFolderIDs(smartFolders_);
    // Marking everything hands over a hundred thousand articles: they are moved, never copied.
    work->perform([weak, work, queue, ids = std::move(ids), identifiers = std::move(identifiers), read, done,
                   smart = std::move(smart), landed = recountsLanded_]() mutable {
        markOrReport(*work, queue, std::move(identifiers), ids, read, weak, done, smart, landed);
    });
}

void BaseCoordinator::userMarkedUnreadRead(std::optional<Plinth::Predicate> listPredicate,
                                           std::function<void(std::size_t)> found, MarkCompletion completion) {
    assertMainThread();
    auto done = [completion](bool ok, std::exception_ptr error) {
        if (completion) completion(ok, error);
    };
    auto queue = std::dynamic_pointer_cast<ReadQueue>(VIZidivuviv::OperationsManager::shared().task("Reads"));
    auto work = Plinth::PersistenceController::shared()->backgroundContext();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    auto smart = savedSmartFolderIDs(smartFolders_);
    work->perform([weak, work, queue, predicate = std::move(listPredicate), found = std::move(found), done,
                   smart = std::move(smart), landed = recountsLanded_] {
        std::vector<Plinth::ObjectID> ids;
        try {
            ids = Plinth::ArticlesStore::shared().unreadArticleIDs(predicate, *work);
        } catch (...) {
            // The store could not say what is unread: a failure, not "nothing to mark".
            return VIZidivuviv::postToMain([done, error = std::current_exception()] { done(false, error); });
        }
        if (found) found(ids.size());
        // Nothing found is done; without a read task nothing is marked.
        if (ids.empty() || !queue) return VIZidivuviv::postToMain([done, ok = ids.empty() || queue] { done(ok, nullptr); });
        markOrReport(*work, queue, {}, ids, true, weak, done, smart, landed);
    });
}

void BaseCoordinator::markOrReport(Plinth::ManagedObjectContext& work, const std::shared_ptr<ReadQueue>& queue,
                                   std::vector<std::string> identifiers, const std::vector<Plinth::ObjectID>& ids,
                                   bool read, std::weak_ptr<BaseCoordinator> counters, const MarkCompletion& done,
                                   const std::vector<Plinth::ObjectID>& smartFolders, std::uint64_t landedBefore) {
    try {
        markInStore(work, queue, std::move(identifiers), ids, read, std::move(counters), [done] { done(true, nullptr); },
                    smartFolders, landedBefore);
    } catch (const std::exception&) {
        VIZidivuviv::postToMain([done, error = std::current_exception()] { done(false, error); });
    }
}

void BaseCoordinator::markInStore(Plinth::ManagedObjectContext& work, const std::shared_ptr<ReadQueue>& queue,
                                  std::vector<std::string> identifiers, const std::vector<Plinth::ObjectID>& ids,
                                  bool read, std::weak_ptr<BaseCoordinator> counters, std::function<void()> onMain,
                                  const std::vector<Plinth::ObjectID>& smartFolders,
                                  std::optional<std::uint64_t> landedBefore) {
    // The read task takes the marks in a job of its own on the hand-off context (so marks reach
    // it in the order they were made): the user's change is stored when this job ends, and a
    // quit waits for that, not for the hand-off, which takes longer on a loaded machine; cut by
    // the process's end, the store's pending marks make it good at the next start.
    // Marks by identifier, which the caller may expect handed over when the mark returns, are
    // handed over at once unless hand-offs are still queued ahead of them.
    static std::atomic<int> handOffsQueued{0};
    auto queueForService = [&](std::function<std::vector<std::string>(Plinth::ManagedObjectContext&)> list,
                               bool later) {
        if (!queue) return;
        auto handOver = [queue, read](Plinth::ManagedObjectContext& context, const auto& list) {
            std::vector<std::string> marked;
            try {
                marked = list(context);
            } catch (const std::exception& e) {
                // They are pending in the store: the read task loads them at its next start.
                logger().error("Error handing marks to the read task, they stay pending in the store for its next start: " +
                               errorDescription(e));
                return;
            }
            if (marked.empty()) return;
            if (read) queue->queueArticlesRead(marked);
            else queue->queueArticlesUnread(marked);
        };
        if (!later && handOffsQueued.load() == 0) return handOver(work, list);
        ++handOffsQueued;
        auto handing = handOffContext();
        handing->perform([context = handing, handOver, list = std::move(list)] {
            handOver(*context, list);
            --handOffsQueued;
        });
    };
    const bool byID = !ids.empty();
    std::erase_if(identifiers, [](const std::string& id) { return id.empty(); });
    // Identifiers the store does not hold still go to the service, whatever happens below.
    if (!byID) queueForService([identifiers](Plinth::ManagedObjectContext&) { return identifiers; }, false);
    Plinth::MarkResult result;
    MarkOutcome outcome;
    outcome.landedBefore = landedBefore;
    SmartPlan plan;
    if (!smartFolders.empty()) {
        try {
            plan = planSmartFolders(smartFolders, work);
            outcome.countAgain = plan.alone;
        } catch (const std::exception& e) {
            logger().error("Reading smart folders failed, they are counted again: " + errorDescription(e));
            plan = {};
        }
    }
    try {
        // One transaction: the flags and the pending marks; only articles whose flag moved
        // come back counted, merged everywhere, with what the smart folders select of them.
        auto& store = Plinth::ArticlesStore::shared();
        const auto pending = Plinth::PendingMarks::record;
        result = byID ? store.mark(Plinth::ArticleFlag::read, read, ids, work, pending, plan.predicates)
                      : store.mark(Plinth::ArticleFlag::read, read, identifiers, work, pending, plan.predicates);
    } catch (const std::exception& e) {
        logger().error("Error updating read states: " + errorDescription(e));
        throw;
    }
    logger().info("Updated read states for " + std::to_string(byID ? ids.size() : identifiers.size()) + " articles");
    outcome.total = result.counted;
    outcome.today = result.today;
    outcome.perFeed.insert(result.perFeed.begin(), result.perFeed.end());
    // Smart folders count an article whatever its feed, as their lists show it.
    std::vector<std::uint64_t> selected(plan.predicates.size(), 0);
    for (const auto& [feedID, feed] : result.tally.perFeed) {
        for (std::size_t i = 0; i < feed.matching.size(); ++i) selected[i] += feed.matching[i];
    }
    for (std::size_t i = 0; i < plan.tallied.size(); ++i)
        outcome.smart.emplace_back(plan.tallied[i], static_cast<std::int64_t>(selected[i]));
    // The counters first: handing a whole list to the read task takes longer than the mark.
    VIZidivuviv::postToMain([counters, outcome, read, onMain = std::move(onMain)] {
        assertMainThread();
        if (auto self = counters.lock()) self->applyMarkOutcome(outcome, read);
        if (onMain) onMain();
    });
    if (byID)
        queueForService([ids](Plinth::ManagedObjectContext& context) {
            return Plinth::ArticlesStore::shared().identifiers(ids, context);
        }, true);
}

void BaseCoordinator::applyMarkOutcome(const MarkOutcome& outcome, bool read) {
    if (outcome.total == 0) return;
    setTotalUnread(read ? lowered(totalUnread_, outcome.total) : totalUnread_ + outcome.total);
    if (outcome.today > 0) setTotalToday(read ? lowered(totalToday_, outcome.today) : totalToday_ + outcome.today);
    // One pass over the published feeds, and each touched folder summed once.
    std::unordered_map<std::int64_t, Plinth::FeedMO*> byID;
    byID.reserve(feeds_.size());
    for (const auto& f : feeds_) byID.emplace(f->feedID(), f.get());
    FolderList touched;
    for (const auto& [feedID, count] : outcome.perFeed) {
        auto it = byID.find(feedID);
        if (it == byID.end()) continue;
        auto* f = it->second;
        f->setUnread(read ? lowered(f->unread(), count) : f->unread() + count);
        if (auto folder = f->folder(); folder && std::find(touched.begin(), touched.end(), folder) == touched.end())
            touched.push_back(std::move(folder));
    }
    forEachFolderInSlices(std::move(touched), [](Plinth::FolderMO& folder) { folder.updateCounters(); }, {});
    ++smartCountsMoved_;
    for (const auto& folder : smartFolders_)
        for (const auto& [id, count] : outcome.smart)
            if (folder->objectID() == id && count > 0) {
                const auto by = static_cast<std::uint64_t>(count);
                folder->setUnreadCount(read ? lowered(folder->unreadCount(), by) : folder->unreadCount() + by);
            }
    if (outcome.countAgain) countSmartFolders(*outcome.countAgain);
    else updateSmartFolderCounters();
    noteCountsMoved(outcome.landedBefore);
}

void BaseCoordinator::userBookmarked(bool bookmarked, const std::string& identifier, MarkCompletion completion) {
    assertMainThread();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    const auto landed = recountsLanded_;
    // A quit waits from here until the flag is stored.
    const UserEdit edit;
    VIZidivuviv::runAsync(
        [bookmarked, identifier, edit] {
            const UserEdit::OnThisThread sending(edit);
            auto reply = markBookmark(FeedsManager::shared(), bookmarked, identifier);
            if (!reply || !reply->status) throw makeError("An unknown error occurred when performing this action.", 500);
            // Accepted: the flag goes into the store off the main thread; did it change?
            auto background = Plinth::PersistenceController::shared()->backgroundContext();
            return background->performAndWait([&] {
                return !Plinth::ArticlesStore::shared()
                            .mark(Plinth::ArticleFlag::bookmarked, bookmarked, std::vector<std::string>{identifier}, *background)
                            .changed.empty();
            });
        },
        [weak, bookmarked, completion, landed, edit](std::optional<bool> changed, std::exception_ptr error) {
            auto self = weak.lock();
            if (self && !error && changed && *changed) {
                const auto total = self->totalBookmarks_;
                self->setTotalBookmarks(bookmarked ? total + 1 : lowered(total, 1));
                self->noteCountsMoved(landed);
            }
            if (completion) completion(!error, error);
        });
}

} // namespace mornex
