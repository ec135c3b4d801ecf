/*
 * Sends HTTP requests through libcurl and blocks the calling thread until the reply is in.
 * request() builds a URLRequest and hands it to send(), which applies the modifier and the
 * configured headers, follows redirects itself and calls perform() for each exchange. perform()
 * borrows a handle from the session's pool, which also limits the transfers per host, and collects
 * the reply through callbacks. A process-wide gate holds the cancel flag and the open sockets;
 * once cancelAllTransfers() has run, transfers fail until allowTransfers(), except on threads that
 * hold a KeepTransfersThroughCancel.
 */
#include "platform/RARezeroridu/HVURLSession.h"

#include "platform/RARezeroridu/NetworkError.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <unordered_set>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace RARezeroridu {

namespace {

// libcurl's global set-up loads the library: done by the first transfer, on its worker.
void globalInit() {
    static std::once_flag once;
    // Threads that arrive while the set-up runs wait for it, so none uses libcurl half
    // initialized.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string escape(const std::string& text) { return percentEncode(text); }

// Bytes a URL may not hold as they are (blanks, quotes, non-ASCII...) are percent-encoded;
// everything with a meaning in a URL ("/", "?", "&", "=", "#", "%") is left alone.
std::string encodeDisallowed(const std::string& url) { return percentEncode(url, "-._~:/?#[]@!$&'()*+,;=%"); }

bool isAbsolute(const std::string& url) {
    auto colon = url.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    return std::all_of(url.begin(), url.begin() + static_cast<long>(colon),
                       [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; });
}

// Sites refuse requests without one; the platform's sessions always send one.
const std::string& defaultUserAgent() {
    static const std::string agent = std::string("Mornex libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
    return agent;
}

// Lower-cased, because schemes ignore case and callers compare with "https" directly. Without a
// colon the result is empty.
std::string schemeOf(const std::string& url) {
    const auto colon = url.find(':');
    std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

// `location` (absolute or relative) resolved against `base`.
std::optional<std::string> resolveAgainst(const std::string& base, const std::string& location) {
    CURLU* u = curl_url();
    std::optional<std::string> out;
    // Setting a second URL on a handle that already holds one makes libcurl resolve it against the
    // first: "d" against a path "/b/c" gives "/b/d". If either is refused, the result stays
    // nullopt.
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_URLENCODE) == CURLUE_OK) {
        char* full = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
            out = full;
            curl_free(full);
        }
    }
    curl_url_cleanup(u);
    return out;
}

// scheme://host:port of a URL, the unit of the per-host connection limit.
std::string hostKey(const std::string& url) {
    CURLU* u = curl_url();
    std::string key;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        for (auto which : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
            // The default port is filled in, so an https URL with and without ":443" gives the
            // same key, "https|host|443|". A URL that can't be parsed gives an empty key.
            if (curl_url_get(u, which, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
                key += part;
                key += '|';
                curl_free(part);
            }
        }
    }
    curl_url_cleanup(u);
    return key;
}

constexpr int kMaxRedirects = 10;

// Whether transfers are cancelled, and the sockets of every session's connections, so that a
// cancel wakes a transfer that waits on its peer. Never destroyed: connections close late.
struct TransferGate {
    std::mutex mutex;
    // Atomic because cancelledHere() and transfersCancelled() read it without the mutex; the
    // socket set is touched only under the mutex.
    std::atomic<bool> cancelled{false};
    std::unordered_set<curl_socket_t> sockets;
};

TransferGate& gate() {
    static auto* instance = new TransferGate;
    return *instance;
}

// Transfers of this thread are kept through a cancel while above 0.
thread_local int tKeptDepth = 0;

// Whether a transfer of this thread is to end now.
bool cancelledHere() { return tKeptDepth == 0 && gate().cancelled; }

curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
    auto& g = gate();
    std::lock_guard lock(g.mutex);
    // Checked under the lock that cancelAllTransfers() takes: either the cancel came first and no
    // socket is opened, or the socket is in the set before the cancel walks it.
    if (cancelledHere()) return CURL_SOCKET_BAD;
    const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    // Sockets of kept transfers stay out of the set, so a cancel passes them by.
    if (fd != CURL_SOCKET_BAD && tKeptDepth == 0) g.sockets.insert(fd);
    return fd;
}

