#pragma once

// The device's push token and per-feed server push. The requests block and throw.

#include "Networking/FeedsManager/FeedsManager.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Plinth {
class FeedMO;
}

namespace mornex {

// True when the service stored the token (201); false without a user, nothing sent.
bool uploadPushToken(FeedsManager& client, const std::string& token);
// True when the service subscribed the feed (2xx). Needs the user id (401 otherwise).
bool subscribeToPush(FeedsManager& client, std::int64_t feedID);
// Ids of the feeds with server push.
std::vector<std::int64_t> getPushSubscriptions(FeedsManager& client);
// True when the service unsubscribed the feed (2xx).
bool unsubscribeFromPush(FeedsManager& client, std::int64_t feedID);

// What storing a push token starts: subscribes `feed` (the one waiting in
// subscribeAfterPushEnabled when the token was stored), announcing "subscribedToFeed" on
// success, then uploads the client's current token. Reports nothing; failures are logged.
void onSetPushToken(const std::shared_ptr<FeedsManager>& client, const std::shared_ptr<Plinth::FeedMO>& feed);

// Makes storing a token in `client` run onSetPushToken.
void installPushTokenReaction(FeedsManager& client);

} // namespace mornex
