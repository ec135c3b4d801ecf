#pragma once

#include "platform/RARezeroridu/JSONCoding.h"
#include "platform/RARezeroridu/URLRequest.h"
#include "platform/RARezeroridu/WebAddress.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>

namespace RARezeroridu {

// Query items: put into the URL percent-encoded, in key order.
using Query = std::map<std::string, std::string>;

struct URLSessionConfiguration {
    // Seconds to connect, and seconds a transfer may stall before it fails. Stalls are
    // measured in whole seconds; below one second the time-out caps the whole exchange.
    double timeoutIntervalForRequest = 60;
    // Seconds the whole exchange may take however steadily bytes come in; 0 sets no limit.
    double timeoutIntervalForResource = 0;
    // A transfer slower than this many bytes a second for `timeoutIntervalForRequest` fails.
    long minimumBytesPerSecond = 1;
    // A longer reply body fails the exchange (URLError -63) instead of filling memory.
    // Service replies fit in the default; sessions that load images set a lower limit.
    std::size_t maximumReplyBytes = std::size_t{64} << 20;
    // Concurrent requests (so connections) to one host; further requests wait their turn.
    int httpMaximumConnectionsPerHost = 6;
    // Sent with every request unless the request sets the same header itself.
    HTTPHeaders httpAdditionalHeaders;
    // The session never stores or sends cookies.
    // The sync service answers 404 for an unknown user: such a reply is thrown (see below).
    // Sessions of other services turn this off and read every 404 reply themselves.
    bool throwsOnNotFound = true;

    static URLSessionConfiguration defaultConfiguration() { return {}; }
};

// The raw outcome of an exchange: the reply bytes (possibly empty) and the response.
struct RawReply {
    std::string data;
    HTTPURLResponse response;
};

// The outcome of a typed request. Binds as `auto [value, response] = ...`.
// `value` is empty when the reply had no body or did not decode; in the latter case
// `decodingError` holds the decoder's error for callers that want to pass it on.
template <class T>
struct Reply {
    std::optional<T> value;
    HTTPURLResponse response;
    std::exception_ptr decodingError;

    template <std::size_t I>
    auto& get() & {
        if constexpr (I == 0) return value; else return response;
    }
    template <std::size_t I>
    const auto& get() const& {
        if constexpr (I == 0) return value; else return response;
    }
    template <std::size_t I>
    auto&& get() && {
        if constexpr (I == 0) return std::move(value); else return std::move(response);
    }
};

// Where a redirect from `from` to `location` (absolute or relative) leads. Throws a
// URLError for a target that is not http(s), and for one that leaves https for http.
std::string redirectTarget(const std::string& from, const std::string& location);

// Ends every transfer under way, of every session, and makes every later one fail at once with
// a URLError of code -42 ("cancelled"), until allowTransfers(). For the application's quit:
// nothing then holds a task on the network. A transfer blocked on a silent peer ends at once
// (its socket is shut down), one still resolving or connecting within about a second. Safe
// from any thread.
void cancelAllTransfers();
void allowTransfers();
bool transfersCancelled();

// While one lives on a thread, the transfers that thread makes are left alone by
// cancelAllTransfers() and may start after it: the user's own edits, whose answer the quit
// waits for in its own time. Their connections are not kept for reuse, so a cancel never
// misses a connection a later transfer takes over.
class KeepTransfersThroughCancel {
public:
    KeepTransfersThroughCancel();
    ~KeepTransfersThroughCancel();
    KeepTransfersThroughCancel(const KeepTransfersThroughCancel&) = delete;
    KeepTransfersThroughCancel& operator=(const KeepTransfersThroughCancel&) = delete;
};

// An HTTP session over libcurl: base URL, default headers, a request modifier (the signer),
// a pool of reusable connections. Calls block the calling thread and are safe to make from
// several threads at once; never call them from the main thread. Making a session does not
// load libcurl (views make the image loader's as they paint): its first transfer does.
//
// Status policy: every status comes back to the caller, except 404 (unless the configuration
// turns it off), which is thrown as a MornexError of the domain "HTTPError" with code 404
// whose message is the reply's JSON "error" (or "message") text, or "not found". Transport
// failures (refused, dropped, timed out, bad address, a reply over the size limit) throw a
// MornexError of the domain "URLError" whose code is the negated libcurl code.
//
// Dangers handled here:
// - A request other than GET or HEAD always goes out on a fresh connection: libcurl resends
//   a request whose reused connection died before any reply byte, and the service may
//   already have done the work. Such requests are sent exactly once; retrying is the caller's.
//   A request marked `safeToSendTwice` (a read sent as POST) may reuse a connection.
// - Redirects are followed here, at most 10: never from https to http, and the request
//   modifier (the signer) runs only for the origin the request was made for; another
//   origin gets the request as it was before the modifier.
class HVURLSession {
public:
    using RequestModifier = std::function<URLRequest(URLRequest)>;

