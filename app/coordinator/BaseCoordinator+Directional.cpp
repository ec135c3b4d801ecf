#include "app/coordinator/BaseCoordinator.h"

#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/system/Constants.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <future>
#include <unordered_map>

namespace mornex {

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
        try {
            found = processing->fetch(request);
        } catch (const std::exception&) {
        }
        std::unordered_map<std::string, Plinth::ObjectID> byIdentifier;
        for (const auto& a : found)
            if (auto id = a->identifier()) {
                identifiers.push_back(*id);
                if (byIdentifier.emplace(*id, a->objectID()).second) unique.push_back(*id);
                else byIdentifier[*id] = a->objectID();
            }
        if (!identifiers.empty())
            feedVCLogger.info("directional: " + side + " marking IDs as read: " + nlohmann::json(identifiers).dump());
        for (const auto& id : unique) ids.push_back(byIdentifier[id]);
    });

    std::promise<std::exception_ptr> marked;
    VIZidivuviv::postToMain([&] {
        userMarkedArticles(unique, true, [&](bool, std::exception_ptr error) { marked.set_value(error); });
    });
    if (auto error = marked.get_future().get()) {
        processing->performAndWait([&] { processing->rollback(); });
        std::rethrow_exception(error);
    }
    controller->saveAllContexts();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    VIZidivuviv::postToMain([weak] {
        if (auto self = weak.lock()) self->updateCounters();
    });
    // The store holds the flag even when no read task took the marks.
    processing->performAndWait([&] {
        try {
            Plinth::ArticlesStore::shared().mark(Plinth::ArticleFlag::read, true, unique, *processing);
        } catch (...) {
            processing->rollback();
            throw;
        }
    });
    logger().info("directional: " + side + " marked IDs as read: " + nlohmann::json(identifiers).dump());
    return ids;
}

} // namespace mornex
