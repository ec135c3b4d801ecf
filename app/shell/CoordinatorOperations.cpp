#include "app/shell/CoordinatorOperations.h"

#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/MornexError.h"

namespace mornex::operations {

namespace {
[[noreturn]] void notYet() { throw makeError("This operation is not available yet", 501); }
} // namespace

void addFeed(BaseCoordinator&, std::int64_t) { notYet(); }
void purgeForFeedResync(BaseCoordinator&) { notYet(); }
void purgeForFullResync(BaseCoordinator&) { notYet(); }
std::filesystem::path logsFolder() { return dataSubdirectory("logs"); }
std::filesystem::path archiveLogFiles(BaseCoordinator&) { notYet(); }

} // namespace mornex::operations
