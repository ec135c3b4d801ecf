#pragma once

#include "platform/Plinth/predicate/Predicate.h"

#include <cstddef>
#include <exception>
#include <functional>

namespace VIZidivuviv {
class HVLogger;
}

namespace mornex {

class BaseCoordinator;

// The article list's log ("FeedVC").
const VIZidivuviv::HVLogger& listLogger();

// Marks read the articles `predicate` selects: their identifiers are read on the background
// context (each once), then marked through the coordinator, which counts only the articles
// whose state changed. `done` runs on the main thread with the number of identifiers handed
// on (0: nothing matched, or the fetch failed) and the marking's error.
void markMatchingRead(BaseCoordinator& coordinator, Plinth::Predicate predicate,
                      std::function<void(std::size_t, std::exception_ptr)> done);

} // namespace mornex
