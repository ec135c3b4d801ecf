/*
 * Checks the feed requests one by one against the local sync service: the method, path, query and
 * body that are sent, and the objects or errors that come back. Replies come either from the
 * service's own state, which tests adjust through withState, or from injected ones that stand for
 * broken or refusing answers. Managed objects are read inside onContext, while failureOf turns a
 * thrown error into a domain, code and message to compare. Several tests build on their own
 * earlier calls, so the order of steps within them matters. The signed-out checks clear the
 * request log first and then require it to stay empty, which shows that the client refused by
 * itself.
 */
#include "Networking/FeedsManager/FeedsManager+Feeds.h"

#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/TUFeed.h"
#include "tests/Networking/requests/RequestTestSupport.h"

#include <chrono>

using namespace mornex;
using namespace requests_test;
using mornex::test::ServiceReply;

namespace {

class FeedRequests : public ServiceTest {};

TEST_F(FeedRequests, FeedListBuildsFoldersWithTheirFeedsAndCustomNames) {
    service->withState([](test::ServiceState& state) { return state.customNames[102] = "My systems"; });
    auto result = getFeeds(*client);
    auto request = service->lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, "/2025.7/feeds");
    EXPECT_TRUE(request->query.empty());
    // Read from the service instead of written as a number, so the test still holds when the
    // sample gains feeds.
    const auto expectedFeeds = service->withState([](test::ServiceState& s) { return s.feeds.size(); });
    EXPECT_EQ(result.feeds.size(), expectedFeeds);
    onContext([&] {
        // Fetching the list leaves its objects unsaved in the context, unlike addFeed, which
        // saves.
        EXPECT_TRUE(context->hasChanges());
        for (const auto& feed : result.feeds)
            if (feed->feedID() == 102) {
                EXPECT_EQ(feed->localName(), "My systems");
            }
        // Guards front() below. Inside a lambda an ASSERT leaves just the lambda, not the whole
        // test.
        ASSERT_FALSE(result.folders.empty());
        const auto& technology = result.folders.front();
        EXPECT_EQ(technology->title(), "Technology");
        std::vector<std::int64_t> members;
        for (const auto& f : technology->feeds()) members.push_back(f->feedID());
        // Sorted because the test is about which feeds the folder has, not about their order.
        std::sort(members.begin(), members.end());
        EXPECT_EQ(members, (std::vector<std::int64_t>{101, 102, 103}));
    });
}

TEST_F(FeedRequests, FeedListWithDateSendsSecondsSince2001) {
    // The last argument asks for the date to be sent along.
    getFeeds(*client, context, true);
    auto date = service->lastRequest()->queryValue("date");
    ASSERT_TRUE(date);
    EXPECT_NE(date->find('.'), std::string::npos);
    const double now1970 = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // 978307200 is the number of seconds from the start of 1970 to the start of 2001 (UTC), so a
    // clock at 1700000000 gives 721692800. The tolerance of 60 covers the time between sending and
    // checking.
    EXPECT_NEAR(std::stod(*date), now1970 - 978307200.0, 60.0);
}

TEST_F(FeedRequests, FeedListNamesOnlyTheFirstFeedOfAnIdAndSkipsMissingMembers) {
    // The reply repeats feed id 7, puts an unlisted feed 8 into the folder, and names feed 7 with
    // its id as text and its title as a number. The name for id 99 belongs to no feed in the list.
    service->injectReply("GET", "/2025.7/feeds",
                         ServiceReply::json({{"feeds", {{{"id", 7}, {"title", "a"}}, {{"id", 7}, {"title", "b"}}}},
                                             {"folders", {{{"id", 3}, {"title", "F"}, {"feedIDs", {7, 8}}}}},
                                             {"localNames", {{{"id", "7"}, {"title", 12}}, {{"id", 99}, {"title", "x"}}}}}));
    auto result = getFeeds(*client);
    onContext([&] {
        // Both feeds with id 7 are kept. The name goes to the first, with the number 12 read as
        // "12", and the second has none.
        ASSERT_EQ(result.feeds.size(), 2u);
        EXPECT_EQ(result.feeds[0]->localName(), "12");
        EXPECT_EQ(result.feeds[1]->localName(), std::nullopt);
        ASSERT_EQ(result.folders.size(), 1u);
        // Member 8 is left out because no such feed was listed. Member 7 resolves to the first
        // feed object, the same one that is in the result's list.
        ASSERT_EQ(result.folders[0]->feeds().size(), 1u);
        EXPECT_EQ(result.folders[0]->feeds()[0], result.feeds[0]);
    });
}

