#pragma once

// The coordinator's account operations the sidebar starts. They block and throw: call them
// from a worker (runAsync). setLocalName runs on the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Plinth {
class FeedMO;
}

namespace mornex {

class BaseCoordinator;

namespace sidebar_ops {

bool available();
void addFeedToFolder(BaseCoordinator& coordinator, std::int64_t feedID, std::int64_t folderID);
void removeFeedFromFolder(BaseCoordinator& coordinator, std::int64_t feedID, std::int64_t folderID);
void removeFeedFromSpotlight(BaseCoordinator& coordinator, std::int64_t feedID);
void deleteFeedLocally(BaseCoordinator& coordinator, std::int64_t feedID);
void renameFolder(BaseCoordinator& coordinator, std::int64_t folderID, const std::string& title);
void deleteFolder(BaseCoordinator& coordinator, std::int64_t folderID);
void setLocalName(BaseCoordinator& coordinator, const std::shared_ptr<Plinth::FeedMO>& feed,
                  const std::optional<std::string>& name);

} // namespace sidebar_ops
} // namespace mornex
