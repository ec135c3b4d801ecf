#include "app/articles/ListMarking.h"

#include "app/coordinator/BaseCoordinator.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace mornex {

const VIZidivuviv::HVLogger& listLogger() {
    static const VIZidivuviv::HVLogger log("Mornex", "FeedVC", Plinth::APP_GROUP_ID);
    return log;
}

void markMatchingRead(BaseCoordinator& coordinator, Plinth::Predicate predicate,
                      std::function<void(std::size_t, std::exception_ptr)> done) {
    VIZidivuviv::assertMainThread();
    std::weak_ptr<BaseCoordinator> weak = coordinator.weak_from_this();
    auto context = Plinth::PersistenceController::shared()->backgroundContext();
    context->perform([context, predicate = std::move(predicate), weak, done = std::move(done)] {
        std::vector<std::string> identifiers;
        try {
            Plinth::FetchRequest<Plinth::Article> request;
            request.predicate = predicate;
            request.resultType = Plinth::FetchResultType::dictionary;
            request.propertiesToFetch = {"identifier"};
            std::unordered_set<std::string> seen;
            for (const auto& row : context->fetchDictionaries(request)) {
                auto it = row.find("identifier");
                if (it == row.end()) continue;
                const auto* id = std::get_if<std::string>(&it->second);
                if (id && !id->empty() && seen.insert(*id).second) identifiers.push_back(*id);
            }
        } catch (...) {
            identifiers.clear();  // a failed fetch counts as finding nothing
        }
        VIZidivuviv::postToMain([weak, identifiers = std::move(identifiers), done]() mutable {
            auto coordinator = weak.lock();
            if (!coordinator || identifiers.empty()) return done(0, nullptr);
            const std::size_t count = identifiers.size();
            listLogger().info("Marking " + std::to_string(count) + " items as read");
            coordinator->userMarkedArticles(std::move(identifiers), true, [done, count](bool, std::exception_ptr error) {
                done(count, error);
            });
        });
    });
}

} // namespace mornex
