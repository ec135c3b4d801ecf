// Turning a video channel's page address into the channel's feed address.
#include "Networking/FeedsManager/FeedsManager+Youtube.h"

#include "Networking/FeedsManager/FeedsManagerError.h"
#include "Networking/FeedsManager/FeedsManagerRequestSupport.h"
#include "platform/VIZidivuviv/Executors.h"

#include "platform/RARezeroridu/HVURLSession.h"
#include "platform/RARezeroridu/NetworkError.h"
#include "platform/RARezeroridu/URLRequest.h"

#include <cctype>
#include <regex>
#include <string_view>

namespace mornex {

namespace {

// Accepted hosts are tested against this domain, while the host below it goes into built feed
// addresses, so a channel address on m.youtube.com still yields a www feed.
constexpr const char* kVideoSiteDomain = "youtube.com";
constexpr const char* kVideoSiteFeedHost = "www.youtube.com";
// Matched byte for byte, attribute order and spacing included. It ends with the opening quote of
// href, so the link starts right behind the match.
constexpr std::string_view kFeedLinkMarker =
    "<link rel=\"alternate\" type=\"application/rss+xml\" title=\"RSS\" href=\"";

// The parts of a URL text as a URL-components parser splits them. The host keeps its
// case as written (the host test is case-sensitive) and the path is percent-decoded.
struct UrlParts {
    std::optional<std::string> scheme;
    // Absent when the text has no "//" part: "youtube.com/c/x" parses as a path alone, and
    // youtubeFeedURL refuses it.
    std::optional<std::string> host;
    std::string path;
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns "%" and two hex digits into one byte, so "%41" becomes "A". A cut-off or non-hex escape
// such as "%4" or "%zz" fails the whole text, and "+" stays a plus.
std::optional<std::string> percentDecode(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hexValue(s[i + 1]);
        const int lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// Bytes from 0x7f up fail too, so non-ASCII letters must arrive percent-encoded.
bool isURLCharacter(unsigned char c) {
    if (c <= 0x20 || c >= 0x7f) return false;
    switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
        return false;
    default:
        return true;
    }
}

std::optional<UrlParts> splitURL(const std::string& text) {
    for (unsigned char c : text)
        if (!isURLCharacter(c)) return std::nullopt;
    UrlParts parts;
    std::string rest = text;
    static const std::regex schemeRe("^([A-Za-z][A-Za-z0-9+.-]*):");
    std::smatch m;
    if (std::regex_search(rest, m, schemeRe)) {
        parts.scheme = m[1].str();
        rest = rest.substr(static_cast<std::size_t>(m[0].length()));
    }
    if (rest.rfind("//", 0) == 0) {
        const std::size_t end = rest.find_first_of("/?#", 2);
        std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        rest = end == std::string::npos ? std::string() : rest.substr(end);
        if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
        // A bracketed IPv6 host has colons of its own, so it is cut at "]" before the port rule
        // could split it at the first colon.
        if (!authority.empty() && authority.front() == '[') {
            const std::size_t close = authority.find(']');
            if (close == std::string::npos) return std::nullopt;
            authority = authority.substr(0, close + 1);
        } else if (auto colon = authority.find(':'); colon != std::string::npos) {
            authority = authority.substr(0, colon);
        }
        // Decoding waits until the delimiters are found, so an escaped ":" or "@" cannot move the
        // bounds of the host.
        auto host = percentDecode(authority);
        if (!host) return std::nullopt;
        parts.host = *host;
    }
    auto path = percentDecode(rest.substr(0, rest.find_first_of("?#")));
    if (!path) return std::nullopt;
    parts.path = *path;
    return parts;
}

// Query-value encoding for the channel id: everything but unreserved characters and "/".
std::string encodeQueryValue(const std::string& value) { return RARezeroridu::percentEncode(value, "-._~/"); }

// A feed link text that forms a URL: URL characters only, escapes well formed.
bool formsURL(const std::string& text) {
    // Empty text needs its own test, as it would pass both checks below.
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!isURLCharacter(c)) return false;
    return percentDecode(text).has_value();
}

// The first feed link of the page that is not the page's own address (or the last one
// when nothing follows it).
std::optional<std::string> feedLinkOfPage(const std::string& text, const std::string& originalURL) {
    std::size_t position = 0;
    while (true) {
        const std::size_t marker = text.find(kFeedLinkMarker, position);
        // A missing marker moves the position to the end of the page, where the length test below
        // ends the search.
        position = marker == std::string::npos ? text.size() : marker;
        if (text.size() - position < kFeedLinkMarker.size()) return std::nullopt;
        position += kFeedLinkMarker.size();
        const std::size_t quote = text.find('"', position);
        const std::size_t end = quote == std::string::npos ? text.size() : quote;
        if (end == position) return std::nullopt;
        std::string candidate = text.substr(position, end - position);
        position = end;
        if (candidate != originalURL || position >= text.size()) {
            if (!formsURL(candidate)) return std::nullopt;
            return candidate;
        }
    }
}

// The video site's domain itself or a subdomain of it; case-sensitive, as written.
bool isVideoSiteHost(const std::string& host) {
    const std::string_view domain = kVideoSiteDomain;
    if (host == domain) return true;
    // "m.youtube.com" passes because a dot stands before the suffix; "notyoutube.com" has a "t"
    // there and fails. The size test comes first so that the index cannot wrap below zero.
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

MornexError noFeedLinkError() { return makeError("No response was received from Youtube", 500); }

} // namespace

// Checks the host before anything is loaded, then either builds the feed address from the path
// alone or leaves it to getYoutubeCannonicalID, which blocks on a page load.
std::string youtubeFeedURL(const std::string& url) {
    auto parts = splitURL(url);
    if (!parts) throw FeedsManagerError::general("Please enter a valid URL.");
    if (!parts->scheme) parts->scheme = "https";
    if (!parts->host || !isVideoSiteHost(*parts->host))
        throw FeedsManagerError::general("Please enter a Youtube URL.");

    std::regex expression;
    try {
        // For "/channel/UC123" group 1 is "hannel" and group 2 is "UC123". For "/c/Name" group 1
        // stays unmatched, and that is how the two forms are told apart below.
        expression = std::regex("\\/c(hannel)?\\/(.+)");
    } catch (const std::regex_error&) {
        throw FeedsManagerError::general("An internal error occurred when fetching the Youtube URL.");
    }
    // Tested before the pattern, so a path with "/user/" or "@" goes to the page whatever else it
    // holds. The path is already decoded, so "%40" counts as "@", while an "@" in the query does
    // not.
    if (parts->path.find("/user/") != std::string::npos || parts->path.find('@') != std::string::npos)
        return getYoutubeCannonicalID(url);

    std::smatch match;
    if (!std::regex_search(parts->path, match, expression))
        throw FeedsManagerError::general("A valid URL for this Youtube channel could not be found.");
    if (!match[1].matched) return getYoutubeCannonicalID(url);
    return std::string("https://") + kVideoSiteFeedHost + "/feeds/videos.xml?channel_id=" +
           encodeQueryValue(match[2].str());
}

std::string getYoutubeCannonicalID(const std::string& originalURL) {
    RARezeroridu::URLRequest request;
    request.url = originalURL;
    request.httpMethod = "GET";
    std::string body;
    try {
        body = RARezeroridu::HVURLSession::plain()->send(std::move(request)).data;
    } catch (const MornexError& error) {
        // The session refuses a missing page itself; such a page has no feed link either.
        if (error.domain() == RARezeroridu::kHTTPErrorDomain && error.code() == 404) throw noFeedLinkError();
        // A bare throw passes on the same exception object, so callers still see its derived type.
        throw;
    }
    if (body.empty() || !requests::isValidUTF8(body))
        throw makeError("No response was received when trying to fetch sync data.", 500);
    // The page's own address is recognized by exact text, so it must be passed as the caller wrote
    // it.
    auto link = feedLinkOfPage(body, originalURL);
    if (!link) throw noFeedLinkError();
    return *link;
}

// The job holds its own copies of the address and the callback because it can outlive this call.
// Failures reach the callback as an exception_ptr, with the feed address left empty.
void youtubeFeedURL(const std::string& url,
                    std::function<void(std::optional<std::string> feedURL, std::exception_ptr error)> completion) {
    VIZidivuviv::WorkerPool::shared().post([url, completion = std::move(completion)] {
        std::optional<std::string> feedURL;
        std::exception_ptr error;
        try {
            feedURL = youtubeFeedURL(url);
        } catch (...) {
            error = std::current_exception();
        }
        // Called outside the try block, so an exception thrown by the callback is not reported
        // back to it as a failed lookup.
        if (completion) completion(std::move(feedURL), error);
    });
}

} // namespace mornex
