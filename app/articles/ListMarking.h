#pragma once

#include "platform/Plinth/predicate/Predicate.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>

namespace VIZidivuviv {
class HVLogger;
}

namespace mornex {

class BaseCoordinator;

// The article list's log ("FeedVC").
const VIZidivuviv::HVLogger& listLogger();

// Marks read the unread articles of the list `listPredicate` selects (every unread article
// without one, filtered ones included) through the coordinator, which finds and marks them
// off the main thread and counts only the articles whose state changed. `done` runs on the
// main thread with the number of articles found (0: nothing matched, or the fetch failed)
// and the marking's error.
void markMatchingRead(BaseCoordinator& coordinator, std::optional<Plinth::Predicate> listPredicate,
                      std::function<void(std::size_t, std::exception_ptr)> done);

} // namespace mornex