// Under the gate's lock, so a cancel never shuts down a number that was already reused.
int closeSocket(void*, curl_socket_t fd) {
    auto& g = gate();
    std::lock_guard lock(g.mutex);
    // For a kept transfer's socket, which was never in the set, this erases nothing.
    g.sockets.erase(fd);
    return ::close(fd);
}

// Reaches transfers that have no socket to shut down yet (resolving a name).
int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return cancelledHere() ? 1 : 0; }

// The code libcurl itself gives when onProgress() stops a transfer, so a cancel looks the same to
// callers wherever it is noticed.
mornex::MornexError cancelled() { return urlError(CURLE_ABORTED_BY_CALLBACK); }

// What one transfer collects. onBody() and onHeader() get it as their user pointer, so it must
// outlive curl_easy_perform().
struct Exchange {
    std::string body;
    HTTPURLResponse response;
    std::size_t limit = 0;
    bool overLimit = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    // The declared length is checked by libcurl; this catches chunked and decompressed bodies.
    if (n > ex->limit - ex->body.size()) {
        // The remaining room is compared, not the sum, so nothing can overflow, and the body never
        // grows past the limit. With a limit of 10 and 8 bytes held, 3 more are refused. Returning
        // 0 makes libcurl stop with a write error, which perform() tells apart by this flag.
        ex->overLimit = true;
        return 0;
    }
    ex->body.append(data, n);
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    // libcurl passes one header line per call, without a terminating zero, so the length is
    // needed.
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // Without this, headers of an interim reply would mix with those of the final one.
        ex->response.headers = {};  // a new response (after a redirect or a 100 Continue)
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        auto first = value.find_first_not_of(" \t");
        // Blanks before the value are dropped: "Location:  /x" is stored as "/x". A value of
        // blanks alone becomes empty.
        value = first == std::string::npos ? std::string() : value.substr(first);
        ex->response.headers.add(name, value);
    }
    // Any other count would make libcurl abort the transfer, so lines that are ignored are
    // reported as taken too.
    return size * count;
}

// The reply text of a 404: the JSON "error" or "message" member when there is one.
std::string notFoundMessage(const std::string& body) {
    // With exceptions off, a body that isn't JSON gives a discarded value, which is no object and
    // so leads to the standard text for 404.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_object()) {
        for (const char* key : {"error", "message"}) {
            auto it = json.find(key);
            if (it != json.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
        }
    }
    return localizedStringForStatusCode(404);
}

} // namespace

// The flag stays set, so later transfers fail too until allowTransfers() is called.
void cancelAllTransfers() {
    auto& g = gate();
    std::lock_guard lock(g.mutex);
    g.cancelled = true;
    // Shut down, not closed: a thread blocked on the socket wakes, while the number remains
    // libcurl's until closeSocket() gives it back.
    for (const curl_socket_t fd : g.sockets) ::shutdown(fd, SHUT_RDWR);
}

// Lets new transfers start; connections that were shut down are not revived.
void allowTransfers() {
    auto& g = gate();
    std::lock_guard lock(g.mutex);
    g.cancelled = false;
}

// Tells the process-wide state, so it is true even on a thread whose own transfers are kept.
bool transfersCancelled() { return gate().cancelled; }

// A count rather than a flag lets these objects nest. It belongs to the thread, so an object must
// be destroyed on the thread that made it.
KeepTransfersThroughCancel::KeepTransfersThroughCancel() { ++tKeptDepth; }

KeepTransfersThroughCancel::~KeepTransfersThroughCancel() { --tKeptDepth; }

std::string redirectTarget(const std::string& from, const std::string& location) {
    const auto next = resolveAgainst(from, location);
    // A location that can't be resolved gives an empty scheme and fails the next test, so *next is
    // valid below.
    const auto scheme = next ? schemeOf(*next) : std::string();
    if (scheme != "http" && scheme != "https") throw urlError(CURLE_UNSUPPORTED_PROTOCOL);
    // Going from http to https is fine; the way back would send on in the clear what began
    // encrypted.
    if (schemeOf(from) == "https" && scheme != "https")
        throw mornex::MornexError(kURLErrorDomain, -CURLE_UNSUPPORTED_PROTOCOL,
                                  "The server redirected a secure request to an insecure address.");
    return *next;
}

