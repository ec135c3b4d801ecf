/*
 * Finds folders in a context, falling back to the provider for a single id, lists them in optional
 * display order, and removes them in bulk.
 */
#include "platform/Plinth/model/FoldersStore.h"

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/StoreSupport.h"

#include <algorithm>

namespace Plinth {

FoldersStore& FoldersStore::shared() {
    static FoldersStore store;
    return store;
}

std::shared_ptr<FolderMO> FoldersStore::folder(std::int64_t folderID, ManagedObjectContext& context) const {
    FetchRequest<FolderMO> request;
    request.predicate = Predicate::comparison("folderID", PredicateOperator::equalTo, Value(folderID));
    request.fetchLimit = 1;
    auto found = context.fetch(request);
    if (!found.empty()) return found.front();
    // One load serves both the test and the call, so a provider swapped meanwhile cannot turn null
    // between them.
    if (auto* provider = folderProvider_.load()) return provider->folderForID(folderID, context);
    return nullptr;
}

std::vector<std::shared_ptr<FolderMO>> FoldersStore::getAllFolders(ManagedObjectContext& context, bool sorted) const {
    auto folders = context.fetch(FetchRequest<FolderMO>());
    // Compares the folders themselves; comparing the shared pointers would order them by address.
    if (sorted) std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return *a < *b; });
    return folders;
}

void FoldersStore::removeAll(ManagedObjectContext& context) const { batchDeleteAndMerge(context, {"FolderMO"}); }

} // namespace Plinth
