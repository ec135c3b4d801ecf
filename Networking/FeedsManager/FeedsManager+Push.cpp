/*
 * Sends the device's push token to the service and turns server push on or off for single feeds.
 * The requests go through `exchange` and are judged by the status code of the reply.
 * onSetPushToken joins them: once installPushTokenReaction has hooked it to a client, storing a
 * token subscribes the waiting feed first and uploads the token afterwards. The state shared with
 * the client is its subscribeAfterPushEnabled, which is read and cleared on the main thread.
 */
#include "Networking/FeedsManager/FeedsManager+Push.h"

#include "Networking/FeedsManager/FeedsManagerRequestSupport.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/system/Constants.h"
#include "platform/system/NotificationCenter.h"

#include <chrono>

namespace mornex {

using namespace requests;

namespace {

std::int64_t feedIDOf(const Plinth::FeedMO& feed) {
    if (auto* context = feed.managedObjectContext()) return context->performAndWait([&] { return feed.feedID(); });
    return feed.feedID();
}

} // namespace

bool uploadPushToken(FeedsManager& client, const std::string& token) {
    if (!client.userID()) return false;
    // A plain 200 gives false here: 201 alone counts as stored.
    return exchange(client, "/2025.7/user/token", "PUT", {}, nlohmann::json{{"token", token}}).response.statusCode == 201;
}

bool subscribeToPush(FeedsManager& client, std::int64_t feedID) {
    requireUserID(client);
    // Only a success status is a subscription; a redirect or an error is not.
    return isSuccess(
        exchange(client, "/2025.9/user/websub", "PUT", {}, nlohmann::json{{"feedID", feedID}}).response.statusCode);
}

std::vector<std::int64_t> getPushSubscriptions(FeedsManager& client) {
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto reply = exchange(client, "/2025.9/user/websub?t=" + FeedsManager::timestampText(now), "GET");
    // A refusal throws instead of returning an empty list, which would read as "no feed has push".
    requireSuccessStatus(reply);
    return int64List(parseJSON(reply.data));
}

bool unsubscribeFromPush(FeedsManager& client, std::int64_t feedID) {
    return isSuccess(
        exchange(client, "/2025.9/user/websub", "DELETE", {}, nlohmann::json{{"feedID", feedID}}).response.statusCode);
}

void onSetPushToken(const std::shared_ptr<FeedsManager>& client, const std::shared_ptr<Plinth::FeedMO>& feed) {
    if (!client) return;
    // The token as it is now, which may be newer than the one whose store started this.
    const auto token = VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] { return client->pushToken(); });

    // The subscription and the upload have separate try blocks, so a failed subscription does not
    // keep the token from being uploaded.
    if (feed) {
        // Clears the waiting feed on the main thread, unless another feed was stored since.
        auto clearIfStill = [weakClient = std::weak_ptr<FeedsManager>(client),
                             weakFeed = std::weak_ptr<Plinth::FeedMO>(feed)] {
            auto c = weakClient.lock();
            if (!c) return;
            auto waiting = c->subscribeAfterPushEnabled();
            // If feed B was stored while A was being subscribed, `waiting` is B and the lock gives
            // A, so B stays. The null test keeps an empty slot from matching a feed that is
            // already gone.
            if (waiting && waiting == weakFeed.lock()) c->setSubscribeAfterPushEnabled(nullptr);
        };
        try {
            if (subscribeToPush(*client, feedIDOf(*feed))) {
                VIZidivuviv::runOnMainQueueWithoutDeadlocking(
                    [&] { NotificationCenter::defaultCenter().post(NotificationName::subscribedToFeed, feed); });
                // After a success the feed stays in the slot for one more second, while both
                // failure paths clear it at once. The weak captures keep this delayed task from
                // holding the client or the feed alive.
                VIZidivuviv::Clock::shared()->scheduleAfter(VIZidivuviv::seconds(1.0),
                                                            [clearIfStill] { VIZidivuviv::postToMain(clearIfStill); });
            } else {
                if (auto logger = clientLogger())
                    logger->error("Error subscribing to feed after push was enabled, failed without an error");
                VIZidivuviv::runOnMainQueueWithoutDeadlocking(clearIfStill);
            }
        } catch (const std::exception& error) {
            if (auto logger = clientLogger())
                logger->error("Error subscribing to feed after push was enabled: " + errorDescription(error));
            VIZidivuviv::runOnMainQueueWithoutDeadlocking(clearIfStill);
        }
    }

    if (token) {
        try {
            uploadPushToken(*client, *token);
        } catch (const std::exception&) {
            // The upload's outcome is not reported to anyone.
        }
    }
}

void installPushTokenReaction(FeedsManager& client) {
    // The lambda captures nothing and gets the client as an argument, so the client does not hold
    // a reference to itself.
    client.setPushTokenReaction(
        [](std::shared_ptr<FeedsManager> c, std::shared_ptr<Plinth::FeedMO> feed) { onSetPushToken(c, feed); });
}

} // namespace mornex
