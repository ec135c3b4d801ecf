/*
 * Runs an HTTP server inside the test process and answers each request from an injected reply or a
 * registered route working on in-memory state. handle() turns the library's request into a
 * ServiceRequest, dispatch() picks the injected reply or the route, route() checks the signature
 * and runs the handler, and handle() then sends, delays or cuts off the result. Separate mutexes
 * guard the routes, injections and recorded requests, the stalled replies, and the state; the code
 * here takes them one at a time. The port is known only once start() has bound it.
 */
#include "tests/support/LocalSyncService.h"

#include "tests/support/ServiceCrypto.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <stdexcept>
#include <thread>

#ifndef MORNEX_SIGNING_FALLBACK_KEY
#error "MORNEX_SIGNING_FALLBACK_KEY must be defined by the build"
#endif
#ifndef MORNEX_SAMPLE_FIXTURES
#define MORNEX_SAMPLE_FIXTURES ""
#endif

namespace mornex::test {

namespace {

// The sizes are compared first because this form of std::equal would read past the end of a
// shorter b. The casts matter too: std::tolower is undefined for a negative char.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Accepts the text only when the whole of it is one number: "12" gives 12, while "12x", empty text
// and a value too large for 64 bits give nullopt.
std::optional<std::int64_t> parseInt(const std::string& text) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Shuts down the server side of every connection to `port` in this process. An idle
// keep-alive connection would otherwise hold the server's stop for its whole time-out.
// Shuts down this process's sockets on local port `port`, or only the one whose peer is on
// `peerPort` when given.
void shutDownConnectionsTo(int port, std::optional<int> peerPort = std::nullopt) {
    // Finds the sockets by walking the process's descriptor list, as the HTTP library keeps them
    // to itself. The sockets are shut down but not closed: the library still owns the descriptors,
    // and closing one here could let its number be reused before the library closes it again.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        const auto name = entry.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
        int localPort = -1;
        if (local.ss_family == AF_INET) localPort = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
        else if (local.ss_family == AF_INET6) localPort = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
        // Client and server share this process, so both ends of a connection turn up here. With
        // the service on 8000 and a client on 51000, the server's end has local port 8000 and
        // matches, while the client's end has 51000 and is left alone.
        if (localPort != port) continue;
        if (peerPort) {
            sockaddr_storage peer{};
            length = sizeof peer;
            // A listening socket has no peer, so this call fails for it and the service goes on
            // accepting connections when only one of them is to be cut.
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
            int remote = -1;
            if (peer.ss_family == AF_INET) remote = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
            else if (peer.ss_family == AF_INET6) remote = ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
            if (remote != *peerPort) continue;
        }
        ::shutdown(fd, SHUT_RDWR);
    }
}

} // namespace

std::optional<std::string> ServiceRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (sameName(n, name)) return v;
    return std::nullopt;
}

// Keeps a missing parameter apart from an empty one: "?page=" gives empty text, no page at all
// gives nullopt.
std::optional<std::string> ServiceRequest::queryValue(const std::string& name) const {
    auto it = query.find(name);
    if (it == query.end()) return std::nullopt;
    return it->second;
}

// The false turns off parse exceptions, so a bad or empty body comes back as a discarded value.
// That value is not an object, which is why a handler can test is_object() alone.
nlohmann::json ServiceRequest::json() const { return nlohmann::json::parse(body, nullptr, false); }

ServiceReply ServiceReply::json(const nlohmann::json& value, int status) {
    ServiceReply r;
    r.status = status;
    r.body = value.dump();
    return r;
}

ServiceReply ServiceReply::error(int status, const std::string& message) {
    return json({{"error", message}}, status);
}

ServiceReply ServiceReply::empty(int status) {
    ServiceReply r;
    r.status = status;
    return r;
}

ServiceReply ServiceReply::raw(int status, std::string body, std::string contentType) {
    ServiceReply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return r;
}

