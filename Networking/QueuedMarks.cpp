/*
 * Finds read marks still waiting to be sent, through the shared operations manager.
 */
#include "Networking/QueuedMarks.h"

#include "platform/VIZidivuviv/OperationsManager.h"

namespace mornex {

std::shared_ptr<const QueuedReadMarks> queuedReadMarks() {
    // The cast gives null for a task of another type.
    return std::dynamic_pointer_cast<const QueuedReadMarks>(VIZidivuviv::OperationsManager::shared().task("Reads"));
}

std::optional<bool> queuedReadMark(const std::string& identifier) {
    auto marks = queuedReadMarks();
    return marks ? marks->pendingMark(identifier) : std::nullopt;
}

} // namespace mornex
