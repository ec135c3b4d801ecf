#pragma once

#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/model/FeedProvider.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Plinth {

class FeedMO;

// Feed look-ups and removal. Call the synchronous members on the context's executor.
class FeedsStore {
public:
    static FeedsStore& shared();

    // Non-owning; the coordinator outlives every use.
    void setFeedProvider(FeedProvider* provider) { feedProvider_ = provider; }
    FeedProvider* feedProvider() const { return feedProvider_; }

    // The feed with `feedID` in `context` (unsaved changes included), asking the feed
    // provider when the store has none; null when there is none.
    std::shared_ptr<FeedMO> feed(std::int64_t feedID, ManagedObjectContext& context) const;
    // Same, run on the context's executor; `completion` gets the answer there.
    void feed(std::int64_t feedID, const std::shared_ptr<ManagedObjectContext>& context,
              std::function<void(std::shared_ptr<FeedMO>)> completion) const;
    std::vector<std::shared_ptr<FeedMO>> allFeeds(ManagedObjectContext& context) const;
    // Sets the user's own title of stored feeds (none clears it), in one store write that joins
    // an open inWriteTransaction. Feeds not stored are skipped. Answers the feeds changed.
    std::vector<std::int64_t> setLocalNames(const std::vector<std::pair<std::int64_t, std::optional<std::string>>>& names,
                                            ManagedObjectContext& context) const;

    // Deletes the feed (as seen in `context`) with its local settings and saves; then removes
    // its articles with their content. Every context learns of the deletions. Throws
    // FeedDeleteError.
    void deleteFeed(const std::shared_ptr<FeedMO>& feed, ManagedObjectContext& context) const;

    // Removes every feed with its local settings and open-graph records. Throws.
    void removeAll(ManagedObjectContext& context) const;

private:
    std::atomic<FeedProvider*> feedProvider_{nullptr};
};

} // namespace Plinth
