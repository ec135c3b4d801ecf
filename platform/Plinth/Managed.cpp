/*
 * Queues a block on a context and turns a std::exception it throws into a log entry, because no
 * caller is waiting to receive the error.
 */
#include "platform/Plinth/Managed.h"

#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MornexError.h"

namespace Plinth {

void perform_safe(ManagedObjectContext& context, std::function<void()> fn) {
    context.perform([fn = std::move(fn)] {
        try {
            fn();
        } catch (const std::exception& e) {
            static VIZidivuviv::HVLogger logger("Mornex", "perform_safe");
            logger.error("Block failed on a store context: " + mornex::errorDescription(e));
        }
    });
}

} // namespace Plinth
