#include "app/articles/ListMarking.h"

#include "app/coordinator/BaseCoordinator.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <memory>
#include <string>
#include <vector>

namespace mornex {

const VIZidivuviv::HVLogger& listLogger() {
    static const VIZidivuviv::HVLogger log("Mornex", "FeedVC", Plinth::APP_GROUP_ID);
    return log;
}

void markMatchingRead(BaseCoordinator& coordinator, std::optional<Plinth::Predicate> listPredicate,
                      std::function<void(std::size_t, std::exception_ptr)> done) {
    VIZidivuviv::assertMainThread();
    std::weak_ptr<BaseCoordinator> weak = coordinator.weak_from_this();
    auto context = Plinth::PersistenceController::shared()->backgroundContext();
    context->perform([context, predicate = std::move(listPredicate), weak, done = std::move(done)] {
        std::vector<Plinth::ObjectID> ids;
        try {
            ids = Plinth::ArticlesStore::shared().unreadArticleIDs(predicate, *context);
        } catch (...) {
            ids.clear();  // a failed fetch counts as finding nothing
        }
        VIZidivuviv::postToMain([weak, ids = std::move(ids), done]() mutable {
            auto coordinator = weak.lock();
            if (!coordinator || ids.empty()) return done(0, nullptr);
            const std::size_t count = ids.size();
            listLogger().info("Marking " + std::to_string(count) + " items as read");
            coordinator->userMarkedArticles(std::move(ids), true,
                                            [done, count](bool, std::exception_ptr error) { done(count, error); });
        });
    });
}

} // namespace mornex
