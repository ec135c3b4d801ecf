/*
 * Asks a feed directory, directly or through a proxy, for topic recommendations or for feeds at an
 * address, and hands back a decoded record or an error. Both request methods build a path and
 * query for send, which checks it, adds the origin and runs the exchange on a worker thread. A
 * success body is decoded with one date strategy and, if that throws, examined by handleReply and
 * decoded again with another. Results and errors alike go through deliver to the main thread. One
 * HTTP session, made on first use, serves the later requests too.
 */
#include "feed-discovery/FeedsLib.h"

#include "platform/RARezeroridu/HVURLSession.h"
#include "platform/RARezeroridu/NetworkError.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/RARezeroridu/URLRequest.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <variant>

namespace mornex {

namespace {

// Errors raised here carry this domain; those the directory names in a reply body carry the one
// below, so a receiver can tell them apart.
constexpr const char* kDomain = "FeedsLib";
constexpr const char* kDirectoryDomain = "Feedly";

// Characters a URL text may hold as written ("%" only as the start of an escape).
bool isValidURLText(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // Both hex digits must exist: in "a%2" the "%" is at 1 and 1 + 2 reaches the size 3,
            // so it is refused, while "a%20" passes. The digits are then checked again as ordinary
            // characters.
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return false;
            continue;
        }
        // Refuses controls, the space, DEL and every non-ASCII byte, so such text has to be
        // percent-encoded beforehand.
        if (c <= 0x20 || c >= 0x7f) return false;
        switch (c) {
        case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
            return false;
        default:
            break;
        }
    }
    return true;
}

// "https://host:port" of a base URL, without any path it may carry.
std::string originOf(const std::string& base) {
    const auto scheme = base.find("://");
    if (scheme == std::string::npos) return base;
    const auto slash = base.find_first_of("/?#", scheme + 3);
    return slash == std::string::npos ? base : base.substr(0, slash);
}

// An empty completion is ignored. Otherwise the call is posted to the main thread, even for a
// refusal found before anything is sent. The lambda is mutable so that the reply it holds can be
// moved into the completion.
template <class Reply>
void deliver(const FeedsLib::Completion<Reply>& completion, std::exception_ptr error, std::optional<Reply> reply) {
    if (!completion) return;
    VIZidivuviv::postToMain([completion, error, reply = std::move(reply)]() mutable {
        completion(error, std::move(reply));
    });
}

// The object must contain "errorMessage", as at() throws without it; callers check first. A
// fractional code is cut (404.9 gives 404), a missing or non-numeric one becomes 500, and a
// message that isn't a string is passed on as its JSON text.
MornexError directoryError(const nlohmann::json& object) {
    const auto& message = object.at("errorMessage");
    long long code = 500;
    if (auto it = object.find("errorCode"); it != object.end() && it->is_number())
        code = static_cast<long long>(std::trunc(it->get<double>()));
    return MornexError(kDirectoryDomain, code, message.is_string() ? message.get<std::string>() : message.dump());
}

// The error of a refused request: the directory's own when its body names one.
MornexError statusError(long status, const std::string& body) {
    // With exceptions off, a body that isn't JSON yields a discarded value, which is not an
    // object, so an HTML error page falls through to the status code's own text.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_object() && parsed.contains("errorMessage")) return directoryError(parsed);
    return MornexError(kDomain, status, RARezeroridu::localizedStringForStatusCode(status));
}

// The examination of a body that did not decode: an error, or the object to decode again.
std::variant<std::exception_ptr, nlohmann::json> handleReply(const std::optional<std::string>& data) {
    if (!data) return std::make_exception_ptr(MornexError(kDomain, 501, "No data in response"));
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(*data);
    } catch (...) {
        // The parser's own exception is passed on, so the receiver learns where the JSON is
        // broken.
        return std::current_exception();
    }
    if (!parsed.is_object()) return std::make_exception_ptr(MornexError(kDomain, 500, "Invalid Response Type"));
    if (parsed.contains("errorMessage")) return std::make_exception_ptr(directoryError(parsed));
    return parsed;
}

} // namespace

const char* const FeedsLib::kUserAgent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 14_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/14.0 Mobile/15E148 Safari/604.1";

const SettingKey<std::string>& FeedsLib::directOriginSetting() {
    static const SettingKey<std::string> key("feedDirectoryOrigin", "https://cloud.feedly.com");
    return key;
}

const SettingKey<std::string>& FeedsLib::proxyOriginSetting() {
    static const SettingKey<std::string> key("feedDirectoryProxyOrigin", "https://discover.mornex.app");
    return key;
}

// Owned by a shared_ptr from the start, which weak_from_this in send relies on.
std::shared_ptr<FeedsLib> FeedsLib::shared() {
    static const std::shared_ptr<FeedsLib> instance = std::make_shared<FeedsLib>();
    return instance;
}

FeedsLib::FeedsLib() {
    // Settings are read only here, so a later change does not reach an existing instance. An empty
    // setting leaves the member's initial value in place.
    if (auto proxy = proxyOriginSetting().value(); !proxy.empty()) baseProxyURL = proxy;
    if (auto direct = directOriginSetting().value(); !direct.empty()) baseDirectURL = direct;
}

