#pragma once

// Feed requests of the sync-service client: the feed and folder list, subscribing by address
// or by id, unsubscribing and the custom title. They block and throw.

#include "Networking/FeedsManager/FeedsManager.h"
#include "records/ResponseRecords.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Plinth {
class FeedMO;
class ManagedObjectContext;
class TUFeed;
} // namespace Plinth

namespace mornex {

// The user's feeds and folders as new, unsaved records in `context` (the client's `moc` when
// null), folders holding their member feeds and feeds carrying the user's custom titles.
// `withDate` adds the current time to the path so no cache answers.
GetFeedsResult getFeeds(FeedsManager& client, std::shared_ptr<Plinth::ManagedObjectContext> context = nullptr,
                        bool withDate = false);

// Subscribes to the feed at `url` and stores it, saved, in `context` (the client's `moc`, else
// the view context). Throws FeedsManagerError for a feed already subscribed (304) or an
// address that is no feed (204), and the status error for any other refusal.
std::shared_ptr<Plinth::FeedMO> addFeed(FeedsManager& client, const std::string& url,
                                        std::shared_ptr<Plinth::ManagedObjectContext> context = nullptr);

// Subscribes to a feed the service knows by id; stored and saved in the client's `moc`.
std::shared_ptr<Plinth::TUFeed> addFeed(FeedsManager& client, std::int64_t feedID);

// Unsubscribes; throws when the service refuses (404: an error naming the feed).
void removeFeed(FeedsManager& client, std::int64_t feedID);

// The user's own title of a feed; an empty name clears it. True when the service accepted.
bool setCustomName(FeedsManager& client, std::int64_t feedID, const std::string& name);

} // namespace mornex
