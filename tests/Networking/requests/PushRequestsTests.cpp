/*
 * Checks push token upload, feed subscriptions and the reaction that joins them: subscribe the
 * waiting feed, announce it, upload the token, and later forget the feed. The fixture switches the
 * client's own reaction off, so tests store a token and then call onSetPushToken themselves. A
 * manual clock replaces the shared one, so the one-second delay passes only when a test advances
 * it. Notifications are recorded together with whether they came on the main thread. The last test
 * makes a new client to see the built-in reaction run.
 */
#include "Networking/FeedsManager/FeedsManager+Push.h"

#include "platform/Plinth/model/FeedMO.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/system/NotificationCenter.h"
#include "tests/Networking/requests/RequestTestSupport.h"

using namespace mornex;
using namespace requests_test;
using mornex::test::ServiceReply;

namespace {

class PushRequests : public ServiceTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, as it creates the client and the context used below.
        ServiceTest::SetUp();
        // The reaction is driven by hand below, so a stored token must not start it too.
        client->setPushTokenReaction({});
        clock = std::make_shared<VIZidivuviv::ManualClock>();
        VIZidivuviv::Clock::setShared(clock);
        observation = NotificationCenter::defaultCenter().addObserver(
            "subscribedToFeed", [this](const Notification& n) {
                // The notification may be posted from a thread other than the test's, hence the
                // lock around both lists. The any_cast throws unless the object is exactly a
                // shared_ptr to a FeedMO.
                std::lock_guard lock(mutex);
                announced.push_back(std::any_cast<std::shared_ptr<Plinth::FeedMO>>(n.object));
                announcedOnMain.push_back(VIZidivuviv::isMainThread());
            });
        // Id 101 is a feed the sample service knows, so subscribing to it succeeds unless a test
        // injects another reply.
        feed = onContext([&] {
            auto f = Plinth::FeedMO::from({{"id", 101}, {"title", "The Quiet Compiler"}}, *context);
            context->save();
            return f;
        });
    }
    void TearDown() override {
        // The clock is shared by the whole process; without this, later tests would run on a
        // manual clock that nobody advances.
        VIZidivuviv::Clock::setShared(nullptr);
        ServiceTest::TearDown();
    }
    std::size_t announcements() {
        std::lock_guard lock(mutex);
        return announced.size();
    }
    std::optional<std::string> serviceToken() {
        return service->withState([](test::ServiceState& s) { return s.pushToken; });
    }

    std::shared_ptr<VIZidivuviv::ManualClock> clock;
    ObservationToken observation;
    std::mutex mutex;
    std::vector<std::shared_ptr<Plinth::FeedMO>> announced;
    // Runs parallel to announced: the same index describes the same notification.
    std::vector<bool> announcedOnMain;
    std::shared_ptr<Plinth::FeedMO> feed;
};

TEST_F(PushRequests, TokenUploadNeedsAUserAndA201) {
    // Without a user the upload gives false and sends nothing; it does not throw, unlike
    // subscribing.
    signOut();
    EXPECT_FALSE(uploadPushToken(*client, "abc"));
    EXPECT_TRUE(service->requests().empty());
    signIn();
    EXPECT_TRUE(uploadPushToken(*client, "abc"));
    EXPECT_EQ(service->lastRequest()->json(), (nlohmann::json{{"token", "abc"}}));
    EXPECT_EQ(serviceToken(), "abc");
    // This reply has status 200, and only 201 counts as stored.
    service->injectReply("PUT", "/2025.7/user/token", ServiceReply::json({{"status", 1}}), 1);
    EXPECT_FALSE(uploadPushToken(*client, "abc"));
}

TEST_F(PushRequests, SubscribeListAndUnsubscribe) {
    EXPECT_TRUE(subscribeToPush(*client, 101));
    EXPECT_EQ(service->lastRequest()->json(), (nlohmann::json{{"feedID", 101}}));
    EXPECT_FALSE(subscribeToPush(*client, 424242));  // 404
    // A redirect is no subscription.
    service->injectReply("PUT", "/2025.9/user/websub", ServiceReply::empty(302), 1);
    EXPECT_FALSE(subscribeToPush(*client, 102));

    EXPECT_EQ(getPushSubscriptions(*client), (std::vector<std::int64_t>{101}));
    const auto t1 = service->lastRequest()->queryValue("t");
    getPushSubscriptions(*client);
    const auto t2 = service->lastRequest()->queryValue("t");
    // Both values must exist before they are dereferenced below. Two calls in a row must carry
    // different ones.
    ASSERT_TRUE(t1 && t2);
    EXPECT_NE(t1->find('.'), std::string::npos);
    EXPECT_NE(*t1, *t2);
    // Neither an error reply nor a reply of another shape is an empty list.
    // Ids are whole numbers that fit in 64 bits; a list holding anything else is a bad reply.
    for (const char* body : {R"({"ids": [1]})", "[1.5]", "[1e58]", "[18446744073709551615]", R"(["7"])", "[null]"}) {
        service->injectReply("GET", "/2025.9/user/websub", ServiceReply::raw(200, body, "application/json"), 1);
        EXPECT_EQ(failureOf([&] { getPushSubscriptions(*client); }).code, kDecodingCorrupt) << body;
    }
    // The largest signed 64-bit value and a negative id are both accepted: the range is checked,
    // not the sign.
    service->injectReply("GET", "/2025.9/user/websub", ServiceReply::raw(200, "[9223372036854775807, -3]"), 1);
    EXPECT_EQ(getPushSubscriptions(*client), (std::vector<std::int64_t>{9223372036854775807, -3}));
    service->injectReply("GET", "/2025.9/user/websub", ServiceReply::json(nlohmann::json::array(), 503), 1);
    EXPECT_EQ(failureOf([&] { getPushSubscriptions(*client); }).code, 503);

    EXPECT_TRUE(unsubscribeFromPush(*client, 101));
    auto request = service->lastRequest();
    EXPECT_EQ(request->method, "DELETE");
    EXPECT_EQ(request->json(), (nlohmann::json{{"feedID", 101}}));
    // The first call removed the subscription, so the second finds none and gives false without
    // throwing.
    EXPECT_FALSE(unsubscribeFromPush(*client, 101));

    service->clearRequests();
    signOut();
    EXPECT_EQ(failureOf([&] { subscribeToPush(*client, 101); }).code, 401);
    EXPECT_TRUE(service->requests().empty());
    // Unsubscribing needs no user id on this side; the service decides.
    EXPECT_EQ(failureOf([&] { unsubscribeFromPush(*client, 101); }).code, 401);
    // One logged request shows that this 401 was the service's answer, while the one for
    // subscribing was raised before sending.
    EXPECT_EQ(sent("DELETE", "/2025.9/user/websub"), 1u);
}

