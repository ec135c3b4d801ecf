// The URL router and the x-callback-url replies, with recording actions.

#include "app/shell/HVURLHandler.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace mornex;

namespace {

// One recorded invocation. For a route, `values` holds the path segments; for a handler, it holds
// the description of each parameter, so both can be compared as plain strings.
struct Call {
    std::string kind;  // "route", "handler" or "scheme"
    std::vector<std::string> values;
};

// The router is one object shared by the whole process, so the fixture swaps its two hooks and
// empties its registries around each test. Nothing here opens a real address.
class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& router = HVURLHandler::shared();
        // The copies must be taken before the hooks are replaced below, or TearDown would put the
        // test's own lambdas back.
        saved = {router.openURL, router.isRegisteredScheme};
        router.registeredActions = {};
        router.specialSchemeHandlers.clear();
        router.openURL = [this](const std::string& url) { opened.push_back(url); };
        // Only the exact scheme "caller" counts as another application's; the reply tests depend
        // on this.
        router.isRegisteredScheme = [](const std::string& scheme) { return scheme == "caller"; };
    }
    // The hooks and the recording actions capture this fixture, which is destroyed after each
    // test. Left in the shared router, they would point to a dead object.
    void TearDown() override {
        auto& router = HVURLHandler::shared();
        router.registeredActions = {};
        router.specialSchemeHandlers.clear();
        router.openURL = saved.first;
        router.isRegisteredScheme = saved.second;
    }

    // An action that records its calls and answers `answer`.
    void addRecordingAction(const std::string& name, bool withHandler, bool withRoute, bool answer = true) {
        // Both callbacks start null, so an action registered with neither flag set has a name but
        // nothing to run.
        HVURLHandler::CallbackAction action{name, nullptr, nullptr};
        if (withHandler)
            action.handler = [this, answer](const CallbackParameters& params, const HVURLHandler::Address& success,
                                            const HVURLHandler::Address&, const HVURLHandler::Address&) {
                Call call{"handler", {}};
                for (const auto& p : params) call.values.push_back(p.description());
                calls.push_back(call);
                // The success reply goes out whatever `answer` is, so a test can tell the reply
                // apart from the value `handle` returns.
                HVURLHandler::shared().openSuccessPath(success, "true");
                return answer;
            };
        if (withRoute)
            action.route = [this, answer](const std::string&, const std::vector<std::string>& path) {
                calls.push_back({"route", path});
                return answer;
            };
        HVURLHandler::shared().registeredActions.insert(action);
    }

    // Drains the main queue first, so that replies still waiting there are counted. Tests read
    // `opened` through this, not directly.
    std::vector<std::string> replies() {
        test::drainMainQueue();
        return opened;
    }

    // The router's own `openURL` first, then its `isRegisteredScheme`.
    std::pair<std::function<void(const std::string&)>, std::function<bool(const std::string&)>> saved;
    std::vector<Call> calls;
    std::vector<std::string> opened;
};

} // namespace

// The host names the action and the rest is its path. Empty and blank segments drop out, so
// "//12/%20/x" gives "12" and "x", while "%20a" keeps its space as " a". An encoded slash still
// separates: "a%2Fb" gives two segments.
TEST_F(RouterTest, PlainLinksReachTheRouteWithTheirNonBlankPathSegments) {
    addRecordingAction("feed", false, true);
    addRecordingAction("addFeed", true, false);
    struct Case {
        const char* url;
        bool handled;
        std::vector<std::string> path;
    } cases[] = {
        {"mornex://feed/12", true, {"12"}},
        {"mornex://feed//12/%20/x", true, {"12", "x"}},
        {"mornex://feed/%20a", true, {" a"}},
        {"mornex://feed/12/article/34", true, {"12", "article", "34"}},
        {"mornex://feed/a%2Fb", true, {"a", "b"}},
        {"mornex://feed", true, {}},
    };
    for (const auto& c : cases) {
        // Without this the count below would include the calls of earlier URLs.
        calls.clear();
        EXPECT_EQ(HVURLHandler::shared().handle(c.url), c.handled) << c.url;
        ASSERT_EQ(calls.size(), 1u) << c.url;
        EXPECT_EQ(calls[0].kind, "route");
        EXPECT_EQ(calls[0].values, c.path) << c.url;
    }
}

