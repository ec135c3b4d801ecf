/*
 * Sends the user and account requests through the client to a test service and checks both sides:
 * the request as the service recorded it, and the object, flag or error code the caller gets. A
 * reply put in with injectReply stands in for the next matching request, after which the service
 * answers from its own state again. Because the request log is shared across a test, it is cleared
 * before a check that nothing was sent.
 */
#include "Networking/FeedsManager/FeedsManager+User.h"

#include "platform/Plinth/model/UserMO.h"
#include "tests/Networking/requests/RequestTestSupport.h"

#include <chrono>

using namespace mornex;
using namespace requests_test;
using mornex::test::ServiceReply;

namespace {

class UserRequests : public ServiceTest {
protected:
    // getUser puts its record in the view context, so its fields are read through this helper.
    // Records from createUser live in the test's own context and are read through onContext
    // instead.
    template <class F>
    auto onView(F&& fn) {
        return store->viewContext()->performAndWait(std::forward<F>(fn));
    }
};

TEST_F(UserRequests, GetUserMakesTheRecordInTheViewContext) {
    auto user = getUser(*client, kUserUUID);
    auto request = service->lastRequest();
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->queryValue("uuid"), kUserUUID);
    // Only the presence of env is checked, not its value.
    EXPECT_TRUE(request->queryValue("env"));
    EXPECT_TRUE(request->body.empty());
    EXPECT_EQ(user->managedObjectContext(), store->viewContext().get());
    onView([&] {
        EXPECT_EQ(user->userID(), 1);
        EXPECT_EQ(user->filters(), (std::vector<std::string>{"sponsored"}));
    });

    // The account set-up creates a user only on this answer.
    auto unknown = failureOf([&] { getUser(*client, "no-such-uuid"); });
    EXPECT_EQ(unknown.code, 404);
    EXPECT_NE(unknown.message.find("User not found"), std::string::npos);
}

TEST_F(UserRequests, GetAndCreateRefusals) {
    service->clearRequests();
    // An empty id is refused by the client itself: both calls fail with the same 501 and message,
    // and the cleared log stays empty.
    for (auto call : std::vector<std::function<void()>>{[&] { getUser(*client, ""); },
                                                         [&] { createUser(*client, "", context); }}) {
        auto f = failureOf(call);
        EXPECT_EQ(f.code, 501);
        EXPECT_EQ(f.message, "An invalid or no authentication ID was provided.");
    }
    EXPECT_TRUE(service->requests().empty());

    struct Case {
        ServiceReply reply;
        long long code;
    };
    // Well-formed JSON that is not an object gives 417 although the request succeeded. An error
    // status wins over the body, so the 500 is reported as 500.
    const Case cases[] = {
        {ServiceReply::json(nlohmann::json::array()), 417},
        {ServiceReply::json("text"), 417},
        // An error reply that carries an object must not become a user.
        {ServiceReply::json({{"id", 9}, {"uuid", "x"}}, 500), 500},
    };
    // Each reply is injected twice, once per method, because getUser and createUser must judge it
    // alike.
    for (const auto& c : cases) {
        service->injectReply("GET", "/2025.7/user", c.reply, 1);
        EXPECT_EQ(failureOf([&] { getUser(*client, "u"); }).code, c.code) << c.reply.body;
        service->injectReply("PUT", "/2025.7/user", c.reply, 1);
        EXPECT_EQ(failureOf([&] { createUser(*client, "u", context); }).code, c.code) << c.reply.body;
    }
    // Text that is not JSON at all has its own decoding code, apart from the 417 for JSON of the
    // wrong shape.
    service->injectReply("GET", "/2025.7/user", ServiceReply::raw(200, "{oops"), 1);
    EXPECT_EQ(failureOf([&] { getUser(*client, "u"); }).code, kDecodingNotJSON);
    service->injectReply("PUT", "/2025.7/user", ServiceReply::error(409, "exists"), 1);
    EXPECT_EQ(failureOf([&] { createUser(*client, "u", context); }).code, 409);
    // "User not found" belongs to the user requests alone; it is their 404 whatever the body.
    service->injectReply("GET", "/2025.7/user", ServiceReply::empty(404), 1);
    auto f = failureOf([&] { getUser(*client, "u"); });
    EXPECT_EQ(f.code, 404);
    EXPECT_EQ(f.message, "User not found");
}