TEST_F(PushRequests, ReactionWithoutUserOrFeedSendsNothing) {
    signOut();
    // Storing the token sends nothing by itself here because the fixture removed the reaction. The
    // direct call then has no feed to subscribe and no user to upload for.
    client->setPushToken(std::string("tok"));
    onSetPushToken(client, nullptr);
    EXPECT_TRUE(service->requests().empty());
}

TEST_F(PushRequests, ReactionSubscribesTheWaitingFeedThenUploadsTheToken) {
    client->setSubscribeAfterPushEnabled(feed);
    client->setPushToken(std::string("tok-1"));
    onSetPushToken(client, feed);
    // Both requests are already logged when onSetPushToken returns, so no waiting is needed, and
    // their order can be checked.
    auto requests = service->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/2025.9/user/websub");
    EXPECT_EQ(requests[1].path, "/2025.7/user/token");
    EXPECT_EQ(serviceToken(), "tok-1");
    ASSERT_EQ(announcements(), 1u);
    EXPECT_EQ(announced.front(), feed);
    EXPECT_TRUE(announcedOnMain.front());
    // Cleared one second later, on the main thread.
    EXPECT_EQ(client->subscribeAfterPushEnabled(), feed);
    clock->advanceSeconds(1.0);
    // The clearing is handed to the main thread once the clock moves, so it has to be waited for.
    EXPECT_TRUE(test::waitUntil([&] { return client->subscribeAfterPushEnabled() == nullptr; }));
}

TEST_F(PushRequests, ClearingAfterASubscriptionKeepsAFeedStoredSince) {
    auto later = onContext([&] {
        auto f = Plinth::FeedMO::from({{"id", 102}, {"title", "Later"}}, *context);
        context->save();
        return f;
    });
    client->setSubscribeAfterPushEnabled(feed);
    client->setPushToken(std::string("tok-4"));
    onSetPushToken(client, feed);
    ASSERT_EQ(announcements(), 1u);
    // Another feed takes the place while the clearing for the first is still pending. The clearing
    // may only remove the feed it was scheduled for, or the later one would lose its subscription.
    client->setSubscribeAfterPushEnabled(later);
    clock->advanceSeconds(1.0);
    // The value is expected to stay, so there is no change to wait for. Draining the queue makes
    // sure the pending clearing has had its turn before the check.
    test::drainMainQueue();
    EXPECT_EQ(client->subscribeAfterPushEnabled(), later);

    // A failed subscription of the earlier feed leaves the later one waiting too.
    service->injectReply("PUT", "/2025.9/user/websub", ServiceReply::error(404, "Feed not found"), 1);
    onSetPushToken(client, feed);
    EXPECT_EQ(client->subscribeAfterPushEnabled(), later);
}

TEST_F(PushRequests, ReactionClearsTheFeedAtOnceWhenSubscribingFails) {
    // An error status, a redirect and a lost connection are treated alike: the feed is dropped
    // without the clock moving, nothing is announced, and the token is still uploaded.
    for (auto reply : {ServiceReply::error(404, "Feed not found"), ServiceReply::empty(302), ServiceReply::dropConnection()}) {
        // Each round needs an empty log, or the upload count of one would include earlier rounds.
        service->clearRequests();
        service->injectReply("PUT", "/2025.9/user/websub", reply, 1);
        client->setSubscribeAfterPushEnabled(feed);
        client->setPushToken(std::string("tok-2"));
        onSetPushToken(client, feed);
        EXPECT_EQ(client->subscribeAfterPushEnabled(), nullptr) << reply.status;
        EXPECT_EQ(announcements(), 0u);
        EXPECT_EQ(sent("PUT", "/2025.7/user/token"), 1u) << reply.status;
    }
}

TEST_F(PushRequests, StoringATokenStartsTheReaction) {
    // The fixture's client had its reaction removed, so it could not show this.
    client = FeedsManager::create();  // a new client reacts without being told to
    signIn();
    client->setMoc(context);
    client->setPushToken(std::string("tok-3"));
    EXPECT_TRUE(test::waitUntil([&] { return serviceToken() == "tok-3"; }));
}

} // namespace