    explicit HVURLSession(URLSessionConfiguration configuration = URLSessionConfiguration::defaultConfiguration());
    ~HVURLSession();
    HVURLSession(const HVURLSession&) = delete;
    HVURLSession& operator=(const HVURLSession&) = delete;

    // A plain session (no base URL, no signature, no service headers) for page loads.
    static std::shared_ptr<HVURLSession> plain();

    const URLSessionConfiguration& configuration() const { return configuration_; }

    // Relative paths ("/2025.7/app", also with a "?query" part) resolve against it.
    void setBaseURL(std::optional<std::string> baseURL);
    std::optional<std::string> baseURL() const;

    // Called on each request just before it is sent; what it returns is sent.
    void setRequestModifier(RequestModifier modifier);

    // The decoder used when a typed call passes none: ISO 8601 dates.
    static const JSONDecoder& defaultDecoder();

    template <class T>
    Reply<T> GET(const std::string& path, const Query& query = {}, std::optional<JSONDecoder> decoder = {}) {
        return typed<T>(path, "GET", query, std::nullopt, decoder);
    }
    template <class T>
    Reply<T> POST(const std::string& path, const Query& query = {}, std::optional<nlohmann::json> json = {},
                  std::optional<JSONDecoder> decoder = {}) {
        return typed<T>(path, "POST", query, std::move(json), decoder);
    }
    template <class T>
    Reply<T> PUT(const std::string& path, const Query& query = {}, std::optional<nlohmann::json> json = {},
                 std::optional<JSONDecoder> decoder = {}) {
        return typed<T>(path, "PUT", query, std::move(json), decoder);
    }
    template <class T>
    Reply<T> DELETE(const std::string& path, const Query& query = {}, std::optional<nlohmann::json> body = {},
                    std::optional<JSONDecoder> decoder = {}) {
        return typed<T>(path, "DELETE", query, std::move(body), decoder);
    }

    // The raw exchange: `method` is "GET", "POST", "PUT" or "DELETE"; a JSON body is sent
    // as its compact text.
    RawReply request(const std::string& path, const std::string& method, const Query& query = {},
                     const std::optional<nlohmann::json>& body = std::nullopt);

    // The request that `request(...)` would send, before the session's headers and modifier.
    URLRequest makeRequest(const std::string& path, const std::string& method, const Query& query = {},
                           const std::optional<nlohmann::json>& body = std::nullopt) const;
    // The absolute URL of `path` with `query`.
    std::string resolve(const std::string& path, const Query& query = {}) const;

    // Sends a prepared request: runs the modifier, adds the configuration's headers the
    // request does not set itself, applies the status policy above.
    RawReply send(URLRequest request);

private:
    template <class T>
    Reply<T> typed(const std::string& path, const std::string& method, const Query& query,
                   std::optional<nlohmann::json> body, const std::optional<JSONDecoder>& decoder) {
        RawReply raw = request(path, method, query, body);
        Reply<T> reply;
        reply.response = std::move(raw.response);
        if (raw.data.empty()) return reply;
        try {
            reply.value = (decoder ? *decoder : defaultDecoder()).template decode<T>(raw.data);
        } catch (...) {
            reply.decodingError = std::current_exception();
        }
        return reply;
    }

    // One exchange with libcurl, redirects not followed.
    RawReply perform(const URLRequest& request);

    struct Pool;
    URLSessionConfiguration configuration_;
    mutable std::mutex mutex_;
    std::optional<std::string> baseURL_;
    RequestModifier modifier_;
    std::unique_ptr<Pool> pool_;
};

} // namespace RARezeroridu

template <class T>
struct std::tuple_size<RARezeroridu::Reply<T>> : std::integral_constant<std::size_t, 2> {};
template <class T>
struct std::tuple_element<0, RARezeroridu::Reply<T>> { using type = std::optional<T>; };
template <class T>
struct std::tuple_element<1, RARezeroridu::Reply<T>> { using type = RARezeroridu::HTTPURLResponse; };