TEST_F(FeedRequests, FeedListRefusals) {
    // The first body has no folders and the second has an object where the list of feeds belongs.
    // Both are valid JSON of the wrong shape, which gives a different code from the text that is
    // not JSON further down.
    for (const auto& body : {nlohmann::json{{"feeds", nlohmann::json::array()}},
                             nlohmann::json{{"feeds", nlohmann::json::object()}, {"folders", nlohmann::json::array()}}}) {
        service->injectReply("GET", "/2025.7/feeds", ServiceReply::json(body), 1);
        auto f = failureOf([&] { getFeeds(*client); });
        EXPECT_EQ(f.code, kDecodingCorrupt) << body;
        EXPECT_EQ(f.message, "Invalid response");
    }
    service->injectReply("GET", "/2025.7/feeds", ServiceReply::raw(200, "not json"), 1);
    EXPECT_EQ(failureOf([&] { getFeeds(*client); }).code, kDecodingNotJSON);
    service->clearRequests();
    signOut();
    // This 401 comes from the client, not from a reply: the next line checks that nothing was
    // sent.
    EXPECT_EQ(failureOf([&] { getFeeds(*client); }).code, 401);
    EXPECT_TRUE(service->requests().empty());
}

TEST_F(FeedRequests, AddFeedByAddressStoresAndSavesTheFeed) {
    auto feed = addFeed(*client, "https://newfeed.example.net/rss");
    auto request = service->lastRequest();
    EXPECT_EQ(request->method, "PUT");
    EXPECT_EQ(request->path, "/2023.7/feed");
    EXPECT_EQ(request->queryValue("userID"), "1");
    EXPECT_EQ(request->json(), (nlohmann::json{{"url", "https://newfeed.example.net/rss"}}));
    onContext([&] {
        EXPECT_GT(feed->feedID(), 0);
        EXPECT_EQ(feed->url(), "https://newfeed.example.net/rss");
        // No pending changes and a permanent object id together show that the feed was really
        // saved, not just inserted.
        EXPECT_FALSE(context->hasChanges());
        EXPECT_FALSE(feed->objectID().isTemporaryID());
    });

    struct Case {
        std::string url;
        std::string message;
    };
    // The first case repeats the address added above, so it depends on that call having succeeded.
    for (const Case& c : {Case{"https://newfeed.example.net/rss", "Feed already exists in your list"},
                          Case{"ftp://files.example.net/feed", "Invalid feed URL, please check the URL"}}) {
        auto f = failureOf([&] { addFeed(*client, c.url); });
        EXPECT_EQ(f.domain, FeedsManagerError::domainName);
        EXPECT_EQ(f.message, c.message);
    }
}

TEST_F(FeedRequests, AddFeedRefusesErrorAndEmptyReplies) {
    // An error reply that carries a JSON object must not become a feed.
    service->injectReply("PUT", "/2023.7/feed", ServiceReply::json({{"id", 5}, {"title", "oops"}}, 500), 1);
    EXPECT_EQ(failureOf([&] { addFeed(*client, "https://a.example/feed"); }).code, 500);
    service->injectReply("PUT", "/2023.7/feed", ServiceReply::raw(200, ""), 1);
    // An empty body gives no feed even with a good status, and the error then carries that status,
    // 200, as its code. The cast selects the overload that takes a feed id instead of an address.
    EXPECT_EQ(failureOf([&] { addFeed(*client, std::int64_t(7000)); }).code, 200);
    service->injectReply("PUT", "/2023.7/feed", ServiceReply::error(403, "no"), 1);
    EXPECT_EQ(failureOf([&] { addFeed(*client, std::int64_t(7000)); }).code, 403);
    service->injectReply("PUT", "/2023.7/feed", ServiceReply::raw(200, "{"), 1);
    EXPECT_EQ(failureOf([&] { addFeed(*client, "https://a.example/feed"); }).code, kDecodingNotJSON);
    // An array is valid JSON but not an object, so it fails on its shape and not in the parser.
    service->injectReply("PUT", "/2023.7/feed", ServiceReply::json({1, 2}), 1);
    EXPECT_EQ(failureOf([&] { addFeed(*client, "https://a.example/feed"); }).message, "Invalid response");
    // None of the five failed calls above may leave a half-made feed waiting in the context.
    onContext([&] { EXPECT_FALSE(context->hasChanges()); });

    service->clearRequests();
    // A user id of 0 is refused like a signed-out client, before anything is sent. It is tried
    // before signOut() so that it is tested on its own.
    client->setUserID(0);
    EXPECT_EQ(failureOf([&] { addFeed(*client, "https://a.example/feed"); }).code, 401);
    signOut();
    EXPECT_EQ(failureOf([&] { addFeed(*client, std::int64_t(7000)); }).code, 401);
    EXPECT_TRUE(service->requests().empty());
}

