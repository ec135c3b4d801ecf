/*
 * Checks how channel addresses become feed addresses, by rewriting alone for /channel/ and by
 * loading the page and reading its feed link for the other forms. Pages come from a local server
 * that the tests reach through the http_proxy environment variable. That variable belongs to the
 * whole process, so whoever sets it must clear it before the next test runs.
 */
#include "Networking/FeedsManager/FeedsManager+Youtube.h"

#include "Networking/FeedsManager/FeedsManagerError.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

using namespace mornex;

namespace {

// A file that cannot be opened yields an empty string instead of an error; the server below turns
// that into a 404.
std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(MORNEX_REQUEST_FIXTURES) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Serves the channel-page fixtures: "/<page>/<fixture>" answers the fixture with
// {{PAGE}} replaced by the page's own address as the test passes it. The server is the
// process's HTTP proxy while it lives, so the video site's real host name reaches it.
class ChannelPages {
public:
    ChannelPages() {
        server_.set_tcp_nodelay(true);
        server_.set_keep_alive_max_count(1);  // no idle connections to wait for on stop
        // One handler takes every GET and runs on the server's threads, not on the test's.
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests;
            // A proxied request names the whole address; the page is its path.
            std::string path = req.path;
            if (path.rfind("http://", 0) == 0) {
                const auto slash = path.find('/', 7);
                path = slash == std::string::npos ? "/" : path.substr(slash);
            }
            if (path == "/binary") {
                // The length is given explicitly: two bytes that can never occur in UTF-8, then
                // the five characters of "<link".
                res.set_content(std::string("\xff\xfe<link", 7), "text/html");
                return;
            }
            if (path == "/empty") return;
            // Only the last segment picks the file, so "/user/quietworkshop/channel-handle.html"
            // and "/@quietworkshop/channel-handle.html" serve the same fixture.
            const std::string fixture = path.substr(path.rfind('/') + 1);
            std::string page = readFixture(fixture);
            if (page.empty()) {
                res.status = 404;
                return;
            }
            const std::string self = pageHost + path;
            // The placeholder is 8 characters long. The loop ends because the inserted address
            // does not contain the placeholder itself.
            for (std::size_t at; (at = page.find("{{PAGE}}")) != std::string::npos;) page.replace(at, 8, self);
            res.set_content(page, "text/html; charset=utf-8");
        });
        // Binding before the thread starts makes the port known early; the proxy variable is set
        // only once the server is running, so no request can come too soon.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
        setenv("http_proxy", localURL("").c_str(), 1);
    }
    ~ChannelPages() {
        // The variable goes first so that no new request is sent to a stopping server. Stopping
        // makes the listening call return, and only then can the thread be joined; destroying it
        // unjoined would end the process.
        unsetenv("http_proxy");
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return pageHost + path; }
    std::string localURL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // Plain http on purpose: a proxy sees the full address of an http request, while https would
    // only ask it for a tunnel.
    const std::string pageHost = "http://www.youtube.com";
    // Atomic because the server's threads count while the test thread reads.
    std::atomic<int> requests{0};

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// Other exception types pass through and fail the test. When nothing is thrown, the text "no
// error" shows up in the message comparison.
std::pair<std::string, long long> failureOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const MornexError& e) {
        return {e.message(), e.code()};
    }
    return {"no error", -1};
}

// The server is here just for its counter. The rule moves whatever follows /channel/ into
// channel_id; in the last example the & becomes %26, while the %20 already there is not encoded
// twice.
TEST(YoutubeFeedURL, ChannelAddressesConvertByRuleWithoutTraffic) {
    ChannelPages pages;
    EXPECT_EQ(youtubeFeedURL("https://www.youtube.com/channel/UC123abc"),
              "https://www.youtube.com/feeds/videos.xml?channel_id=UC123abc");
    // A further segment becomes part of the id, slash included.
    EXPECT_EQ(youtubeFeedURL("https://m.youtube.com/channel/UC123abc/videos"),
              "https://www.youtube.com/feeds/videos.xml?channel_id=UC123abc/videos");
    // Scheme-relative: https is assumed for the host test.
    EXPECT_EQ(youtubeFeedURL("//www.youtube.com/channel/UCx"), "https://www.youtube.com/feeds/videos.xml?channel_id=UCx");
    EXPECT_EQ(youtubeFeedURL("https://youtube.com/channel/UCy"), "https://www.youtube.com/feeds/videos.xml?channel_id=UCy");
    // An id with characters a query cannot carry is encoded rather than breaking the address.
    EXPECT_EQ(youtubeFeedURL("https://www.youtube.com/channel/UC%20a&b"),
              "https://www.youtube.com/feeds/videos.xml?channel_id=UC%20a%26b");
    EXPECT_EQ(pages.requests, 0);
}