namespace {
ServiceReply ofKind(ServiceReply::Kind kind) {
    ServiceReply r;
    r.kind = kind;
    return r;
}
} // namespace

ServiceReply ServiceReply::dropConnection() { return ofKind(Kind::dropConnection); }

ServiceReply ServiceReply::stall() { return ofKind(Kind::stall); }

ServiceReply ServiceReply::dropAfterWork() { return ofKind(Kind::dropAfterWork); }

ServiceReply ServiceReply::stallAfterWork() { return ofKind(Kind::stallAfterWork); }

ServiceReply ServiceReply::lateAfterWork() { return ofKind(Kind::lateAfterWork); }
ServiceReply ServiceReply::hold() { return ofKind(Kind::hold); }

ServiceReply ServiceReply::passThrough() { return ofKind(Kind::passThrough); }

// Holds the server and everything its worker threads share. It reaches the options, the state and
// the state mutex through owner, so it must not outlive the service that made it.
struct LocalSyncService::Impl {
    struct Route {
        std::string method;
        std::regex pattern;
        RouteHandler handler;
        bool open = false;  // answered without a signature
    };
    // A rule that replaces the route's answer. The rules are tried in the order they were added
    // and the first match wins. A positive remaining counts down with each match, while a negative
    // one stays until cleared.
    struct Injection {
        std::string method;
        std::string path;
        ServiceReply reply;
        int remaining;
        std::optional<std::pair<std::string, std::string>> query;  // only requests with this value
    };

    explicit Impl(LocalSyncService& o) : owner(o) {}

    LocalSyncService& owner;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    bool running = false;

    mutable std::mutex mutex;  // routes, injections, recorded requests
    std::vector<Route> routes;
    std::vector<Injection> injections;
    std::vector<ServiceRequest> recorded;

    std::mutex stallMutex;
    std::condition_variable stallCv;
    // Grows by one with each release. A waiting request compares it with the value noted on its
    // arrival: one that arrived at 4 goes on at 5, while one that arrives after that release notes
    // 5 and waits for the next.
    std::uint64_t stallGeneration = 0;
    bool stopping = false;

    // Marks the request as signed when its signature equals the one computed here, and otherwise
    // leaves it unmarked without refusing it: route() decides what that means. User 0 signs with
    // the fallback key, any other user with the UUID held in the state, so an unknown user can
    // have no valid signature.
    void verify(ServiceRequest& request) {
        auto auth = request.header("Authorization");
        auto uid = request.header("x-userid");
        auto ts = request.header("x-timestamp");
        if (!auth || !uid || !ts) return;
        auto id = parseInt(*uid);
        if (!id) return;
        std::string key;
        if (*id == 0) {
            key = owner.options_.fallbackKey;
        } else {
            // This lock ends with the block, before route() takes the same mutex for the handler.
            // std::mutex is not recursive, so holding it that long would deadlock.
            std::lock_guard lock(owner.stateMutex_);
            auto* user = owner.state_.user(*id);
            if (!user || !user->contains("uuid") || !(*user)["uuid"].is_string()) return;
            key = (*user)["uuid"].get<std::string>();
        }
        if (expectedSignature(*id, key, *ts) == *auth) {
            request.signatureValid = true;
            request.userID = *id;
        }
    }

