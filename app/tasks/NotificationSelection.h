#pragma once

// Which new articles of a page deserve a local notification: grouped by the first smart
// folder that matches them (when it notifies), else by their feed (when it notifies). A feed
// group of 11 or more becomes one summary. The notifications module posts the result.

#include "platform/Plinth/ObjectID.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Plinth {
class ManagedObjectContext;
class SmartFolderMO;
} // namespace Plinth

namespace mornex {

struct NotificationSelection {
    // Unread, unfiltered articles of a notifying smart folder, in page order.
    struct SmartFolderGroup {
        Plinth::ObjectID smartFolder;
        std::vector<Plinth::ObjectID> articles;
    };
    // The articles of a feed that asks for notifications (read and filtered ones included).
    struct FeedGroup {
        Plinth::ObjectID feed;
        std::int64_t feedID = 0;
        std::vector<Plinth::ObjectID> articles;
    };
    // One notification in place of a large feed group: "<count> New Articles".
    struct Summary {
        std::int64_t feedID = 0;
        std::size_t count = 0;
    };

    std::vector<SmartFolderGroup> smartFolders;
    std::vector<FeedGroup> feeds;  // 10 articles or fewer: one notification each
    std::vector<Summary> summaries;

    bool empty() const { return smartFolders.empty() && feeds.empty() && summaries.empty(); }
};

inline constexpr std::size_t kNotificationSummaryThreshold = 11;

// `valid`: the page's article identifiers (with a feed) in page order; `smartFolders`: the
// user's smart folders in sidebar order, records of `context`. Call on the context's executor.
NotificationSelection selectNewArticleNotifications(const std::vector<std::string>& valid,
                                                    const std::vector<std::shared_ptr<Plinth::SmartFolderMO>>& smartFolders,
                                                    Plinth::ManagedObjectContext& context);

} // namespace mornex
