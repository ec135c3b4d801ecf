#pragma once

// What the coordinator asks of two background tasks it cannot include (they live above it):
// the tasks implement these and the coordinator finds them by name in the task manager.

#include <memory>
#include <string>
#include <vector>

namespace Plinth {
class TUFeed;
}

namespace mornex {

// The system-search task, registered as "Spotlight". Any thread.
class SearchIndexing {
public:
    virtual ~SearchIndexing() = default;
    // A feed added or renamed: indexed at the task's next run; the task is not woken.
    virtual void appendFeed(std::shared_ptr<Plinth::TUFeed> feed) = 0;
    // Removes items by identifier ("feed:12"); blocks; throws the index's error.
    virtual void removeIndexedItems(const std::vector<std::string>& identifiers) = 0;
    // The next run empties the search domains before it indexes again; wakes the task in 1 s.
    virtual void clearPreviousIndicesAndWake() = 0;
    // Removes every item, leaving nothing of them in the index's files, and forgets what is
    // queued; blocks; throws the index's error.
    virtual void removeAllIndexedItems() = 0;
};

// The sync task, registered as "Sync". Any thread.
class SyncRecordKeeper {
public:
    virtual ~SyncRecordKeeper() = default;
    // Forgets the cached sync record, so the next run loads it again (a fresh sync when
    // the stored one is gone).
    virtual void resetSyncItem() = 0;
};

} // namespace mornex
