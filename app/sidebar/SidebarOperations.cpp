#include "app/sidebar/SidebarOperations.h"

#include "app/coordinator/BaseCoordinator.h"
#include "platform/VIZidivuviv/MornexError.h"

namespace mornex::sidebar_ops {

namespace {
[[noreturn]] void unavailable() { throw makeError("This action is not available yet.", 501); }
} // namespace

bool available() { return false; }
void addFeedToFolder(BaseCoordinator&, std::int64_t, std::int64_t) { unavailable(); }
void removeFeedFromFolder(BaseCoordinator&, std::int64_t, std::int64_t) { unavailable(); }
void removeFeedFromSpotlight(BaseCoordinator&, std::int64_t) {}
void deleteFeedLocally(BaseCoordinator&, std::int64_t) { unavailable(); }
void renameFolder(BaseCoordinator&, std::int64_t, const std::string&) { unavailable(); }
void deleteFolder(BaseCoordinator&, std::int64_t) { unavailable(); }
void setLocalName(BaseCoordinator&, const std::shared_ptr<Plinth::FeedMO>&, const std::optional<std::string>&) {}

} // namespace mornex::sidebar_ops
