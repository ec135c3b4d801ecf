#pragma once

#include "Networking/QueuedMarks.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace mornex {

// What the coordinator and the sync ask of the read task (registered as "Reads"): queue
// read and unread marks for the service, and say which are still unsent (pendingMark, which
// the sync and every other intake of the service's articles keep over the service's read
// state, so a newer local mark is never reverted). Thread-safe; never fails.
class ReadQueue : public QueuedReadMarks {
public:
    virtual void queueArticlesRead(const std::vector<std::string>& identifiers) = 0;
    virtual void queueArticlesUnread(const std::vector<std::string>& identifiers) = 0;

    // Forgets every queued mark and rewrites the queue files empty (account reset).
    virtual void resetPendingReads() {}
};

} // namespace mornex
