#pragma once

#include "tests/support/ServiceState.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace mornex::test {

// One part of a multipart/form-data request.
struct ServicePart {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
};

// One request as the service saw it. Handlers get it; the service records it.
struct ServiceRequest {
    std::string method;
    std::string path;                                          // without the query
    std::multimap<std::string, std::string> query;             // decoded
    std::vector<std::pair<std::string, std::string>> headers;  // as received
    std::string body;               // empty for multipart requests: see `parts`
    std::vector<ServicePart> parts;  // multipart/form-data parts, in the order received
    int remotePort = 0;                     // tells connections apart
    std::vector<std::string> pathParameters;  // the route pattern's capture groups
    bool signatureValid = false;
    std::int64_t userID = 0;                // x-userid of a valid signature (0: no user)

    std::optional<std::string> header(const std::string& name) const;  // any case
    std::optional<std::string> queryValue(const std::string& name) const;
    // The body as JSON; discarded (is_discarded()) when it is not JSON.
    nlohmann::json json() const;
};

// What the service answers.
struct ServiceReply {
    enum class Kind { normal, dropConnection, stall, dropAfterWork, stallAfterWork, lateAfterWork, passThrough, hold };
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    Kind kind = Kind::normal;

    static ServiceReply json(const nlohmann::json& value, int status = 200);
    static ServiceReply error(int status, const std::string& message);  // {"error": message}
    static ServiceReply empty(int status);
    static ServiceReply raw(int status, std::string body, std::string contentType = "text/plain");
    // Sends the status line and headers, then closes the connection mid-body.
    static ServiceReply dropConnection();
    // Answers nothing until the service stops or releaseStalledReplies() is called.
    static ServiceReply stall();
    // The route does its work (its state change stays), then the connection closes before
    // a single byte of the reply: what a client on a reused connection may take for a stale
    // connection and send again.
    static ServiceReply dropAfterWork();
    // The route does its work, then the reply stalls as with stall().
    static ServiceReply stallAfterWork();
    // The route does its work; its own reply comes late: once releaseStalledReplies() is called
    // (or the service stops). A service that answers slowly but answers.
    static ServiceReply lateAfterWork();
    // The route answers as usual: injected before a fault, it lets requests through first.
    static ServiceReply passThrough();
    // The request waits undone (recorded as it arrives) until releaseStalledReplies() is called,
    // then the route does its work and answers as usual: a request still on its way.
    static ServiceReply hold();
};

using RouteHandler = std::function<ServiceReply(const ServiceRequest&, ServiceState&)>;

// The local sync service: a real HTTP server on 127.0.0.1 that speaks the service's protocol
// from in-memory state, checks every request's signature (401 on a bad one) and records what
// it saw. Start one per test (port 0 picks a free port) and point the client at baseURL():
//
//     LocalSyncService service;                    // or Options{.fixtures = sampleFixtures()}
//     service.withState([](ServiceState& s) { s.users.push_back({{"id", 7}, {"uuid", "u"}}); });
//     service.start();
//     setenv("MORNEX_SERVICE_URL", service.baseURL().c_str(), 1);
//     auto client = FeedsManager::create();        // reads the URL when its session is made
//     ...
//     service.injectReply("POST", "/2026.2/sync", ServiceReply::empty(304), 1);
//     EXPECT_EQ(service.lastRequest()->queryValue("page"), "1");
//
// Endpoint areas: LocalSyncService+<Area>.cpp defines register<Area>Routes(service), which
// calls route(method, pathRegex, handler) per endpoint; LocalSyncServiceRoutes.cpp lists the
// areas. Handlers run under the state lock; ServiceRequest::userID is the signed-in user.
class LocalSyncService {
public:
    struct Options {
        std::optional<std::filesystem::path> fixtures;  // seed state from this folder
        std::string fallbackKey = defaultFallbackKey();  // key of requests without a user
        bool verifySignatures = true;
        bool registerRoutes = true;  // the service's own endpoints (registerAllRoutes)
        std::string host = "127.0.0.1";
        int port = 0;
    };

    LocalSyncService();
    explicit LocalSyncService(Options options);
    ~LocalSyncService();  // stops
    LocalSyncService(const LocalSyncService&) = delete;
    LocalSyncService& operator=(const LocalSyncService&) = delete;

    // Binds and starts serving on a thread of its own. Throws std::runtime_error when the
    // port cannot be bound.
    void start();
    void stop();
    int port() const;
    std::string baseURL() const;  // "http://127.0.0.1:<port>"

    // Adds an endpoint. `pathPattern` is a regular expression matched against the whole path;
    // its groups become ServiceRequest::pathParameters. Earlier routes win.
    void route(const std::string& method, const std::string& pathPattern, RouteHandler handler);
    // The same for an endpoint anyone may call unsigned (the sample pictures).
    void openRoute(const std::string& method, const std::string& pathPattern, RouteHandler handler);

    // Answers requests for `method` ("*": any) and `path` with `reply` instead of the route,
    // `times` times (-1: until cleared). Injected replies skip the signature check.
    void injectReply(const std::string& method, const std::string& path, ServiceReply reply, int times = -1);
    // The same, for requests whose query parameter `queryName` has `queryValue` only (one page
    // of the sync: "page", "3").
    void injectReply(const std::string& method, const std::string& path, const std::string& queryName,
                     const std::string& queryValue, ServiceReply reply, int times = -1);
    void clearInjectedReplies();
    void releaseStalledReplies();

    std::vector<ServiceRequest> requests() const;
    std::vector<ServiceRequest> requests(const std::string& method, const std::string& path) const;
    std::optional<ServiceRequest> lastRequest() const;
    void clearRequests();

    // Runs `fn` with the state under the service's lock.
    template <class F>
    auto withState(F&& fn) {
        std::lock_guard lock(stateMutex_);
        return fn(state_);
    }
    void setState(ServiceState state);

    const std::string& fallbackKey() const { return options_.fallbackKey; }
    static std::string defaultFallbackKey();  // the build's default signing key
    static std::filesystem::path sampleFixtures();  // tests/support/fixtures

    // The signature a request with these values must carry (the service's own computation).
    static std::string expectedSignature(std::int64_t userID, const std::string& key, const std::string& timestamp);

private:
    struct Impl;
    Options options_;
    std::unique_ptr<Impl> impl_;
    std::mutex stateMutex_;
    ServiceState state_;

    friend struct Impl;
};

// Registers every endpoint area of the service (LocalSyncServiceRoutes.cpp).
void registerAllRoutes(LocalSyncService& service);

// The sample pictures of `fixtures`/pictures, unsigned, for the development service:
//   /sample/pictures/<file>       the file
//   /sample/proxy?url=<address>   the image proxy: the file named by a /sample/pictures/ address
//   /sample/favicon?host=<host>   the favicon service: favicon-<first label of host>.png
void registerSamplePictureRoutes(LocalSyncService& service, const std::filesystem::path& fixtures);
// Points the sample's picture addresses (written for 127.0.0.1:8765) at `baseURL`.
void moveSamplePictures(ServiceState& state, const std::string& baseURL);
// Moves the sample articles' dates so the newest is an hour before `now` (seconds since 1970):
// the sample's fixed dates would otherwise age past the two-week read rule.
void moveSampleDates(ServiceState& state, std::int64_t now);

} // namespace mornex::test