FeedsLib::~FeedsLib() = default;

std::shared_ptr<RARezeroridu::HVURLSession> FeedsLib::session() {
    // The lock keeps two simultaneous first requests from each creating a session.
    std::lock_guard lock(sessionMutex_);
    if (!session_) {
        auto configuration = RARezeroridu::URLSessionConfiguration::defaultConfiguration();
        configuration.httpAdditionalHeaders.set("User-Agent", kUserAgent);
        // Every directory request gives up after 30 seconds.
        configuration.timeoutIntervalForRequest = 30;
        // A 404 is the directory's own answer ("errorMessage" and all), read like any other.
        configuration.throwsOnNotFound = false;
        session_ = std::make_shared<RARezeroridu::HVURLSession>(std::move(configuration));
    }
    return session_;
}

std::string FeedsLib::encodeSearchQuery(const std::string& absoluteText) {
    // The address is one query value: besides "#" and "%", the characters that would split
    // it into further parameters ("&", "=", "?") or read as a space ("+") are encoded too.
    return RARezeroridu::percentEncode(absoluteText, "-._~!$'()*,;:@/");
}

// Topic and locale go into the address as given, so callers pass them already encoded: a space in
// either makes send refuse the request with code 400.
void FeedsLib::getRecommendations(const std::string& topic, const std::optional<std::string>& locale, bool viaProxy,
                                  Completion<RecommendationsResponse> completion) {
    send<RecommendationsResponse>("/v3/recommendations/topics/" + topic + "?context=discover&locale=" +
                                      locale.value_or("en"),
                                  viaProxy, std::move(completion));
}

void FeedsLib::searchFeeds(const std::string& url, bool viaProxy, Completion<FeedInfoResponse> completion) {
    // The directory looks up web addresses; other text is refused before anything is sent.
    if (!RARezeroridu::isWebAddress(url, false)) {
        deliver<FeedInfoResponse>(completion,
                                  std::make_exception_ptr(MornexError(kDomain, 400, "\"" + url + "\" is not a valid URL.")),
                                  std::nullopt);
        return;
    }
    send<FeedInfoResponse>("/v3/search/feeds?query=" + encodeSearchQuery(url), viaProxy, std::move(completion));
}

template <class Reply>
void FeedsLib::send(const std::string& pathAndQuery, bool viaProxy, Completion<Reply> completion) {
    const auto& base = viaProxy ? baseProxyURL : baseDirectURL;
    if (!base || base->empty() || !isValidURLText(pathAndQuery)) {
        deliver<Reply>(completion, std::make_exception_ptr(MornexError(kDomain, 400, "The request address is not valid.")),
                       std::nullopt);
        return;
    }
    RARezeroridu::URLRequest request;
    // Only the origin of the base is kept, because the path passed in starts at the root.
    request.url = originOf(*base) + pathAndQuery;
    request.httpMethod = "GET";

    std::weak_ptr<FeedsLib> weak = weak_from_this();
    // The session is fetched on the calling thread and held by the job, so the exchange can finish
    // even if this object is destroyed meanwhile.
    VIZidivuviv::WorkerPool::shared().post([weak, session = session(), request = std::move(request), completion]() mutable {
        std::optional<std::string> data;
        long status = 0;
        try {
            auto reply = session->send(std::move(request));
            data = std::move(reply.data);
            status = reply.response.statusCode;
        } catch (...) {
            deliver<Reply>(completion, std::current_exception(), std::nullopt);
            return;
        }
        // An error status is never a record, whatever its body decodes to.
        if (status < 200 || status > 299) {
            deliver<Reply>(completion, std::make_exception_ptr(statusError(status, *data)), std::nullopt);
            return;
        }
        if (data) {
            try {
                // If the decoding or the parse below throws, nothing has been delivered yet; the
                // exception is printed and control goes on to the second attempt.
                Reply reply = decode<Reply>(*data, DateStrategy::millisecondsSince1970);
                // A reply naming an error is an error, even when its fields happen to decode.
                auto parsed = nlohmann::json::parse(*data);
                if (parsed.is_object() && parsed.contains("errorMessage")) {
                    deliver<Reply>(completion, std::make_exception_ptr(directoryError(parsed)), std::nullopt);
                } else {
                    deliver<Reply>(completion, nullptr, std::move(reply));
                }
                return;
            } catch (const std::exception& e) {
                std::cout << e.what() << '\n';
            }
        }
        // Once the owner is gone, the second attempt is skipped and the completion is not called.
        // An instance not held by a shared_ptr counts as gone too.
        if (weak.expired()) return;
        auto outcome = handleReply(data);
        if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
            deliver<Reply>(completion, *error, std::nullopt);
            return;
        }
        try {
            // The same object is written out again as text and decoded with the other date
            // strategy. If this also throws, the receiver gets this second exception, not the
            // first.
            Reply reply = decode<Reply>(std::get<nlohmann::json>(outcome).dump(4), DateStrategy::secondsSinceReferenceDate);
            deliver<Reply>(completion, nullptr, std::move(reply));
        } catch (...) {
            deliver<Reply>(completion, std::current_exception(), std::nullopt);
        }
    });
}

} // namespace mornex