// Keeps handles for reuse and counts the transfers under way per host. The idle handles are shared
// by all hosts, and the mutex guards both containers.
struct HVURLSession::Pool {
    static constexpr std::size_t kMaxIdleHandles = 16;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<CURL*> idle;
    std::map<std::string, int> inFlight;

    // Frees idle handles only, so transfers must have ended before the session is destroyed.
    ~Pool() {
        for (CURL* h : idle) curl_easy_cleanup(h);
    }

    // The most recently used handle first: its connection is the warmest.
    CURL* acquire(const std::string& host, int limit) {
        std::unique_lock lock(mutex);
        // A limit below 1 counts as 1, since otherwise the wait would never end.
        cv.wait(lock, [&] { return inFlight[host] < std::max(limit, 1); });
        ++inFlight[host];
        if (!idle.empty()) {
            CURL* h = idle.back();
            idle.pop_back();
            return h;
        }
        // Creating a handle needs no lock, as the slot is already counted. The result may be null,
        // and the caller must still call release() with the same host to return the slot.
        lock.unlock();
        return curl_easy_init();
    }

    void release(const std::string& host, CURL* h) {
        {
            std::lock_guard lock(mutex);
            // Hosts without transfers are dropped, so the map doesn't grow with every host ever
            // used.
            if (--inFlight[host] == 0) inFlight.erase(host);
            if (h && idle.size() < kMaxIdleHandles) {
                curl_easy_reset(h);  // keeps the live connections
                idle.push_back(h);
            } else if (h) {
                // This may close connections and so call closeSocket(), which takes the gate's
                // lock while the pool's is held. Code that holds the gate's lock must therefore
                // never take the pool's.
                curl_easy_cleanup(h);
            }
        }
        // Waiters may be waiting for different hosts; waking just one could pick a thread whose
        // host is still full.
        cv.notify_all();
    }
};

HVURLSession::HVURLSession(URLSessionConfiguration configuration)
    : configuration_(std::move(configuration)), pool_(std::make_unique<Pool>()) {}

HVURLSession::~HVURLSession() = default;

// One session for all callers, so a base URL or modifier set on it applies to everyone who uses
// it.
std::shared_ptr<HVURLSession> HVURLSession::plain() {
    static auto session = std::make_shared<HVURLSession>();
    return session;
}

void HVURLSession::setBaseURL(std::optional<std::string> baseURL) {
    std::lock_guard lock(mutex_);
    baseURL_ = std::move(baseURL);
}

std::optional<std::string> HVURLSession::baseURL() const {
    // Returns a copy made under the lock, since another thread may replace the base URL at any
    // time.
    std::lock_guard lock(mutex_);
    return baseURL_;
}

void HVURLSession::setRequestModifier(RequestModifier modifier) {
    std::lock_guard lock(mutex_);
    modifier_ = std::move(modifier);
}

const JSONDecoder& HVURLSession::defaultDecoder() {
    static const JSONDecoder decoder{DateCodingStrategy::iso8601};
    return decoder;
}

std::string HVURLSession::resolve(const std::string& path, const Query& query) const {
    std::string url;
    if (isAbsolute(path)) {
        url = path;
    } else {
        std::string base = baseURL().value_or("");
        while (!base.empty() && base.back() == '/') base.pop_back();
        // One slash joins base and path whichever side brought it. An empty path gives the base
        // itself, and a path that starts with "?" is appended directly.
        url = base + (path.empty() || path.front() == '/' || path.front() == '?' ? path : "/" + path);
    }
    // "%" is left as it is, so escapes already in the path are not encoded twice; a literal
    // percent sign must arrive as "%25".
    url = encodeDisallowed(url);
    if (!query.empty()) {
        std::string items;
        for (const auto& [k, v] : query) {
            if (!items.empty()) items += '&';
            // Names and values are escaped one by one, so that a "&" or "=" inside a value doesn't
            // split the query.
            items += escape(k) + "=" + escape(v);
        }
        // The query belongs before the fragment. A path "items?x=1#top" with page=2 becomes
        // "items?x=1&page=2#top".
        auto hash = url.find('#');
        std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
        if (hash != std::string::npos) url.erase(hash);
        url += (url.find('?') == std::string::npos ? "?" : "&") + items + fragment;
    }
    return url;
}

