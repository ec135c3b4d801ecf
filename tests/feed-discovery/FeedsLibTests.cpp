/*
 * Runs FeedsLib against a real HTTP server on the loopback interface, so that addresses, headers,
 * decoding and error handling are checked end to end. Each test sets a canned answer with reply(),
 * makes a call through the fixture, which blocks until the completion has run, and then compares
 * both the outcome and what the server recorded. The server's worker threads and the test thread
 * share the answer and the records under one mutex. The origins are static settings, so they must
 * be set before the library is created and reset after each test.
 */
#include "feed-discovery/FeedsLib.h"

#include "platform/VIZidivuviv/MainThread.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <list>
#include <chrono>
#include <mutex>
#include <thread>

using namespace mornex;

namespace {

// A stand-in for the directory: answers every GET with the body set by the test and
// remembers what it was asked.
class DirectoryServer {
public:
    // Returns only once the server is listening. The port is bound before the thread starts, so
    // port() is valid at once. The wait for is_running() matters to the destructor too: a stop()
    // before the server runs has no effect, and the join would then hang.
    DirectoryServer() {
        server_.set_tcp_nodelay(true);
        server_.set_keep_alive_max_count(1);  // no idle connections to wait for on stop
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // The target is kept as it came over the wire, with its percent escapes, while params
            // holds the decoded values. The search test needs both views.
            targets_.push_back(req.target);
            hosts_.push_back(req.get_header_value("Host"));
            userAgents_.push_back(req.get_header_value("User-Agent"));
            lastParams_ = req.params;
            res.status = status_;
            res.set_content(body_, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    // stop() makes listen_after_bind() return, which lets the join finish; destroying a thread
    // that is still joinable would terminate the process.
    ~DirectoryServer() {
        server_.stop();
        thread_.join();
    }
    // The answer stays in force for all later requests until the next call. Leaving out the status
    // puts it back to 200, even after an error status.
    void reply(std::string body, int status = 200) {
        std::lock_guard lock(mutex_);
        body_ = std::move(body);
        status_ = status;
    }
    int port() const { return port_; }
    // Gives an empty string while no request has arrived, which tests use to show that nothing was
    // sent.
    std::string lastTarget() {
        std::lock_guard lock(mutex_);
        return targets_.empty() ? "" : targets_.back();
    }
    std::string lastHost() {
        std::lock_guard lock(mutex_);
        return hosts_.empty() ? "" : hosts_.back();
    }
    std::string lastUserAgent() {
        std::lock_guard lock(mutex_);
        return userAgents_.empty() ? "" : userAgents_.back();
    }
    httplib::Params lastParams() {
        std::lock_guard lock(mutex_);
        return lastParams_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::string body_ = "{}";
    int status_ = 200;
    std::vector<std::string> targets_, hosts_, userAgents_;
    httplib::Params lastParams_;
};

// Collects what one call delivers. The completion holds a pointer to this object, so it must stay
// at its address until done is set; the atomic member also rules out copying and moving it.
template <class Reply>
struct Outcome {
    std::exception_ptr error;
    std::optional<Reply> reply;
    bool onMain = false;
    std::atomic<bool> done{false};

    FeedsLib::Completion<Reply> completion() {
        return [this](std::exception_ptr e, std::optional<Reply> r) {
            error = e;
            reply = std::move(r);
            onMain = VIZidivuviv::isMainThread();
            // Set last: the waiting thread reads the plain fields above only after it has seen
            // this store, so they are complete by then.
            done = true;
        };
    }
    // A failed assertion here leaves only this function; the caller carries on with an outcome
    // that may hold neither error nor reply.
    void wait() { ASSERT_TRUE(test::waitUntil([this] { return done.load(); })); }
};

// Rethrowing is the way to get at the typed error inside the pointer, which must not be null.
// Another standard exception comes back with the domain "other" and code 0, so a comparison of
// domains fails with a readable value.
MornexError errorOf(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const MornexError& err) {
        return err;
    } catch (const std::exception& other) {
        return MornexError("other", 0, other.what());
    }
}

class FeedsLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The same server under two names, so a request shows which origin it went to.
        FeedsLib::directOriginSetting().setValue("http://127.0.0.1:" + std::to_string(server.port()));
        FeedsLib::proxyOriginSetting().setValue("http://localhost:" + std::to_string(server.port()));
        // Made after the settings, since the library keeps the origins it started with: the
        // transport test changes a setting later and still reaches this server through lib.
        lib = std::make_shared<FeedsLib>();
    }
    void TearDown() override {
        FeedsLib::directOriginSetting().reset();
        FeedsLib::proxyOriginSetting().reset();
    }

