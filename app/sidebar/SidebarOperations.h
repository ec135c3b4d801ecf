#pragma once

// The coordinator's account operations the sidebar starts. They block and throw: call them
// from a worker (runAsync). setLocalName runs on the main thread. A service that declines
// a folder change is reported as an error, so the row never shows what was not stored.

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

// "The folder could not be updated."
[[noreturn]] void throwRefusedFolderUpdate();

void addFeedToFolder(BaseCoordinator& coordinator, std::int64_t feedID, std::int64_t folderID);
// Local only: the caller has told the service.
void removeFeedFromFolder(BaseCoordinator& coordinator, std::int64_t feedID, std::int64_t folderID);
// Returns at once.
void removeFeedFromSpotlight(BaseCoordinator& coordinator, std::int64_t feedID);
// After the service removed the feed. A failure says the next sync removes it.
void deleteFeedLocally(BaseCoordinator& coordinator, std::int64_t feedID);
void renameFolder(BaseCoordinator& coordinator, std::int64_t folderID, const std::string& title);
void deleteFolder(BaseCoordinator& coordinator, std::int64_t folderID);
void setLocalName(BaseCoordinator& coordinator, const std::shared_ptr<Plinth::FeedMO>& feed,
                  const std::optional<std::string>& name);

} // namespace sidebar_ops
} // namespace mornex
