#pragma once

// Addresses of pictures: the image proxy, favicons and article covers. They compute text
// only; the image loader fetches what they return.

#include <optional>
#include <string>
#include <vector>

namespace mornex {

// Size preference of proxied images ("imageBandwidth": 0 low, 1 medium, 2 high).
enum class BandwidthOption { low = 0, medium = 1, high = 2 };

// The endpoint of the image proxy ("?url=" and the origin's address follow it): a setting
// ("imageProxyBase"), so a deployment or a test can point it elsewhere.
inline constexpr const char* kImageProxyBase = "https://images.mornex.app/proxy";
template <class T>
class SettingKey;
const SettingKey<std::string>& imageProxyBaseKey();

// The address to load for the picture at `address`.
// With `useImageProxy` false, or for text that is not an http(s) address, or for an address
// that already is a proxy address (`forImageProxy` says the caller knows it is), the answer
// is `address` unchanged. Otherwise the proxy address: the origin percent-encoded, the width
// in points ("w") with the pixel ratio of the size preference ("dpr": 1, 2, 3), the quality
// in percent ("q"), and "frame=first" / "widget=1" when asked.
std::string imageProxyPath(const std::string& address, bool forImageProxy, double maxWidth, float quality,
                           bool firstFrameForGIF, bool useImageProxy, BandwidthOption sizePreference, bool forWidget);

// True when `text` parses as an absolute URL (what the callers require of a rewritten address).
bool isValidImageAddress(const std::string& text);

// The favicon of a feed for a width in points: its own favicon through the proxy, else the
// favicon service for the host of the feed's address: `proxyBase` (the data model's
// favicon base), the host, "&size=" and the width truncated to a whole number. No host, no
// address.
std::optional<std::string> faviconProxyURL(const std::optional<std::string>& faviconURI,
                                           const std::optional<std::string>& feedURL, double width,
                                           const std::string& proxyBase);

struct CoverEnclosure {
    std::string type;  // media type
    std::optional<std::string> url;
};

// An article's cover at the list's width: its cover image, else the first enclosure whose
// type contains "image". With `useProxy` the address goes through the proxy when the
// "useImageProxy" setting is on or the address contains "gif". Without `useProxy` (the
// row's proxied load failed) the origin is answered only while "useImageProxy" is off: a
// user who asked for the proxy never has the origin contacted instead.
std::optional<std::string> coverImageProxyURL(const std::optional<std::string>& coverImage,
                                              const std::vector<CoverEnclosure>& enclosures, bool useProxy);

// The same for an article value (its `coverImage` and `enclosures` with `type` and `url`).
template <class ArticleValue>
std::optional<std::string> coverImageProxyURL(const ArticleValue& article, bool useProxy) {
    std::vector<CoverEnclosure> enclosures;
    for (const auto& e : article.enclosures) enclosures.push_back({e.type, e.url});
    return coverImageProxyURL(article.coverImage, enclosures, useProxy);
}

} // namespace mornex
