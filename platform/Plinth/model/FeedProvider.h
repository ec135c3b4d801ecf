#pragma once

#include <cstdint>
#include <memory>

namespace Plinth {

class FeedMO;
class FolderMO;
class ManagedObjectContext;

// Answered by the coordinator: the feed with an id as a record of `context`, or none.
class FeedProvider {
public:
    virtual ~FeedProvider() = default;
    virtual std::shared_ptr<FeedMO> feedForID(std::int64_t feedID, ManagedObjectContext& context) = 0;
};

// Answered by the coordinator: the folder with an id as a record of `context`, or none.
class FolderProvider {
public:
    virtual ~FolderProvider() = default;
    virtual std::shared_ptr<FolderMO> folderForID(std::int64_t folderID, ManagedObjectContext& context) = 0;
};

} // namespace Plinth