URLRequest HVURLSession::makeRequest(const std::string& path, const std::string& method, const Query& query,
                                     const std::optional<nlohmann::json>& body) const {
    URLRequest request;
    request.url = resolve(path, query);
    request.httpMethod = method;
    // dump() throws when a string in the body is not valid UTF-8.
    if (body) request.httpBody = body->dump();
    return request;
}

RawReply HVURLSession::request(const std::string& path, const std::string& method, const Query& query,
                               const std::optional<nlohmann::json>& body) {
    return send(makeRequest(path, method, query, body));
}

RawReply HVURLSession::send(URLRequest request) {
    VIZidivuviv::assertNotMainWaiting("a network request");
    globalInit();
    RequestModifier modifier;
    {
        // Copied so that the lock is not held while the modifier runs or the transfer lasts. A
        // modifier set meanwhile applies from the next send().
        std::lock_guard lock(mutex_);
        modifier = modifier_;
    }
    // Scheme, host and port together: a redirect to another port of the same host already counts
    // as another origin and goes out without the modifier.
    const std::string origin = hostKey(request.url);
    for (int redirects = 0;; ++redirects) {
        // The signer's headers are for the origin the request was made for only.
        URLRequest outgoing = modifier && hostKey(request.url) == origin ? modifier(request) : request;
        // The configuration's headers go under the request's own, as on every platform session.
        for (const auto& [name, value] : configuration_.httpAdditionalHeaders.fields())
            if (!outgoing.headers.contains(name)) outgoing.headers.set(name, value);

        RawReply reply = perform(outgoing);
        const long status = reply.response.statusCode;
        const auto location = reply.response.value("Location");
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        // A redirect status without a Location is an ordinary reply for the caller. Other error
        // statuses, such as 500, are returned as well; only 404 can throw, if the configuration
        // asks for it.
        if (!redirect || !location || location->empty()) {
            if (status == 404 && configuration_.throwsOnNotFound)
                throw mornex::MornexError(kHTTPErrorDomain, 404, notFoundMessage(reply.data));
            return reply;
        }
        // Ten redirects are followed; the eleventh ends here, which also breaks loops.
        if (redirects == kMaxRedirects) throw urlError(CURLE_TOO_MANY_REDIRECTS);
        // Resolved against the URL actually sent, which the modifier may have changed. Only
        // `request` is carried on, so headers the modifier added to `outgoing` don't reach the
        // next hop.
        request.url = redirectTarget(outgoing.url, *location);
        // As browsers do: 303 always, and 301/302 after a POST, continue as a GET without body.
        if ((status == 303 && request.httpMethod != "HEAD") ||
            ((status == 301 || status == 302) && request.httpMethod == "POST")) {
            // 307 and 308 never get here and repeat the same method and body. Content-Type goes
            // because it described the body that was dropped.
            request.httpMethod = "GET";
            request.httpBody.reset();
            request.headers.remove("Content-Type");
        }
    }
}