TEST_F(FeedRequests, AddFeedByIDGivesTheFeedValue) {
    // Feed 7000 is put into the service's catalog so that it can be added by id. 7001 is not put
    // there and is used below for the refusal.
    service->withState([](test::ServiceState& state) {
        state.extra["catalog"] = {{{"id", 7000}, {"title", "Catalogued"}, {"url", "https://cat.example/feed"}}};
        return 0;
    });
    auto feed = addFeed(*client, std::int64_t(7000));
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->feedID, 7000);
    EXPECT_EQ(service->lastRequest()->json(), (nlohmann::json{{"feedID", 7000}}));
    // Adding the same id again relies on the first call having put the feed into the list.
    EXPECT_EQ(failureOf([&] { addFeed(*client, std::int64_t(7000)); }).message, "Feed already exists in your list");
    EXPECT_EQ(failureOf([&] { addFeed(*client, std::int64_t(7001)); }).message, "Invalid feed URL, please check the URL");
}

TEST_F(FeedRequests, RemoveFeedAndCustomName) {
    removeFeed(*client, 101);
    EXPECT_FALSE(service->withState([](test::ServiceState& s) { return s.feed(101) != nullptr; }));
    // The feed is already gone, so the second removal gets a 404, and the message names the id
    // that was asked for.
    auto f = failureOf([&] { removeFeed(*client, 101); });
    EXPECT_EQ(f.code, 404);
    EXPECT_EQ(f.message, "The feed 101 was not found.");
    // 399 and 400 lie on either side of the limit: below 400 the removal still fails, but with
    // code 0 in place of the status.
    service->injectReply("DELETE", "/2025.7/feeds/5", ServiceReply::empty(399), 1);
    EXPECT_EQ(failureOf([&] { removeFeed(*client, 5); }).code, 0);
    // A refusal keeps its status as code, so it never reads as a failure of the service.
    service->injectReply("DELETE", "/2025.7/feeds/5", ServiceReply::empty(400), 1);
    f = failureOf([&] { removeFeed(*client, 5); });
    EXPECT_EQ(f.code, 400);
    EXPECT_EQ(f.message, "An unknown error occurred when removing this feed from your account");

    EXPECT_TRUE(setCustomName(*client, 102, "Systems"));
    EXPECT_EQ(service->lastRequest()->json(), (nlohmann::json{{"title", "Systems"}}));
    // An empty name clears the custom one. The body is then an empty object without a title, and
    // the service no longer holds a name for feed 102.
    EXPECT_TRUE(setCustomName(*client, 102, ""));
    EXPECT_EQ(service->lastRequest()->json(), nlohmann::json::object());
    EXPECT_FALSE(service->withState([](test::ServiceState& s) { return s.customNames.count(102) > 0; }));
    // Feed 101 was removed at the start of this test, so naming it is refused, and that comes back
    // as false instead of an exception.
    EXPECT_FALSE(setCustomName(*client, 101, "gone"));

    service->clearRequests();
    signOut();
    EXPECT_EQ(failureOf([&] { removeFeed(*client, 102); }).code, 401);
    EXPECT_TRUE(service->requests().empty());
}

} // namespace
