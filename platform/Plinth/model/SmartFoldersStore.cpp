/*
 * Looks up, lists and deletes smart folders in whichever context the caller passes; the shared
 * object keeps no state between calls.
 */
#include "platform/Plinth/model/SmartFoldersStore.h"

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/Plinth/model/StoreSupport.h"

#include <algorithm>

namespace Plinth {

SmartFoldersStore& SmartFoldersStore::shared() {
    static SmartFoldersStore store;
    return store;
}

std::shared_ptr<SmartFolderMO> SmartFoldersStore::smartFolder(std::uint64_t id, ManagedObjectContext& context) const {
    FetchRequest<SmartFolderMO> request;
    // The cast mirrors how setID stores the id. Id 0 can belong to several folders the service has
    // not numbered, and then one of them is returned.
    request.predicate = Predicate::comparison("id", PredicateOperator::equalTo, Value(static_cast<std::int64_t>(id)));
    request.fetchLimit = 1;
    auto found = context.fetch(request);
    return found.empty() ? nullptr : found.front();
}

std::vector<std::shared_ptr<SmartFolderMO>> SmartFoldersStore::getAllSmartFolders(ManagedObjectContext& context) const {
    auto folders = context.fetch(FetchRequest<SmartFolderMO>());
    // Sorted in memory, because operator< compares titles by rules written in C++.
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return *a < *b; });
    return folders;
}

void SmartFoldersStore::removeAll(ManagedObjectContext& context) const { batchDeleteAndMerge(context, {"SmartFolderMO"}); }

} // namespace Plinth