// Does a single exchange and follows nothing. HTTP error statuses come back as replies; exceptions
// mean a cancel, a reply over the limit or a failed transfer.
RawReply HVURLSession::perform(const URLRequest& request) {
    if (cancelledHere()) throw cancelled();
    const std::string host = hostKey(request.url);
    // A transfer waiting for its turn wakes when one under way ends, as a cancel makes them.
    CURL* h = pool_->acquire(host, configuration_.httpMaximumConnectionsPerHost);
    // Asked again because a cancel may have come during the wait in acquire(). The slot is
    // returned even when there is no handle.
    if (!h || cancelledHere()) {
        pool_->release(host, h);
        if (h) throw cancelled();
        throw mornex::MornexError(kURLErrorDomain, -1, "The request could not be started.");
    }

    Exchange ex;
    ex.limit = configuration_.maximumReplyBytes;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    std::optional<std::string> acceptEncoding;
    for (const auto& [name, value] : request.headers.fields()) {
        // curl writes Accept-Encoding itself so that it also decodes the reply.
        if (equalsIgnoringCase(name, "Accept-Encoding")) {
            acceptEncoding = value;
            continue;
        }
        // For libcurl "Name:" means leaving the header out, while "Name;" sends it with an empty
        // value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        // The list copies the line, so the local string may go.
        headers = curl_slist_append(headers, line.c_str());
    }
    // Suppresses "Expect: 100-continue", which would hold back larger bodies until the server
    // answers.
    headers = curl_slist_append(headers, "Expect:");

    const double timeout = configuration_.timeoutIntervalForRequest;
    const long timeoutMs = static_cast<long>(std::llround(timeout * 1000.0));
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    if (!request.headers.contains("User-Agent")) curl_easy_setopt(h, CURLOPT_USERAGENT, defaultUserAgent().c_str());
    // Keeps libcurl from using signals for time-outs, which is not workable with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // An empty string offers all encodings this libcurl can decode.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, acceptEncoding ? acceptEncoding->c_str() : "");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    // A transfer that stalls (or crawls) for the time-out fails.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, configuration_.minimumBytesPerSecond));
    // The option takes whole seconds, so the time-out is rounded up: 2500 ms becomes 3 s.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, (timeoutMs + 999) / 1000));
    // A time-out under one second can't be expressed by the speed check, so it limits the whole
    // transfer: 0.25 s becomes 250 ms. Longer ones set no total limit here.
    long totalMs = timeout < 1.0 ? std::max(1L, timeoutMs) : 0;
    if (const double resource = configuration_.timeoutIntervalForResource; resource > 0) {
        const long resourceMs = std::max(1L, static_cast<long>(std::llround(resource * 1000.0)));
        // The stricter limit wins: 500 ms and a resource limit of 200 ms give 200 ms.
        totalMs = totalMs ? std::min(totalMs, resourceMs) : resourceMs;
    }
    if (totalMs) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, totalMs);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(ex.limit));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    // libcurl calls onProgress() only when progress is switched on, so cancelling during a name
    // lookup depends on this.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // A kept transfer's socket is not among those a cancel shuts: it has a connection of its
    // own, which goes with it.
    if (tKeptDepth > 0) {
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }

    const std::string& method = request.httpMethod;
    if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        // Never resent by libcurl after a dropped reply on a reused connection.
        if (!request.safeToSendTwice) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // Replaces only the word in the request line: a PUT or DELETE still runs as a POST
        // transfer with its body.
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (request.httpBody) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.httpBody->size()));
        // libcurl keeps the pointer and copies nothing, so the request must stay unchanged until
        // the transfer ends. The explicit size lets the body hold zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.httpBody->data());
    } else if (method != "GET" && method != "HEAD") {
        // Without an explicit empty body, libcurl would ask its read callback for data, which by
        // default reads standard input.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }

    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    char* effectiveURL = nullptr;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Read and copied before release(): the string belongs to the handle, which is reset there and
    // may pass to another thread.
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effectiveURL);
    ex.response.url = effectiveURL ? effectiveURL : request.url;
    ex.response.statusCode = status;
    curl_slist_free_all(headers);
    // Released before any of the throws below, so a failed transfer gives its slot back too.
    pool_->release(host, h);

    // A socket shut by a cancel shows up as one of several libcurl errors, so the flag is asked
    // first. A transfer that finished anyway keeps its reply.
    if (rc != CURLE_OK && cancelledHere()) throw cancelled();
    // A body that onBody() refused and one whose declared length was too large end in the same
    // error.
    if (ex.overLimit || rc == CURLE_FILESIZE_EXCEEDED)
        throw mornex::MornexError(kURLErrorDomain, -CURLE_FILESIZE_EXCEEDED, "The server's reply is too large.");
    if (rc != CURLE_OK) throw urlError(static_cast<int>(rc));
    return RawReply{std::move(ex.body), std::move(ex.response)};
}

} // namespace RARezeroridu