TEST_F(RouterTest, LinksWithoutAMatchingActionAreNotHandled) {
    addRecordingAction("feed", false, true);
    HVURLHandler::shared().registeredActions.insert({"nothing", nullptr, nullptr});
    // In order: the name differs in case, there is no host, the host is empty with "feed" only in
    // the path, no action has the name, and the action has neither callback.
    for (const char* url : {"mornex://Feed/12", "mornex:feed", "mornex:///feed/1", "mornex://unknown/1", "mornex://nothing/1"})
        EXPECT_FALSE(HVURLHandler::shared().handle(url)) << url;
    EXPECT_TRUE(calls.empty());
    // Text that is not a URL counts as handled and does nothing.
    EXPECT_TRUE(HVURLHandler::shared().handle("mornex://feed/has space"));
    EXPECT_TRUE(calls.empty());
}

TEST_F(RouterTest, QueryItemsReachAHandlerAsWrittenAndInOrder) {
    addRecordingAction("addFeed", true, false);
    // In a plain link "x-success" is an ordinary parameter. An item without "=" has a null value,
    // and "%26" is decoded only after the items are split, so it arrives as "&" and does not start
    // another item.
    EXPECT_TRUE(HVURLHandler::shared().handle("mornex://addFeed?URL=a&x-success=b&flag&e=%26"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].values, (std::vector<std::string>{"callbackParameter: URL - a", "callbackParameter: x-success - b",
                                                         "callbackParameter: flag - (null)", "callbackParameter: e - &"}));
    // A plain link carries no reply addresses.
    EXPECT_TRUE(replies().empty());
}

TEST_F(RouterTest, TheFirstActionOfANameStays) {
    addRecordingAction("feed", false, true, true);
    addRecordingAction("feed", false, true, false);
    EXPECT_EQ(HVURLHandler::shared().registeredActions.size(), 1u);
    // The two actions differ only in their answer, so true shows that the first one ran and the
    // second insert did not replace it.
    EXPECT_TRUE(HVURLHandler::shared().handle("mornex://feed/1"));
}

TEST_F(RouterTest, SchemeHandlersGetTheAddressAndFallThroughWhenTheyDecline) {
    std::vector<std::string> paths;
    bool accept = true;
    // The handler gets everything after "feed:", query included. It captures locals by reference,
    // so changing `accept` later changes its answer.
    HVURLHandler::shared().specialSchemeHandlers["feed"] = {[&](const std::string& path) {
        paths.push_back(path);
        return accept;
    }};
    EXPECT_TRUE(HVURLHandler::shared().handle("feed:https://example.com/rss?a=1"));
    accept = false;
    // The handler is still asked and records the address, but once it declines, no action matches
    // and the link is unhandled.
    EXPECT_FALSE(HVURLHandler::shared().handle("feed:https://example.com/rss"));
    EXPECT_FALSE(HVURLHandler::shared().handle("Feed:https://example.com/rss"));  // schemes match exactly
    EXPECT_EQ(paths, (std::vector<std::string>{"https://example.com/rss?a=1", "https://example.com/rss"}));
}

