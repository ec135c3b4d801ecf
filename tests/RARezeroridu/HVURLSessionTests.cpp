#include "platform/RARezeroridu/HVUploadSession.h"
#include "platform/RARezeroridu/HVURLSession.h"
#include "platform/RARezeroridu/NetworkError.h"
#include "tests/support/LocalSyncService.h"
#include "tests/support/TestSupport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

using namespace RARezeroridu;
using mornex::MornexError;
using mornex::test::LocalSyncService;
using mornex::test::ServiceReply;
using mornex::test::ServiceRequest;
using mornex::test::ServiceState;

namespace {

LocalSyncService::Options plainService() {
    LocalSyncService::Options o;
    o.verifySignatures = false;
    o.registerRoutes = false;
    return o;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        service.route("GET", "/echo", [](const ServiceRequest& r, ServiceState&) {
            return ServiceReply::json({{"method", r.method}, {"body", r.body}});
        });
        for (const char* method : {"POST", "PUT", "DELETE"}) {
            service.route(method, "/echo", [](const ServiceRequest& r, ServiceState&) {
                return ServiceReply::json({{"method", r.method}, {"body", r.body}});
            });
        }
        service.start();
        session = std::make_shared<HVURLSession>();
        session->setBaseURL(service.baseURL());
    }
    void TearDown() override {
        service.releaseStalledReplies();
        session.reset();  // closes the pooled connections before the server stops
        service.stop();
    }

    LocalSyncService service{plainService()};
    std::shared_ptr<HVURLSession> session;
};

MornexError thrownBy(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const MornexError& e) {
        return e;
    }
    ADD_FAILURE() << "nothing was thrown";
    return MornexError("", 0, "");
}

} // namespace

TEST_F(SessionTest, EveryStatusButNotFoundReachesTheCaller) {
    struct Case {
        ServiceReply reply;
        long status;
        bool hasValue;
        bool decodingError;
    };
    const Case cases[] = {
        {ServiceReply::json({{"ok", true}}), 200, true, false},
        {ServiceReply::empty(204), 204, false, false},
        {ServiceReply::empty(304), 304, false, false},
        {ServiceReply::error(500, "boom"), 500, true, false},
        {ServiceReply::raw(200, "<html>not json</html>", "text/html"), 200, false, true},
    };
    for (const auto& c : cases) {
        service.injectReply("GET", "/status", c.reply, 1);
        auto [value, response] = session->GET<nlohmann::json>("/status");
        EXPECT_EQ(response.statusCode, c.status);
        EXPECT_EQ(value.has_value(), c.hasValue) << c.status;
        service.injectReply("GET", "/status", c.reply, 1);
        EXPECT_EQ(session->GET<nlohmann::json>("/status").decodingError != nullptr, c.decodingError) << c.status;
    }
    service.injectReply("GET", "/status", ServiceReply::raw(202, "plain bytes"), 1);
    auto raw = session->request("/status", "GET");
    EXPECT_EQ(raw.data, "plain bytes");
    EXPECT_EQ(raw.response.statusCode, 202);
    EXPECT_EQ(raw.response.value("content-type"), "text/plain");
    EXPECT_EQ(raw.response.url, service.baseURL() + "/status");
}

TEST_F(SessionTest, NotFoundIsThrownWithTheReplyText) {
    struct Case {
        ServiceReply reply;
        std::string message;
    };
    const Case cases[] = {
        {ServiceReply::error(404, "User not found"), "User not found"},
        {ServiceReply::json({{"message", "No such article"}}, 404), "No such article"},
        // Which thing was not found is the caller's to say.
        {ServiceReply::empty(404), "not found"},
        {ServiceReply::raw(404, "<html>gone</html>", "text/html"), "not found"},
    };
    for (const auto& c : cases) {
        service.injectReply("*", "/missing", c.reply, 2);
        auto typed = thrownBy([&] { session->GET<nlohmann::json>("/missing"); });
        EXPECT_EQ(typed.code(), 404);
        EXPECT_EQ(typed.message(), c.message);
        EXPECT_EQ(thrownBy([&] { session->request("/missing", "POST", {}, nlohmann::json::object()); }).code(), 404);
    }
}

