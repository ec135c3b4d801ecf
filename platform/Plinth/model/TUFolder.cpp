/*
 * Fills plain folder values from stored records, with absent titles and feed ids becoming empty
 * ones.
 */
#include "platform/Plinth/model/TUFolder.h"

namespace Plinth {

ValueCache<TUFolder>& TUFolder::cache() {
    static ValueCache<TUFolder> c;
    return c;
}

std::shared_ptr<TUFolder> TUFolder::with(const FolderMO& folder) {
    auto value = std::make_shared<TUFolder>();
    value->load(folder);
    return value;
}

void TUFolder::load(const FolderMO& folder, bool /*forEditing*/) {
    sourceID_ = folder.objectID();
    folderID = folder.folderID();
    // Assigned directly rather than through setTitle, so a load tells observers nothing.
    title = folder.title().value_or(std::string());
    feedIDs = folder.feedIDs().value_or(std::vector<std::int64_t>());
}

} // namespace Plinth