    // Decides between an injected reply and the route, and sees to it that each request is
    // recorded once. Waiting for lateAfterWork, stall and stallAfterWork is left to handle(); only
    // hold waits here, because its route must not run before the release.
    ServiceReply dispatch(ServiceRequest& request, std::uint64_t arrived) {
        std::optional<ServiceReply> injected;
        {
            std::lock_guard lock(mutex);
            for (auto it = injections.begin(); it != injections.end(); ++it) {
                if ((it->method == "*" || it->method == request.method) && it->path == request.path &&
                    (!it->query || request.queryValue(it->query->first) == it->query->second)) {
                    injected = it->reply;
                    // The reply was copied on the line before, so the rule may go. Erasing makes
                    // the iterator invalid, and the break that follows keeps the loop from using
                    // it.
                    if (it->remaining > 0 && --it->remaining == 0) injections.erase(it);
                    break;
                }
            }
        }
        // Runs before the request is recorded on any path, so the recorded copy carries
        // signatureValid and userID.
        verify(request);
        // The match has already used up one of the rule's turns. With passThrough injected twice
        // and then a fault for the same path, two requests reach the route and the third meets the
        // fault.
        if (injected && injected->kind == ServiceReply::Kind::passThrough) injected.reset();
        if (injected && injected->kind == ServiceReply::Kind::hold) {
            {
                // Recorded before the wait, so a test can see the request arrive and then release
                // it. The route call below passes false to avoid a second record.
                std::lock_guard lock(mutex);
                recorded.push_back(request);
            }
            {
                std::unique_lock lock(stallMutex);
                stallCv.wait(lock, [&] { return stopping || stallGeneration != arrived; });
            }
            return route(request, false);
        }
        // Faults after the work run the route first and replace only its reply.
        if (injected && injected->kind == ServiceReply::Kind::lateAfterWork) {
            auto reply = route(request);
            reply.kind = ServiceReply::Kind::lateAfterWork;
            return reply;
        }
        if (injected && (injected->kind == ServiceReply::Kind::dropAfterWork ||
                         injected->kind == ServiceReply::Kind::stallAfterWork)) {
            const auto kind = injected->kind;
            route(request);
            return ofKind(kind);
        }
        // What is left is a normal reply, dropConnection or stall. The route does not run for
        // these, so the request has to be recorded here, and no signature is asked for.
        if (injected) {
            std::lock_guard lock(mutex);
            recorded.push_back(request);
            return *injected;
        }
        return route(request);
    }