TEST_F(SessionTest, TransportFailuresThrowURLErrors) {
    service.injectReply("GET", "/drop", ServiceReply::dropConnection());
    auto dropped = thrownBy([&] { session->request("/drop", "GET"); });
    EXPECT_EQ(dropped.domain(), kURLErrorDomain);
    EXPECT_EQ(dropped.message(), "The network connection was lost.");
    EXPECT_LT(dropped.code(), 0);

    LocalSyncService closed(plainService());
    closed.start();
    const std::string closedURL = closed.baseURL();
    closed.stop();
    auto refused = thrownBy([&] { session->request(closedURL + "/x", "GET"); });
    EXPECT_EQ(refused.domain(), kURLErrorDomain);
    EXPECT_EQ(refused.message(), "Could not connect to the server.");
    EXPECT_EQ(refused.code(), -7);

    // The layer passes such errors on as they are.
    EXPECT_EQ(networkErrorOrError(std::make_exception_ptr(refused)), refused);
    EXPECT_EQ(networkErrorOrError(std::runtime_error("disk full")).message(), "disk full");
}

TEST_F(SessionTest, StalledTransferTimesOut) {
    URLSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = 1;
    HVURLSession quick(configuration);
    service.injectReply("GET", "/stall", ServiceReply::stall());
    auto error = thrownBy([&] { quick.request(service.baseURL() + "/stall", "GET"); });
    EXPECT_EQ(error.message(), "The request timed out.");
    EXPECT_EQ(error.code(), -28);
}

// A cancel ends a transfer that waits on a silent peer and one that waits for its turn, long
// before their time-outs, and every later one without a request, until transfers are allowed.
TEST_F(SessionTest, ACancelEndsEveryTransferUntilAllowed) {
    URLSessionConfiguration configuration;
    configuration.httpMaximumConnectionsPerHost = 1;
    HVURLSession single(configuration);
    service.injectReply("GET", "/stall", ServiceReply::stall());
    std::vector<std::future<MornexError>> waiting;
    for (int i = 0; i < 2; ++i)
        waiting.push_back(std::async(std::launch::async, [&] { return thrownBy([&] { single.request(service.baseURL() + "/stall", "GET"); }); }));
    ASSERT_TRUE(mornex::test::waitUntil([&] { return service.requests("GET", "/stall").size() == 1; }));

    cancelAllTransfers();
    for (auto& w : waiting) {
        ASSERT_EQ(w.wait_for(mornex::test::scaled(std::chrono::seconds(20))), std::future_status::ready);
        const auto error = w.get();
        EXPECT_EQ(error.domain(), kURLErrorDomain);
        EXPECT_EQ(error.code(), -42);
        EXPECT_EQ(error.message(), "The request was cancelled.");
    }
    service.clearRequests();
    EXPECT_EQ(thrownBy([&] { session->request("/echo", "GET"); }).code(), -42);
    EXPECT_TRUE(service.requests().empty());

    allowTransfers();
    EXPECT_EQ(session->request("/echo", "GET").response.statusCode, 200);
    EXPECT_EQ(single.request(service.baseURL() + "/echo", "GET").response.statusCode, 200);
}

TEST_F(SessionTest, WritesAreNeverSentAgainAfterADroppedReply) {
    // Each request finds a live connection from the one before; the service does the work
    // and closes it without a byte of reply.
    for (const char* method : {"POST", "PUT", "DELETE"}) {
        session->request("/echo", "GET");
        service.clearRequests();
        service.injectReply(method, "/echo", ServiceReply::dropAfterWork(), 1);
        EXPECT_EQ(thrownBy([&] { session->request("/echo", method, {}, nlohmann::json{{"n", 1}}); }).domain(), kURLErrorDomain);
        EXPECT_EQ(service.requests(method, "/echo").size(), 1u) << method;
    }
    // A read may be sent again: it changes nothing.
    session->request("/echo", "GET");
    service.injectReply("GET", "/echo", ServiceReply::dropAfterWork(), 1);
    EXPECT_EQ(session->request("/echo", "GET").response.statusCode, 200);
}

