#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace mornex {

// What the coordinator and the sync ask of the read task (registered as "Reads"): queue
// read and unread marks for the service. Thread-safe; never fails.
class ReadQueue {
public:
    virtual ~ReadQueue() = default;
    virtual void queueArticlesRead(const std::vector<std::string>& identifiers) = 0;
    virtual void queueArticlesUnread(const std::vector<std::string>& identifiers) = 0;

    // The local mark of this identifier that the service has not confirmed yet: true for
    // read, false for unread, none when nothing is queued or being sent. The sync keeps
    // such a mark over the service's read state, so a newer local mark is never reverted.
    virtual std::optional<bool> pendingMark(const std::string& identifier) const {
        (void)identifier;
        return std::nullopt;
    }

    // Forgets every queued mark and rewrites the queue files empty (account reset).
    virtual void resetPendingReads() {}
};

} // namespace mornex