    ServiceReply route(ServiceRequest& request, bool record = true) {
        RouteHandler match;  // a copy: routes may be added while requests run
        bool open = false;
        {
            std::lock_guard lock(mutex);
            // The copy is taken before the pattern's groups are filled in, so recorded requests
            // have no path parameters; only the handler sees them.
            if (record) recorded.push_back(request);
            for (const auto& r : routes) {
                std::smatch m;
                if (r.method == request.method && std::regex_match(request.path, m, r.pattern)) {
                    for (std::size_t i = 1; i < m.size(); ++i) request.pathParameters.push_back(m[i].str());
                    match = r.handler;
                    open = r.open;
                    break;
                }
            }
        }
        // Comes before the 404, so with checking on, an unsigned request to an unknown path gets
        // 401 and only a signed one learns that the endpoint does not exist.
        if (owner.options_.verifySignatures && !request.signatureValid && !open)
            return ServiceReply::error(401, "Invalid signature");
        if (!match) return ServiceReply::error(404, "No such endpoint: " + request.method + " " + request.path);
        try {
            // Held for the whole handler, which makes its changes appear as one step to others. A
            // handler must therefore not call withState() or setState(), which lock the same
            // mutex. An exception becomes a 500, but changes made before it stay.
            std::lock_guard lock(owner.stateMutex_);
            return match(request, owner.state_);
        } catch (const std::exception& e) {
            return ServiceReply::error(500, e.what());
        }
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        ServiceRequest request;
        request.method = req.method;
        request.path = req.path;
        for (const auto& [k, v] : req.params) request.query.emplace(k, v);
        for (const auto& [k, v] : req.headers) {
            // cpp-httplib adds these entries to the header map itself; they were not sent by the
            // client.
            if (sameName(k, "REMOTE_ADDR") || sameName(k, "REMOTE_PORT") || sameName(k, "LOCAL_ADDR") ||
                sameName(k, "LOCAL_PORT"))
                continue;
            request.headers.emplace_back(k, v);
        }
        request.body = req.body;
        for (const auto& [name, file] : req.files)
            request.parts.push_back({file.name, file.filename, file.content_type, file.content});
        request.remotePort = req.remote_port;

        // A stalled reply waits for a release made after its request arrived: taken before the
        // request is recorded, so a release that follows a test's seeing the request is never
        // missed.
        std::uint64_t arrived = 0;
        {
            std::lock_guard lock(stallMutex);
            arrived = stallGeneration;
        }
        ServiceReply reply = dispatch(request, arrived);
        switch (reply.kind) {
        case ServiceReply::Kind::dropAfterWork:
            // Not a byte of the reply: the client sees its connection close.
            shutDownConnectionsTo(port, req.remote_port);
            res.status = 500;
            return;
        case ServiceReply::Kind::dropConnection:
            // Promises 64 bytes, then the provider fails at once, so the client gets the status
            // line and headers but never a complete body.
            res.status = 200;
            res.set_content_provider(64, "application/json",
                                     [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        case ServiceReply::Kind::stall:
        case ServiceReply::Kind::stallAfterWork: {
            res.status = 200;
            // The headers go out first, then the provider blocks this worker until a release or
            // stop(). It returns false even then, so a stalled reply ends in a closed connection,
            // not in a late body.
            res.set_content_provider(64, "application/json", [this, arrived](std::size_t, std::size_t, httplib::DataSink&) {
                std::unique_lock lock(stallMutex);
                stallCv.wait(lock, [&] { return stopping || stallGeneration != arrived; });
                return false;
            });
            return;
        }
        case ServiceReply::Kind::lateAfterWork: {
            // Nothing has been sent yet, so after the wait the route's own status, headers and
            // body go out below as usual.
            std::unique_lock lock(stallMutex);
            stallCv.wait(lock, [&] { return stopping || stallGeneration != arrived; });
            break;
        }
        case ServiceReply::Kind::normal:
        case ServiceReply::Kind::passThrough:
        case ServiceReply::Kind::hold: break;
        }
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        if (!reply.body.empty()) res.set_content(reply.body, reply.contentType.c_str());
    }
};

LocalSyncService::LocalSyncService() : LocalSyncService(Options{}) {}

// The routes come last because registering them needs impl_. They are therefore ahead of routes a
// test adds later, and the earlier one wins: to replace a built-in answer, inject a reply or turn
// registerRoutes off.
LocalSyncService::LocalSyncService(Options options) : options_(std::move(options)), impl_(std::make_unique<Impl>(*this)) {
    if (options_.fixtures) state_ = ServiceState::load(*options_.fixtures);
    // The sample as the development service shows it: its fixed dates would age past the
    // two-week read rule, and every article would arrive read.
    if (options_.fixtures && *options_.fixtures == sampleFixtures())
        moveSampleDates(state_, static_cast<std::int64_t>(std::time(nullptr)));
    if (options_.registerRoutes) registerAllRoutes(*this);
}

LocalSyncService::~LocalSyncService() { stop(); }

std::string LocalSyncService::defaultFallbackKey() { return MORNEX_SIGNING_FALLBACK_KEY; }

std::filesystem::path LocalSyncService::sampleFixtures() { return MORNEX_SAMPLE_FIXTURES; }

// Used by verify() and open to tests, so both compute the same value. User 7 with key "u" and
// timestamp "1700" gives the message "7_u_1700".
std::string LocalSyncService::expectedSignature(std::int64_t userID, const std::string& key, const std::string& timestamp) {
    const std::string message = std::to_string(userID) + "_" + key + "_" + timestamp;
    return crypto::hex(crypto::hmacSHA256Raw(crypto::base64(key), message));
}

void LocalSyncService::start() {
    if (impl_->running) return;
    // Writing to a connection a fault closed must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto& server = impl_->server;
    server.set_tcp_nodelay(true);
    // Each keep-alive connection holds a worker: room for several sessions' pools at once.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server.set_keep_alive_max_count(10000);
    server.set_keep_alive_timeout(2);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Delete(".*", handler);
    server.Patch(".*", handler);

    // Binding happens on the caller's thread, before the serving thread exists, so a failure can
    // be thrown to the caller and the port is known when start() returns.
    if (options_.port == 0) {
        impl_->port = server.bind_to_any_port(options_.host);
        if (impl_->port <= 0) throw std::runtime_error("The local sync service could not bind a port on " + options_.host);
    } else {
        if (!server.bind_to_port(options_.host.c_str(), options_.port))
            throw std::runtime_error("The local sync service could not bind " + options_.host + ":" +
                                     std::to_string(options_.port));
        impl_->port = options_.port;
    }
    {
        std::lock_guard lock(impl_->stallMutex);
        impl_->stopping = false;
    }
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so wait for it.
    while (!server.is_running()) std::this_thread::yield();
    impl_->running = true;
}

void LocalSyncService::stop() {
    if (!impl_->running) return;
    {
        // The order matters: workers waiting on a stall must be woken first, or the join below
        // would wait for them forever. Setting the flag under the mutex keeps a worker from
        // missing the wake-up between its test and its sleep.
        std::lock_guard lock(impl_->stallMutex);
        impl_->stopping = true;
    }
    impl_->stallCv.notify_all();
    impl_->server.stop();  // closes the listening socket
    shutDownConnectionsTo(impl_->port);
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->running = false;
}

int LocalSyncService::port() const { return impl_->port; }

std::string LocalSyncService::baseURL() const {
    return "http://" + options_.host + ":" + std::to_string(impl_->port);
}

// The pattern must match the whole path, so a literal dot needs escaping. A malformed pattern
// throws std::regex_error and adds nothing.
void LocalSyncService::route(const std::string& method, const std::string& pathPattern, RouteHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.push_back({method, std::regex(pathPattern), std::move(handler)});
}

void LocalSyncService::openRoute(const std::string& method, const std::string& pathPattern, RouteHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.push_back({method, std::regex(pathPattern), std::move(handler), true});
}

void LocalSyncService::injectReply(const std::string& method, const std::string& path, ServiceReply reply, int times) {
    std::lock_guard lock(impl_->mutex);
    impl_->injections.push_back({method, path, std::move(reply), times, std::nullopt});
}

void LocalSyncService::injectReply(const std::string& method, const std::string& path, const std::string& queryName,
                                   const std::string& queryValue, ServiceReply reply, int times) {
    std::lock_guard lock(impl_->mutex);
    impl_->injections.push_back({method, path, std::move(reply), times, std::make_pair(queryName, queryValue)});
}

// A request that has already matched keeps its own copy of the reply, so one that is stalled or
// held still needs releaseStalledReplies().
void LocalSyncService::clearInjectedReplies() {
    std::lock_guard lock(impl_->mutex);
    impl_->injections.clear();
}

void LocalSyncService::releaseStalledReplies() {
    {
        std::lock_guard lock(impl_->stallMutex);
        ++impl_->stallGeneration;
    }
    impl_->stallCv.notify_all();
}

// Returns a copy, which stays valid while further requests arrive.
std::vector<ServiceRequest> LocalSyncService::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::vector<ServiceRequest> LocalSyncService::requests(const std::string& method, const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<ServiceRequest> out;
    for (const auto& r : impl_->recorded)
        if (r.method == method && r.path == path) out.push_back(r);
    return out;
}

std::optional<ServiceRequest> LocalSyncService::lastRequest() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->recorded.empty()) return std::nullopt;
    return impl_->recorded.back();
}

void LocalSyncService::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->recorded.clear();
}

// Waits for a running handler to finish, then replaces the whole state, users included, so later
// signatures are checked against the new users.
void LocalSyncService::setState(ServiceState state) {
    std::lock_guard lock(stateMutex_);
    state_ = std::move(state);
}

} // namespace mornex::test
