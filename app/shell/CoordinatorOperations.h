#pragma once

// The coordinator operations the menus and routes start. Each blocks and throws: call it
// from a worker (runAsync on the main thread).

#include <cstdint>
#include <filesystem>

namespace mornex {

class BaseCoordinator;

namespace operations {
void addFeed(BaseCoordinator& coordinator, std::int64_t feedID);
void purgeForFeedResync(BaseCoordinator& coordinator);
void purgeForFullResync(BaseCoordinator& coordinator);
std::filesystem::path logsFolder();
// "logs.zip" of the logs folder.
std::filesystem::path archiveLogFiles(BaseCoordinator& coordinator);
} // namespace operations

} // namespace mornex