TEST_F(SessionTest, RedirectsKeepSecurityAndSignatureWithTheirOrigin) {
    LocalSyncService other(plainService());
    other.route("GET", "/landing", [](const ServiceRequest&, ServiceState&) { return ServiceReply::json({{"at", "other"}}); });
    other.start();
    service.route("GET", "/landing", [](const ServiceRequest&, ServiceState&) { return ServiceReply::json({{"at", "home"}}); });
    session->setRequestModifier([](URLRequest r) {
        r.setValue("signed", "X-Signature");
        return r;
    });
    auto redirect = [](int status, const std::string& location) {
        auto reply = ServiceReply::empty(status);
        reply.headers.emplace_back("Location", location);
        return reply;
    };

    // Same origin: followed and signed again; a POST continues as a GET.
    service.injectReply("POST", "/moved", redirect(302, "/landing"), 1);
    auto home = session->request("/moved", "POST", {}, nlohmann::json{{"a", 1}});
    EXPECT_EQ(nlohmann::json::parse(home.data)["at"], "home");
    EXPECT_EQ(service.lastRequest()->method, "GET");
    EXPECT_EQ(service.lastRequest()->header("X-Signature"), "signed");

    // Another origin (another host name): followed, but without what the modifier added.
    const std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/landing";
    service.injectReply("GET", "/away", redirect(307, elsewhere), 1);
    auto away = session->request("/away", "GET");
    EXPECT_EQ(nlohmann::json::parse(away.data)["at"], "other");
    EXPECT_EQ(away.response.url, elsewhere);
    ASSERT_TRUE(other.lastRequest());
    EXPECT_FALSE(other.lastRequest()->header("X-Signature"));

    service.injectReply("GET", "/loop", redirect(301, "/loop"));
    EXPECT_EQ(thrownBy([&] { session->request("/loop", "GET"); }).code(), -47);  // too many redirects
    service.injectReply("GET", "/file", redirect(302, "file:///etc/passwd"), 1);
    EXPECT_EQ(thrownBy([&] { session->request("/file", "GET"); }).domain(), kURLErrorDomain);
    other.stop();
}

TEST(RedirectTargets, NeverFromHttpsToHttp) {
    EXPECT_EQ(redirectTarget("https://a.example/x/y", "../z?q=1"), "https://a.example/z?q=1");
    EXPECT_EQ(redirectTarget("http://a.example/x", "https://b.example/"), "https://b.example/");
    EXPECT_EQ(redirectTarget("https://a.example/x", "//b.example/p"), "https://b.example/p");
    for (const char* location : {"http://a.example/x", "HTTP://a.example/x", "ftp://a.example/x", "javascript:alert(1)"}) {
        try {
            redirectTarget("https://a.example/x", location);
            ADD_FAILURE() << location;
        } catch (const MornexError& e) {
            EXPECT_EQ(e.domain(), kURLErrorDomain) << location;
        }
    }
}

// libcurl's own reading of an address, as the check was made before: the scheme, then the
// whole text (strict) or the text up to the host's end, parsed by curl with a host.
bool curlReadsAsWebAddress(const std::string& text, bool strict) {
    const auto colon = text.find("://");
    if (colon == std::string::npos) return false;
    std::string scheme = text.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") return false;
    const std::string checked = strict ? text : text.substr(0, text.find_first_of("/?#", colon + 3));
    CURLU* u = curl_url();
    char* host = nullptr;
    const bool ok = curl_url_set(u, CURLUPART_URL, checked.c_str(), 0) == CURLUE_OK &&
                    curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    curl_free(host);
    curl_url_cleanup(u);
    return ok;
}

// Views ask whether an address is a web address as they paint, so the check reads it without
// libcurl, and reads it as libcurl does.
TEST(WebAddresses, AreReadAsLibcurlReadsThem) {
    const std::string longPath = "https://bücher.example/" + std::string(100000, 'a') + "?q=%C3%BC";
    for (const std::string& address : std::vector<std::string>{
             "https://example.com/feed.xml", "HTTP://Example.COM", "http://example.com:8080?x#y",
             "https://Zeitschrift-für-Vögel.example/pfad/ä?q=ü#frag", "https://h\x80\xff.example/", "https://h/\x80\xff",
             "https://user:pa%20ss@host.example:8443/x", "https://@host/", "https://u@v@host/", "https://u:p@/",
             "https://[2001:db8::1]:8080/feed", "https://[::ffff:192.0.2.1]/", "https://[fe80::1%25eth0]/",
             "https://[::1]x/", "https://[1.2.3.4]/", "https://[::g]/", "https://[::1", "https://[]/",
             "https://%C3%BC.example/", "https://a%2eb/", "https://%zz.example/", "https://a%2Fb.example/",
             "https://a%20b.example/", "https://a%00b/", "https://ex!ample.com/", "https://a{b}.example/",
             "https://a\\b/", "https://exa_mple.com/", "https://-host-./", "https://999.1.1.1/", "https://0x7f.1/",
             "https://host:65535/", "https://host:65536/", "https://host:/", "https://host:08/", "https://host:12a/",
             "https://host:+1/", "https://host:1:2/", "https://:80/", "https://", "http://a b.example/",
             "https://example.com/a b", "https://example.com/\x01", "https://exa\x7fmple.com/", "https://h/?a=\x7f",
             "ftp://files.example.org/feed", "javascript:alert(1)", "https:/host/", "fieldandlab.example.org/feed.xml",
             "", longPath}) {
        for (bool strict : {true, false})
            EXPECT_EQ(isWebAddress(address, strict), curlReadsAsWebAddress(address, strict))
                << address.substr(0, 80) << (strict ? " (strict)" : "");
    }
    // Not read alike: libcurl takes "feed.xml" for the host here, as no web address has it.
    EXPECT_TRUE(curlReadsAsWebAddress("https:///feed.xml", true));
    EXPECT_FALSE(isWebAddress("https:///feed.xml"));
    EXPECT_TRUE(isWebAddress("https://example.com/a b", false));
    EXPECT_FALSE(isWebAddress("https://example.com/a b"));
}

