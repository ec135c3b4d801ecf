/*
 * Forwards each operation straight to BaseCoordinator, so callers can start them with only the
 * header's forward declaration of that class.
 */
#include "app/shell/CoordinatorOperations.h"

#include "app/coordinator/BaseCoordinator.h"

namespace mornex::operations {

void addFeed(BaseCoordinator& coordinator, std::int64_t feedID) { coordinator.addFeed(feedID); }
void purgeForFeedResync(BaseCoordinator& coordinator) { coordinator.purgeForFeedResync(); }
void purgeForFullResync(BaseCoordinator& coordinator) { coordinator.purgeForFullResync(); }
// A static member answers this, so the folder can be asked for without a coordinator.
std::filesystem::path logsFolder() { return BaseCoordinator::logsFolderURL(); }
std::filesystem::path archiveLogFiles(BaseCoordinator& coordinator) { return coordinator.archiveLogFiles(); }

} // namespace mornex::operations