TEST_F(RouterTest, XCallbackRequestsReachHandlersWithTheirAddressesAndParameters) {
    // With both callbacks present, an x-callback request goes to the handler and the route stays
    // silent.
    addRecordingAction("addFeed", true, true);
    EXPECT_TRUE(HVURLHandler::shared().handle(
        "mornex://x-callback-url/addFeed?url=u&X-Success=p&x-foo=q&x-success=caller://ok&x-error=caller://no"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "handler");
    // Lower-case "x-" items are kept from the parameters, even the unknown "x-foo". The match is
    // case-sensitive, so "X-Success" passes through as a parameter.
    EXPECT_EQ(calls[0].values, (std::vector<std::string>{"callbackParameter: url - u", "callbackParameter: X-Success - p"}));
    EXPECT_EQ(replies(), (std::vector<std::string>{"caller://ok?result=true"}));
}

TEST_F(RouterTest, XCallbackRepliesAreFormedAndEncodedExactly) {
    // This action has a route only, which an x-callback request must not fall back to.
    addRecordingAction("auth", false, true);
    HVURLHandler::shared().registeredActions.insert(
        {"refuse",
         [](const CallbackParameters&, const HVURLHandler::Address&, const HVURLHandler::Address&, const HVURLHandler::Address& error) {
             HVURLHandler::shared().openErrorPath(error, 404, "Not here");
             return false;
         },
         nullptr});
    // The error query is joined with "?" or, when the address already has a query, with "&":
    // "failed%3Fid%3D7" becomes "failed?id=7&errorMessage=...". An escaped percent sign survives,
    // so "%2541" does not turn into "%41". The action is found by the last path segment, so
    // "/a/refuse" reaches "refuse".
    struct Case {
        const char* url;
        std::vector<std::string> replies;
    } cases[] = {
        {"mornex://x-callback-url/refuse?x-error=caller://failed", {"caller://failed?errorMessage=Not%20here&errorCode=404"}},
        {"mornex://x-callback-url/refuse?x-error=caller://failed%3Fid%3D7",
         {"caller://failed?id=7&errorMessage=Not%20here&errorCode=404"}},
        {"mornex://x-callback-url/a/refuse?x-error=caller://x?a=%2541", {"caller://x?a=%2541&errorMessage=Not%20here&errorCode=404"}},
        // Actions that do not exist answer nothing, wherever the request asks the answer to go.
        {"mornex://x-callback-url/nothing?x-error=caller://failed&x-success=caller://ok", {}},
        {"mornex://x-callback-url/nothing", {}},
        {"mornex://x-callback-url/?x-error=caller://failed", {}},
        {"mornex://x-callback-url/addFeed/?x-error=caller://failed", {}},
        // Actions without a handler answer no, and nothing.
        {"mornex://x-callback-url/auth?x-error=caller://failed", {}},
    };
    for (const auto& c : cases) {
        opened.clear();
        EXPECT_FALSE(HVURLHandler::shared().handle(c.url)) << c.url;
        EXPECT_EQ(replies(), c.replies) << c.url;
    }
    // Only the route of "auth" records calls in this test, so an empty list proves it never ran.
    EXPECT_TRUE(calls.empty());
}

TEST_F(RouterTest, RepliesGoOnlyToWebAddressesAndOtherApplications) {
    // Web schemes pass in either case, as "HTTP" shows; other schemes pass only if registered,
    // which here means "caller".
    struct Case {
        const char* address;
        bool opened;
    } cases[] = {
        {"caller://done", true},          {"https://example.com/cb", true}, {"HTTP://example.com/cb", true},
        {"file:///etc/passwd", false},    {"mornex://feed/1", false},       {"feed:https://x", false},
        {"unregistered://x", false},      {"javascript:alert(1)", false},   {"", false},
    };
    for (const auto& c : cases) {
        opened.clear();
        HVURLHandler::shared().openSuccessPath(std::string(c.address), "true");
        EXPECT_EQ(replies().size(), c.opened ? 1u : 0u) << c.address;
    }
    opened.clear();
    HVURLHandler::shared().openSuccessPath(std::nullopt, "true");
    // A missing code leaves `errorCode` out altogether. The "#" must be encoded as "%23", or the
    // rest of the message would become a fragment.
    HVURLHandler::shared().openErrorPath(std::string("caller://x"), std::nullopt, "bad #1");
    // The single entry also shows that the success call without an address opened nothing.
    EXPECT_EQ(replies(), (std::vector<std::string>{"caller://x?errorMessage=bad%20%231"}));
}