TEST_F(SessionTest, RepliesOverTheSizeLimitFailInsteadOfFillingMemory) {
    URLSessionConfiguration configuration;
    configuration.maximumReplyBytes = 10000;
    HVURLSession small(configuration);
    const std::string big(100000, 'a');
    service.injectReply("GET", "/big", ServiceReply::raw(200, big));
    service.injectReply("GET", "/fits", ServiceReply::raw(200, std::string(10000, 'b')));
    for (const char* encoding : {"identity", "gzip"}) {  // declared length, and a body that grows when decoded
        URLRequest request;
        request.url = service.baseURL() + "/big";
        request.setValue(encoding, "Accept-Encoding");
        auto error = thrownBy([&] { small.send(request); });
        EXPECT_EQ(error.domain(), kURLErrorDomain) << encoding;
        EXPECT_EQ(error.code(), -63) << encoding;
        EXPECT_EQ(error.message(), "The server's reply is too large.");
    }
    EXPECT_EQ(small.request(service.baseURL() + "/fits", "GET").data.size(), 10000u);
    EXPECT_EQ(URLSessionConfiguration().maximumReplyBytes, 64u << 20);
}

TEST_F(SessionTest, MethodsBodiesAndQueriesArriveAsSent) {
    session->DELETE<nlohmann::json>("/echo", {{"word", "a b&c"}}, nlohmann::json{{"feedID", 7}});
    auto del = service.lastRequest();
    ASSERT_TRUE(del);
    EXPECT_EQ(del->method, "DELETE");
    EXPECT_EQ(del->json(), (nlohmann::json{{"feedID", 7}}));
    EXPECT_EQ(del->queryValue("word"), "a b&c");

    auto [put, putResponse] = session->PUT<nlohmann::json>("/echo", {}, nlohmann::json{{"word", "  x\n"}});
    ASSERT_TRUE(put);
    EXPECT_EQ((*put)["method"], "PUT");
    EXPECT_EQ(nlohmann::json::parse((*put)["body"].get<std::string>())["word"], "  x\n");

    session->POST<nlohmann::json>("/echo");  // no body: an empty POST, not a GET
    EXPECT_EQ(service.lastRequest()->method, "POST");
    EXPECT_EQ(service.lastRequest()->body, "");

    session->GET<nlohmann::json>("/echo?t=12.5", {{"page", "0"}});
    EXPECT_EQ(service.lastRequest()->queryValue("t"), "12.5");
    EXPECT_EQ(service.lastRequest()->queryValue("page"), "0");
}

TEST_F(SessionTest, ModifierRunsOnEveryRequestAndConfigurationHeadersStayUnderIt) {
    URLSessionConfiguration configuration;
    configuration.httpAdditionalHeaders = {{"Accept", "application/json"}, {"X-App", "1"}};
    HVURLSession signing(configuration);
    signing.setBaseURL(service.baseURL());
    int calls = 0;
    signing.setRequestModifier([&](URLRequest r) {
        ++calls;
        r.addValue("application/json", "Accept");
        r.addValue("signed", "Authorization");
        return r;
    });
    signing.GET<nlohmann::json>("/echo");
    signing.request("/echo", "POST", {}, nlohmann::json::object());
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(service.lastRequest()->header("User-Agent").value_or("").rfind("Mornex", 0), 0u);
    for (const auto& r : service.requests()) {
        EXPECT_EQ(r.header("Authorization"), "signed");
        EXPECT_EQ(r.header("Accept"), "application/json");
        EXPECT_EQ(r.header("X-App"), "1");
    }
}