    // The reference returned stays valid for the whole test, because adding to a std::list never
    // moves the earlier outcomes.
    Outcome<RecommendationsResponse>& recommend(const std::string& topic, std::optional<std::string> locale,
                                                bool viaProxy) {
        auto& o = recommendations.emplace_back();
        lib->getRecommendations(topic, locale, viaProxy, o.completion());
        o.wait();
        return o;
    }
    Outcome<FeedInfoResponse>& search(const std::string& url, bool viaProxy = false) {
        auto& o = searches.emplace_back();
        lib->searchFeeds(url, viaProxy, o.completion());
        o.wait();
        return o;
    }

    DirectoryServer server;
    std::shared_ptr<FeedsLib> lib;
    std::list<Outcome<RecommendationsResponse>> recommendations;
    std::list<Outcome<FeedInfoResponse>> searches;
};

TEST_F(FeedsLibTest, RecommendationsGoToTheChosenOriginWithPathQueryAndBrowserAgent) {
    struct Case {
        std::optional<std::string> locale;
        bool viaProxy;
        std::string target;
        std::string host;
    };
    const std::string port = std::to_string(server.port());
    // A missing locale becomes "en", but an empty one is a value of its own and is sent as it is.
    const Case cases[] = {
        {std::nullopt, false, "/v3/recommendations/topics/tech?context=discover&locale=en", "127.0.0.1:" + port},
        {std::nullopt, true, "/v3/recommendations/topics/tech?context=discover&locale=en", "localhost:" + port},
        {"de", false, "/v3/recommendations/topics/tech?context=discover&locale=de", "127.0.0.1:" + port},
        {"", false, "/v3/recommendations/topics/tech?context=discover&locale=", "127.0.0.1:" + port},
    };
    server.reply(R"({"feedInfos": [], "topic": "tech"})");
    for (const auto& c : cases) {
        auto& o = recommend("tech", c.locale, c.viaProxy);
        EXPECT_EQ(server.lastTarget(), c.target);
        EXPECT_EQ(server.lastHost(), c.host);
        EXPECT_EQ(server.lastUserAgent(), FeedsLib::kUserAgent);
        EXPECT_TRUE(o.onMain);
        ASSERT_FALSE(o.error);
        ASSERT_TRUE(o.reply);
        ASSERT_TRUE(o.reply->feedInfos);
        EXPECT_TRUE(o.reply->feedInfos->empty());
        EXPECT_EQ(o.reply->topic, "tech");
    }
    // The check in the loop compares the header with the same constant, so it would pass for a
    // damaged one; the fixed length catches that.
    EXPECT_EQ(std::string(FeedsLib::kUserAgent).size(), 135u);
}

TEST_F(FeedsLibTest, SearchSendsTheWholeAddressAsOneQueryValue) {
    server.reply(R"({"results": [{"title": "A", "description": "about", "updated": 500}], "scheme": "x"})");
    const std::string address = "https://example.com/a b%/f?a=1&b=2+c";
    auto& o = search(address);
    // Colon and slashes stay readable, while characters with a meaning in a query are escaped: "?"
    // becomes %3F, "=" %3D, "&" %26 and "+" %2B. A bare "+" would be decoded as a space, and "%"
    // must become %25 so that it isn't taken for the start of an escape.
    EXPECT_EQ(server.lastTarget(), "/v3/search/feeds?query=https://example.com/a%20b%25/f%3Fa%3D1%26b%3D2%2Bc");
    // The address's own query does not run on into this request's query.
    auto params = server.lastParams();
    EXPECT_EQ(params.count("b"), 0u);
    ASSERT_EQ(params.count("query"), 1u);
    EXPECT_EQ(params.find("query")->second, address);
    ASSERT_FALSE(o.error);
    ASSERT_TRUE(o.reply && o.reply->results && o.reply->results->size() == 1);
    const auto& feed = o.reply->results->front();
    EXPECT_EQ(feed.title, "A");
    // The record's summary is filled from the JSON field "description".
    EXPECT_EQ(feed.summary, "about");
    // Dates are milliseconds since 1970.
    ASSERT_TRUE(feed.updated);
    // 500 milliseconds become 0.5, as Plinth::Date counts in seconds.
    EXPECT_EQ(*feed.updated, Plinth::Date{0.5});
    // Escaping works on UTF-8 bytes, so this one letter gives two escapes.
    EXPECT_EQ(FeedsLib::encodeSearchQuery("é"), "%C3%A9");
    // An unescaped "#" would start a fragment and cut the address short.
    EXPECT_EQ(FeedsLib::encodeSearchQuery("https://x.org/f?a=1&b=2#t"), "https://x.org/f%3Fa%3D1%26b%3D2%23t");
}

TEST_F(FeedsLibTest, RepliesThatAreNoRecordBecomeErrors) {
    struct Case {
        std::string body;
        std::string domain;
        long long code;
        std::string message;
    };
    // An errorCode of the wrong type, here the string "404", falls back to 500 but keeps the
    // message. The mistyped topic doesn't hide the server's error behind a decoding error. An
    // array can't be a record at all, so the library reports it under its own domain.
    const Case cases[] = {
        // A reply naming an error is an error, whether or not its fields decode.
        {R"({"errorMessage": "unknown topic", "errorCode": 404})", "Feedly", 404, "unknown topic"},
        {R"({"errorMessage": "bad", "errorCode": 404, "topic": 7})", "Feedly", 404, "bad"},
        {R"({"errorMessage": "bad", "errorCode": "404", "topic": 7})", "Feedly", 500, "bad"},
        {R"([1, 2])", "FeedsLib", 500, "Invalid Response Type"},
    };
    for (const auto& c : cases) {
        server.reply(c.body);
        auto& o = recommend("tech", std::nullopt, false);
        EXPECT_TRUE(o.onMain);
        EXPECT_FALSE(o.reply) << c.body;
        ASSERT_TRUE(o.error) << c.body;
        auto error = errorOf(o.error);
        EXPECT_EQ(error.domain(), c.domain) << c.body;
        EXPECT_EQ(error.code(), c.code) << c.body;
        EXPECT_EQ(error.message(), c.message) << c.body;
    }
}

TEST_F(FeedsLibTest, ErrorStatusesAreNeverRecords) {
    // Every field of a record is optional, so these bodies would decode as empty records.
    struct Case {
        std::string body;
        int status;
        std::string domain;
        long long code;
    };
    // Without an errorMessage the HTTP status becomes the code. In the last row status and
    // errorCode are both 429, so it is the domain that shows the body's error won.
    const Case cases[] = {
        {"{}", 400, "FeedsLib", 400},
        {R"({"results": []})", 503, "FeedsLib", 503},
        {R"({"errorMessage": "rate limited", "errorCode": 429})", 429, "Feedly", 429},
    };
    for (const auto& c : cases) {
        server.reply(c.body, c.status);
        auto& o = search("https://example.com/feed");
        EXPECT_FALSE(o.reply) << c.status;
        ASSERT_TRUE(o.error) << c.status;
        EXPECT_EQ(errorOf(o.error).domain(), c.domain);
        EXPECT_EQ(errorOf(o.error).code(), c.code);
    }
}

TEST_F(FeedsLibTest, SearchTextThatIsNoWebAddressSendsNothing) {
    server.reply("{}");
    const auto before = server.lastTarget();
    // In turn: no scheme, plain words, nothing, a scheme without a host, a scheme other than web,
    // and a space in the host.
    for (const char* text : {"example.com/feed", "news about cats", "", "https://", "ftp://example.com/f", "https:// x/f"}) {
        auto& o = search(text);
        ASSERT_TRUE(o.error) << text;
        EXPECT_TRUE(o.onMain);
        EXPECT_EQ(errorOf(o.error).domain(), "FeedsLib");
        EXPECT_EQ(errorOf(o.error).code(), 400);
        EXPECT_NE(errorOf(o.error).message().find("is not a valid URL"), std::string::npos);
    }
    // Still the empty string from before the loop, since this test's server is new and a request
    // would have left a path.
    EXPECT_EQ(server.lastTarget(), before);
}

TEST_F(FeedsLibTest, UndecodableBodiesGiveTheParserOrDecoderError) {
    // An empty body, text that isn't JSON, and valid JSON whose nested date has the wrong type.
    // Only the presence of an error is checked.
    for (const std::string& body : {std::string(), std::string("not json"),
                                   std::string(R"({"feedInfos": [{"updated": "yesterday"}]})")}) {
        server.reply(body);
        auto& o = recommend("tech", std::nullopt, false);
        EXPECT_TRUE(o.onMain);
        EXPECT_FALSE(o.reply) << body;
        EXPECT_TRUE(o.error) << body;
    }
}

TEST_F(FeedsLibTest, TransportFailureAndBadAddressAreErrors) {
    // Nothing is expected to listen on port 1, so the connection is refused.
    FeedsLib::directOriginSetting().setValue("http://127.0.0.1:1");
    auto unreachable = std::make_shared<FeedsLib>();
    Outcome<FeedInfoResponse> refused;
    unreachable->searchFeeds("https://example.com/feed", false, refused.completion());
    refused.wait();
    EXPECT_TRUE(refused.error);
    EXPECT_TRUE(refused.onMain);

    server.reply(R"({"errorMessage": "no such topic", "errorCode": 404})", 404);
    auto& missing = recommend("nothing", std::nullopt, false);
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(errorOf(missing.error).domain(), "Feedly");
    EXPECT_EQ(errorOf(missing.error).code(), 404);
    EXPECT_EQ(errorOf(missing.error).message(), "no such topic");

    // A topic that cannot stand in a URL sends nothing.
    auto& o = recommend("two words", std::nullopt, false);
    EXPECT_TRUE(o.error);
    EXPECT_EQ(errorOf(o.error).domain(), "FeedsLib");
    // The last target is still that of the previous request, which proves the topic with a space
    // never went out.
    EXPECT_EQ(server.lastTarget(), "/v3/recommendations/topics/nothing?context=discover&locale=en");
}

TEST_F(FeedsLibTest, CompletionNeverRunsBeforeTheCallReturns) {
    server.reply(R"({"topic": "x"})");
    std::atomic<bool> returned{false}, early{false}, done{false};
    // The call and the store to returned share one block on the main queue, so a completion queued
    // there can't run between them. That leaves early true only if the library calls back from
    // inside getRecommendations.
    VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
        lib->getRecommendations("x", std::nullopt, false, [&](std::exception_ptr, std::optional<RecommendationsResponse>) {
            early = !returned;
            done = true;
        });
        returned = true;
    });
    // The callbacks capture these locals by reference, so the test must not end before the
    // completion has run.
    ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
    EXPECT_FALSE(early);
}

} // namespace
