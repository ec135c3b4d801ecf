/*
 * Builds the addresses from which pictures are fetched, either through the image proxy or
 * directly. imageProxyPath does the wrapping; faviconProxyURL and coverImageProxyURL choose the
 * source picture, call it, and return the unwrapped address if the result is not a valid absolute
 * one.
 */
#include "platform/system/ImageProxy.h"

#include "platform/RARezeroridu/URLRequest.h"
#include "platform/system/SettingsKeys.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mornex {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool isWeb(const std::string& text) {
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") && !url.host().isEmpty();
}

// Drops the fraction, so 32.7 gives "32"; negative, infinite and not-a-number values give "0".
std::string wholeNumber(double value) {
    if (!std::isfinite(value) || value < 0) return "0";
    return std::to_string(static_cast<long long>(value));
}

} // namespace

const SettingKey<std::string>& imageProxyBaseKey() {
    static const SettingKey<std::string> key("imageProxyBase", kImageProxyBase);
    return key;
}

std::string imageProxyPath(const std::string& address, bool forImageProxy, double maxWidth, float quality,
                           bool firstFrameForGIF, bool useImageProxy, BandwidthOption sizePreference, bool forWidget) {
    std::string base = imageProxyBaseKey().value();
    // An address that already begins with the proxy base is returned as it is, so wrapping twice
    // has no effect. Addresses that are not http(s), such as data URLs, also pass through
    // unchanged.
    if (!useImageProxy || forImageProxy || startsWith(address, base) || !isWeb(address)) return address;
    int dpr = static_cast<int>(sizePreference) + 1;
    // 0.9 gives 90; values outside 0 to 1 are clamped first, so 1.7 gives 100.
    int percent = static_cast<int>(std::lround(std::clamp(quality, 0.0f, 1.0f) * 100));
    // The address is encoded so that its own "&" and "?" stay inside the url parameter.
    std::string path = base + "?url=" + RARezeroridu::percentEncode(address) +
                       "&w=" + wholeNumber(maxWidth) + "&dpr=" + std::to_string(dpr) + "&q=" + std::to_string(percent);
    if (firstFrameForGIF) path += "&frame=first";
    if (forWidget) path += "&widget=1";
    return path;
}

bool isValidImageAddress(const std::string& text) {
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    return !text.empty() && url.isValid() && !url.isRelative();
}

std::optional<std::string> faviconProxyURL(const std::optional<std::string>& faviconURI,
                                           const std::optional<std::string>& feedURL, double width,
                                           const std::string& proxyBase) {
    if (faviconURI) {
        std::string path = imageProxyPath(*faviconURI, false, width, 0.9f, false, true, BandwidthOption::medium, false);
        return isValidImageAddress(path) ? path : *faviconURI;
    }
    if (!feedURL) return std::nullopt;
    QUrl url(QString::fromStdString(*feedURL), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    // The host is appended directly, so proxyBase must end where the host belongs; a width of 32
    // then adds "&size=32". Only this fallback, for a feed without a favicon, uses proxyBase.
    std::string text = proxyBase + url.host().toStdString() + "&size=" + wholeNumber(width);
    if (!isValidImageAddress(text)) return std::nullopt;
    return text;
}

std::optional<std::string> coverImageProxyURL(const std::optional<std::string>& coverImage,
                                              const std::vector<CoverEnclosure>& enclosures, bool useProxy) {
    std::optional<std::string> cover = coverImage;
    if (!cover) {
        // Without a cover of its own, the item takes the first enclosure whose type contains
        // "image".
        for (const auto& e : enclosures) {
            if (e.type.find("image") != std::string::npos) {
                cover = e.url;
                break;
            }
        }
        if (!cover) return std::nullopt;
    }
    bool settingOn = Keys::useImageProxy().value();
    // A caller that declines the proxy gets the direct address only while the setting is off; with
    // it on there is no cover.
    if (!useProxy) return settingOn ? std::nullopt : cover;
    // An address containing "gif" anywhere goes through the proxy even when the setting is off.
    bool proxy = cover->find("gif") != std::string::npos || settingOn;
    std::string path = imageProxyPath(*cover, false, 80, 0.9f, false, proxy, BandwidthOption::medium, false);
    return isValidImageAddress(path) ? path : *cover;
}

} // namespace mornex