TEST_F(SessionTest, RepliesAreGzipDecoded) {
    URLSessionConfiguration configuration;
    configuration.httpAdditionalHeaders = {{"Accept-Encoding", "gzip"}};
    HVURLSession gzip(configuration);
    nlohmann::json big = nlohmann::json::array();
    for (int i = 0; i < 500; ++i) big.push_back({{"id", i}, {"title", "An article title that repeats"}});
    service.injectReply("GET", "/big", ServiceReply::json(big));
    auto [value, response] = gzip.GET<nlohmann::json>(service.baseURL() + "/big");
    EXPECT_EQ(service.lastRequest()->header("Accept-Encoding"), "gzip");
    EXPECT_EQ(response.value("Content-Encoding"), "gzip");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, big);
}

TEST_F(SessionTest, CookiesAreNeitherKeptNorSent) {
    ServiceReply withCookie = ServiceReply::json({{"ok", true}});
    withCookie.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
    service.injectReply("GET", "/cookie", withCookie, 1);
    session->GET<nlohmann::json>("/cookie");
    session->GET<nlohmann::json>("/echo");
    EXPECT_FALSE(service.lastRequest()->header("Cookie"));
}

TEST_F(SessionTest, SequentialRequestsReuseOneConnection) {
    for (int i = 0; i < 6; ++i) session->GET<nlohmann::json>("/echo");
    std::set<int> ports;
    for (const auto& r : service.requests()) ports.insert(r.remotePort);
    EXPECT_EQ(ports.size(), 1u);
}

TEST_F(SessionTest, ConcurrentRequestsShareTheSessionSafely) {
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                if (session->GET<nlohmann::json>("/echo").response.statusCode == 200) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 80);
    std::set<int> ports;
    for (const auto& r : service.requests()) ports.insert(r.remotePort);
    EXPECT_LE(ports.size(), 8u);  // connections come back to the pool and are reused
}

TEST_F(SessionTest, ConnectionsPerHostAreCapped) {
    URLSessionConfiguration configuration;
    configuration.httpMaximumConnectionsPerHost = 2;
    HVURLSession capped(configuration);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) capped.GET<nlohmann::json>(service.baseURL() + "/echo");
        });
    for (auto& t : threads) t.join();
    std::set<int> ports;
    for (const auto& r : service.requests()) ports.insert(r.remotePort);
    EXPECT_EQ(service.requests().size(), 30u);
    EXPECT_LE(ports.size(), 2u);
}

TEST_F(SessionTest, MultipartUploadShape) {
    session->setRequestModifier([](URLRequest r) {
        r.addValue("signed", "Authorization");
        return r;
    });
    const auto file = std::filesystem::path(mornex::test::testHome()) / "subscriptions.opml";
    std::ofstream(file) << "<opml version=\"2.0\"/>";
    service.injectReply("POST", "/2025.9/user/opml", ServiceReply::json({{"feeds", nlohmann::json::array()}}));

    HVUploadSession uploader(session);
    auto [data, response] = uploader.upload(file, "file", service.baseURL() + "/2025.9/user/opml", {},
                                            {{"kind", "opml"}}, "application/octet-stream");
    ASSERT_TRUE(data);
    EXPECT_EQ(nlohmann::json::parse(*data)["feeds"], nlohmann::json::array());

    auto seen = service.lastRequest();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, "POST");
    EXPECT_EQ(seen->header("Authorization"), "signed");
    const auto contentType = seen->header("Content-Type").value_or("");
    ASSERT_EQ(contentType.rfind("multipart/form-data; boundary=", 0), 0u) << contentType;
    ASSERT_EQ(seen->parts.size(), 2u);  // a real multipart parser accepted the body
    std::map<std::string, mornex::test::ServicePart> parts;
    for (const auto& p : seen->parts) parts[p.name] = p;
    EXPECT_EQ(parts["kind"].content, "opml");
    EXPECT_EQ(parts["kind"].filename, "");
    EXPECT_EQ(parts["file"].filename, "subscriptions.opml");
    EXPECT_EQ(parts["file"].contentType, "application/octet-stream");
    EXPECT_EQ(parts["file"].content, "<opml version=\"2.0\"/>");

    EXPECT_EQ(HVUploadSession::multipartBody("B", "file", "a.opml", "<x/>", {{"kind", "opml"}}, "text/xml"),
              "--B\r\nContent-Disposition: form-data; name=\"kind\"\r\n\r\nopml\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.opml\"\r\n"
              "Content-Type: text/xml\r\n\r\n<x/>\r\n--B--\r\n");

    EXPECT_THROW(uploader.upload(file.parent_path() / "missing.opml", "file", "/x"), MornexError);
}
