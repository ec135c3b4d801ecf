#pragma once

#include <memory>
#include <optional>
#include <string>

namespace mornex {

// The user's read and unread marks that have not reached the service yet (queued, or on their
// way). Whatever the app stores from the service (a sync page, the fresh sync after a purge,
// the bookmark exchange, an article fetched again) takes such a mark over the service's read
// state of the article until it is sent: the service's copy is older.
class QueuedReadMarks {
public:
    virtual ~QueuedReadMarks() = default;
    // True for read, false for unread; none when nothing is queued or on its way. Thread-safe.
    virtual std::optional<bool> pendingMark(const std::string& identifier) const {
        (void)identifier;
        return std::nullopt;
    }
};

// Their keeper: the task registered as "Reads", when it keeps them. Any thread; never waits
// for another thread.
std::shared_ptr<const QueuedReadMarks> queuedReadMarks();
// The queued mark of one article; none without a keeper.
std::optional<bool> queuedReadMark(const std::string& identifier);

} // namespace mornex