TEST(YoutubeFeedURL, UnacceptableAddressesFailWithTheirMessage) {
    struct Case {
        std::string url;
        std::string message;
    };
    // The host comparison is case-sensitive, and an address without a scheme has no host to match.
    // A playlist or an empty channel id passes the host test but names no channel.
    const Case cases[] = {
        {"https://www.youtube.com/channel/a b", "Please enter a valid URL."},
        {"https://example.com/channel/UC1", "Please enter a Youtube URL."},
        {"https://WWW.YOUTUBE.COM/channel/UC1", "Please enter a Youtube URL."},
        // The domain must be the host or its suffix after a dot, not just appear in it.
        {"https://youtube.com.example.net/channel/UC1", "Please enter a Youtube URL."},
        {"https://notyoutube.com/channel/UC1", "Please enter a Youtube URL."},
        {"youtube.com/channel/UC1", "Please enter a Youtube URL."},
        {"https://www.youtube.com/playlist?list=PL1", "A valid URL for this Youtube channel could not be found."},
        {"https://www.youtube.com/channel/", "A valid URL for this Youtube channel could not be found."},
    };
    for (const auto& c : cases) {
        try {
            youtubeFeedURL(c.url);
            ADD_FAILURE() << c.url << " was accepted";
        } catch (const FeedsManagerError& e) {
            // Catching only FeedsManagerError also pins the type: any other exception escapes the
            // loop and fails the test.
            EXPECT_EQ(e.message(), c.message) << c.url;
        }
    }
}

TEST(YoutubeFeedURL, HandleUserAndCustomAddressesReadTheFeedLinkOfThePage) {
    ChannelPages pages;
    const std::string feed = "https://www.youtube.com/feeds/videos.xml?channel_id=UCq1w2e3r4t5y6u7i8o9p0aZ";
    // The three address forms share one fixture and must give the same https feed, each at the
    // cost of a single page load.
    EXPECT_EQ(youtubeFeedURL(pages.url("/@quietworkshop/channel-handle.html")), feed);
    EXPECT_EQ(youtubeFeedURL(pages.url("/user/quietworkshop/channel-handle.html")), feed);
    EXPECT_EQ(youtubeFeedURL(pages.url("/c/QuietWorkshop/channel-handle.html")), feed);
    EXPECT_EQ(pages.requests, 3);
}

TEST(YoutubeFeedURL, PageScanSkipsThePagesOwnAddress) {
    ChannelPages pages;
    // The page's own address first, a different feed after it: the second one.
    EXPECT_EQ(getYoutubeCannonicalID(pages.url("/c/night/channel-self-link-first.html")),
              "https://www.youtube.com/feeds/videos.xml?channel_id=UCnighttrains42");

    struct Case {
        std::string url;
        std::string message;
    };
    // A page without a usable feed link and a 404 share one message. An empty body or one that is
    // not valid text fails earlier, with the other message; the code is 500 for both.
    const Case cases[] = {
        {pages.url("/c/moved/channel-self-link-only.html"), "No response was received from Youtube"},
        {pages.url("/c/broken/channel-no-feed.html"), "No response was received from Youtube"},
        {pages.url("/c/gone/missing.html"), "No response was received from Youtube"},
        {pages.localURL("/binary"), "No response was received when trying to fetch sync data."},
        {pages.localURL("/empty"), "No response was received when trying to fetch sync data."},
    };
    for (const auto& c : cases) {
        auto [message, code] = failureOf([&] { getYoutubeCannonicalID(c.url); });
        EXPECT_EQ(message, c.message) << c.url;
        EXPECT_EQ(code, 500) << c.url;
    }
}

TEST(YoutubeFeedURL, PageLoadFailureIsTheTransportError) {
    // This replaces any earlier value, and the connection is refused at once instead of timing
    // out.
    setenv("http_proxy", "http://127.0.0.1:1", 1);  // nothing listens there
    auto [message, code] = failureOf([] { youtubeFeedURL("http://www.youtube.com/@nobody"); });
    unsetenv("http_proxy");
    EXPECT_LT(code, 0) << message;
}

TEST(YoutubeFeedURL, CompletionFormDeliversOnItsOwnThread) {
    std::atomic<bool> done{false};
    std::optional<std::string> result;
    std::exception_ptr error;
    youtubeFeedURL("https://www.youtube.com/channel/UCz", [&](std::optional<std::string> url, std::exception_ptr e) {
        result = std::move(url);
        error = e;
        // Set last: the atomic store publishes result and error to the waiting thread, which must
        // not read them sooner. The wait also keeps these locals alive until the callback has
        // finished with them.
        done = true;
    });
    while (!done) std::this_thread::yield();
    EXPECT_FALSE(error);
    EXPECT_EQ(result, "https://www.youtube.com/feeds/videos.xml?channel_id=UCz");
}

} // namespace
