/*
 * Marks as read the articles that match a predicate, for a run of older or newer ones, and returns
 * their object IDs. The predicate alone selects the articles; the direction only changes the log
 * text. One overload does the work on the calling thread, fetching in the processing context and
 * marking in a background context, and the other wraps it in runAsync for callers on the main
 * thread.
 */
#include "app/coordinator/BaseCoordinator.h"

#include "app/coordinator/ReadQueue.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/system/Constants.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/OperationsManager.h"

#include <unordered_map>

namespace mornex {

// Blocks until the articles are marked. The returned IDs follow the order in which each identifier
// was first fetched.
std::vector<Plinth::ObjectID> BaseCoordinator::markDirectional(MarkDirection direction, const Plinth::Predicate& markingPredicate) {
    static const VIZidivuviv::HVLogger feedVCLogger("Mornex", "FeedVC");
    const std::string side = direction == MarkDirection::older ? "Older" : "Newer";
    auto controller = Plinth::PersistenceController::shared();
    auto processing = controller->processingContext();

    std::vector<std::string> identifiers;  // in fetch order, as logged
    std::vector<std::string> unique;
    std::vector<Plinth::ObjectID> ids;
    processing->performAndWait([&] {
        Plinth::FetchRequest<Plinth::Article> request;
        request.predicate = markingPredicate;
        std::vector<std::shared_ptr<Plinth::Article>> found;
        // A failed fetch leaves the list empty, so nothing is marked and the result is empty.
        try {
            found = processing->fetch(request);
        } catch (const std::exception&) {
        }
        std::unordered_map<std::string, Plinth::ObjectID> byIdentifier;
        for (const auto& a : found)
            if (auto id = a->identifier()) {
                identifiers.push_back(*id);
                // Duplicates keep their first place but take the last object ID. Fetching A(1),
                // B(2), A(3) logs A, B, A, marks A, B and returns 3, 2.
                if (byIdentifier.emplace(*id, a->objectID()).second) unique.push_back(*id);
                else byIdentifier[*id] = a->objectID();
            }
        if (!identifiers.empty())
            feedVCLogger.info("directional: " + side + " marking IDs as read: " + nlohmann::json(identifiers).dump());
        for (const auto& id : unique) ids.push_back(byIdentifier[id]);
    });

    // The same marking as userMarkedArticles, run here: the counters are posted to the main
    // thread, never waited for, so any thread may call this.
    if (!unique.empty()) {
        auto queue = std::dynamic_pointer_cast<ReadQueue>(VIZidivuviv::OperationsManager::shared().task("Reads"));
        auto work = controller->backgroundContext();
        std::weak_ptr<BaseCoordinator> weak = weakSelf();
        try {
            work->performAndWait([&] { markInStore(*work, queue, unique, {}, true, weak, {}); });
        } catch (...) {
            // A failed marking also discards pending changes in the processing context, inside
            // that context's own block, before the caller gets the exception.
            processing->performAndWait([&] { processing->rollback(); });
            throw;
        }
        VIZidivuviv::postToMain([weak] {
            if (auto self = weak.lock()) self->updateCounters();
        });
    }
    logger().info("directional: " + side + " marked IDs as read: " + nlohmann::json(identifiers).dump());
    return ids;
}

// Main-thread entry to the blocking overload. The predicate is copied into the task, so the
// caller's may go away.
void BaseCoordinator::markDirectional(MarkDirection direction, const Plinth::Predicate& markingPredicate,
                                      std::function<void(std::vector<Plinth::ObjectID>, std::exception_ptr)> completion) {
    VIZidivuviv::assertMainThread();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    VIZidivuviv::runAsync(
        [weak, direction, markingPredicate] {
            auto self = weak.lock();
            // If the coordinator is gone, the completion still runs, with an empty list and no
            // error.
            return self ? self->markDirectional(direction, markingPredicate) : std::vector<Plinth::ObjectID>{};
        },
        [completion = std::move(completion)](std::optional<std::vector<Plinth::ObjectID>> ids, std::exception_ptr error) {
            if (completion) completion(ids ? std::move(*ids) : std::vector<Plinth::ObjectID>{}, error);
        });
}

} // namespace mornex
