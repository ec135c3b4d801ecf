#pragma once

#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/predicate/Predicate.h"

#include <string>
#include <vector>

namespace Plinth {

// Batch-deletes the rows of each entity that match `predicate` (in order, stopping at the
// first failure, which throws) and merges the deletions into every context of the store.
// Call on `context`'s executor. Answers the number of rows deleted.
std::int64_t batchDeleteAndMerge(ManagedObjectContext& context, const std::vector<std::string>& entityNames,
                                 const Predicate& predicate = Predicate());

// Merges `note` into every context registered with `context`'s store (`context` included).
void mergeIntoAllContexts(ManagedObjectContext& context, const ChangeNotification& note);

// Seconds since 1970 of the start of the local calendar day that holds `now`.
Date startOfDay(Date now);

} // namespace Plinth
