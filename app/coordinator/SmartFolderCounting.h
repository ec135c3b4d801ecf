#pragma once

// How counters take the smart folders, shared by the recount and the marks.

#include "app/coordinator/BaseCoordinator.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/predicate/Predicate.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace mornex {

using SmartCounts = std::vector<std::pair<Plinth::ObjectID, std::int64_t>>;

// The saved smart folders of the list (a new one has no rows to count yet).
std::vector<Plinth::ObjectID> savedSmartFolderIDs(const SmartFolderList& folders);

// Those a tally counts in its pass over unread articles, in the order of their predicates;
// those counted alone; and a zero for each folder that can't be shown here.
struct SmartPlan {
    std::vector<Plinth::ObjectID> tallied;
    std::vector<Plinth::Predicate> predicates;
    std::vector<Plinth::ObjectID> alone;
    SmartCounts unreadable;
};

// Call on `context`'s executor; throws the store's error.
SmartPlan planSmartFolders(const std::vector<Plinth::ObjectID>& ids, Plinth::ManagedObjectContext& context);

} // namespace mornex
