/*
 * Asks the coordinator to mark a list's unread articles read, and joins its two callbacks, one
 * with the number found and one at the end, into a single `done`.
 */
#include "app/articles/ListMarking.h"

#include "app/coordinator/BaseCoordinator.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <atomic>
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
    // Shared by both callbacks, which may run after this function returns, and atomic because they
    // may run on different threads. It stays 0 if nothing is reported.
    auto count = std::make_shared<std::atomic<std::size_t>>(0);
    coordinator.userMarkedUnreadRead(
        std::move(listPredicate),
        [count](std::size_t found) {
            *count = found;
            if (found > 0) listLogger().info("Marking " + std::to_string(found) + " items as read");
        },
        [count, done = std::move(done)](bool, std::exception_ptr error) { done(*count, error); });
}

} // namespace mornex