TEST_F(UserRequests, CreateUserCompletesTheServicesObject) {
    // The reply carries nothing but the id; status, filters and creation date have to be filled in
    // on the client.
    service->injectReply("PUT", "/2025.7/user", ServiceReply::json({{"id", 7}}, 201), 1);
    auto user = createUser(*client, "new-uuid", context);
    auto request = service->lastRequest();
    EXPECT_TRUE(request->query.empty());
    EXPECT_EQ(request->json(), (nlohmann::json{{"uuid", "new-uuid"}}));
    // Taken once and reused for the later users too, so the 60 second tolerance covers the whole
    // test.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    onContext([&] {
        EXPECT_EQ(user->userID(), 7);
        EXPECT_EQ(user->status(), 1);
        EXPECT_TRUE(user->filters().empty());
        // The assertion leaves the lambda when the date is missing, which keeps the next line from
        // dereferencing an empty value.
        ASSERT_TRUE(user->created());
        EXPECT_NEAR(user->created()->secondsSince1970, now, 60);
        // createUser leaves the new record unsaved; saving is up to the caller.
        EXPECT_TRUE(context->hasChanges());
    });
    // Whatever the reply says, a created user is active, new and has no filters.
    service->injectReply("PUT", "/2025.7/user",
                         ServiceReply::json({{"id", 8}, {"status", 0}, {"filters", {"a"}}, {"created", "2020-01-01T00:00:00Z"}}), 1);
    // This call uses up the injected reply and gets id 8. The next one reaches the service's own
    // handler, which answers with the existing user 1.
    auto replaced = createUser(*client, "other-uuid", context);
    auto known = createUser(*client, kUserUUID, context);
    onContext([&] {
        for (const auto& u : {replaced, known}) {
            EXPECT_EQ(u->status(), 1);
            EXPECT_TRUE(u->filters().empty());
            ASSERT_TRUE(u->created());
            EXPECT_NEAR(u->created()->secondsSince1970, now, 60);
        }
        EXPECT_EQ(replaced->userID(), 8);
        EXPECT_EQ(known->userID(), 1);
    });
    auto real = createUser(*client, "another-uuid", context);
    onContext([&] { EXPECT_GT(real->userID(), 1); });
    // An unknown uuid fails with 404, so getting a user back shows that the service kept the one
    // just created.
    EXPECT_EQ(getUser(*client, "another-uuid") != nullptr, true);
}

TEST_F(UserRequests, LinkDeactivateAndReset) {
    EXPECT_TRUE(linkAppleID(*client, "001234.abcd"));
    // The signed-in user travels in the query, while the Apple subject goes in the body.
    EXPECT_EQ(service->lastRequest()->queryValue("userID"), "1");
    EXPECT_EQ(service->lastRequest()->json(), (nlohmann::json{{"sub", "001234.abcd"}}));
    service->injectReply("POST", "/2025.7/user/appleID", ServiceReply::json({{"status", true}}), 1);
    EXPECT_FALSE(linkAppleID(*client, "001234.abcd"));
    service->clearRequests();
    EXPECT_EQ(failureOf([&] { linkAppleID(*client, ""); }).code, 401);

    struct Case {
        ServiceReply reply;
        bool expected;
    };
    // For deactivation, a missing status or an empty 204 counts as done. A false status or an
    // empty 403 gives false without throwing.
    const Case cases[] = {
        {ServiceReply::json(nlohmann::json::object()), true},
        {ServiceReply::json({{"status", false}}), false},
        {ServiceReply::empty(204), true},
        {ServiceReply::empty(403), false},
    };
    for (const auto& c : cases) {
        service->injectReply("POST", "/2025.7/user/deactivate", c.reply, 1);
        EXPECT_EQ(deactivateAccount(*client), c.expected) << c.reply.status << " " << c.reply.body;
    }
    // Unlike the empty 403 above, a 500 with an object in its body is thrown as an error.
    service->injectReply("POST", "/2025.7/user/deactivate", ServiceReply::json(nlohmann::json::object(), 500), 1);
    EXPECT_EQ(failureOf([&] { deactivateAccount(*client); }).code, 500);
    // No injected reply is left, so the service handles this call and user 1 really changes
    // status.
    EXPECT_TRUE(deactivateAccount(*client));
    EXPECT_EQ(service->withState([](test::ServiceState& s) { return (*s.user(1))["status"]; }), 0);

    EXPECT_TRUE(resetAccount(*client, {1, 7}));
    EXPECT_EQ(service->lastRequest()->json(), (nlohmann::json{{"types", {1, 7}}}));
    EXPECT_TRUE(service->withState([](test::ServiceState& s) { return s.feeds.empty() && s.folders.empty(); }));
    // An empty 204 is not success for a reset, although it is for a deactivation.
    service->injectReply("POST", "/2025.7/user/reset", ServiceReply::empty(204), 1);
    EXPECT_FALSE(resetAccount(*client, {2}));

    service->clearRequests();
    // A UUID without its user id yet is no signed-in user: nothing is sent.
    client->setUserID(std::nullopt);
    EXPECT_TRUE(deactivateAccount(*client));
    EXPECT_TRUE(service->requests().empty());
    // Without a signed-in user, linking is refused with 401, whereas deactivating has nothing to
    // do and reports true.
    signOut();
    EXPECT_EQ(failureOf([&] { linkAppleID(*client, "sub"); }).code, 401);
    EXPECT_TRUE(deactivateAccount(*client));
    EXPECT_TRUE(service->requests().empty());
}

TEST_F(UserRequests, GetUserResultNeedsItsUser) {
    onContext([&] {
        auto result = GetUserResult::fromJSON({{"user", {{"id", 3}, {"uuid", "u3"}, {"filters", {"x"}}}}}, *context);
        EXPECT_EQ(result.user->userID(), 3);
        EXPECT_EQ(result.toJSON()["user"]["uuid"], "u3");
        EXPECT_EQ(result, result);
        // A missing, null or non-object user must throw, so a result never exists without its
        // user.
        for (const auto& bad : {nlohmann::json::object(), nlohmann::json{{"user", nullptr}}, nlohmann::json{{"user", 1}}})
            EXPECT_THROW(GetUserResult::fromJSON(bad, *context), MornexError) << bad;
    });
}

} // namespace
