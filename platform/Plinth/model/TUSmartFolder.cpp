/*
 * Copies a smart folder's record into a plain value; with() makes the value and leaves the copying
 * to load().
 */
#include "platform/Plinth/model/TUSmartFolder.h"

namespace Plinth {

ValueCache<TUSmartFolder>& TUSmartFolder::cache() {
    static ValueCache<TUSmartFolder> c;
    return c;
}

std::shared_ptr<TUSmartFolder> TUSmartFolder::with(const SmartFolderMO& folder) {
    auto value = std::make_shared<TUSmartFolder>();
    value->load(folder);
    return value;
}

void TUSmartFolder::load(const SmartFolderMO& folder) {
    sourceID_ = folder.objectID();
    id = folder.id();
    // Only here is absence dropped: an unset title becomes empty text.
    title = folder.title().value_or(std::string());
    notifyNewArticles = folder.notifyNewArticles();
    predicate = folder.predicate();
    uuid = folder.uuid();
}

} // namespace Plinth
