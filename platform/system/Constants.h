#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mornex {

// The translated text for an English user-visible text; the English text itself when no
// translation is installed.
std::string localized(const std::string& englishText);

// Sort order of an article list. Even values are latest first; 0 and 1 show unread articles only.
enum class FeedSorting : std::int64_t {
    unreadLatestFirst = 0,
    unreadOldestFirst = 1,
    allLatestFirst = 2,
    allOldestFirst = 3,
};

std::optional<FeedSorting> feedSortingFromRaw(std::int64_t raw);
inline std::int64_t rawValue(FeedSorting s) { return static_cast<std::int64_t>(s); }
const std::vector<FeedSorting>& allFeedSortings();
// The localized title, also the value's text description.
std::string title(FeedSorting s);
inline std::string description(FeedSorting s) { return title(s); }

// Kinds of article lists. 1, 2 and 3 also stand for the Unread, Today and Bookmarks lists.
enum class FeedType : std::int64_t {
    natural = 0,
    unread = 1,
    today = 2,
    bookmarks = 3,
    folder = 4,
    author = 5,
    smartFolder = 6,
};

std::optional<FeedType> feedTypeFromRaw(std::int64_t raw);
inline std::int64_t rawValue(FeedType t) { return static_cast<std::int64_t>(t); }

// Direction of marking all articles newer or older than a given one read.
enum class MarkDirection : std::int64_t {
    newer = 1,
    older = 2,
};

std::optional<MarkDirection> markDirectionFromRaw(std::int64_t raw);
inline std::int64_t rawValue(MarkDirection d) { return static_cast<std::int64_t>(d); }

// Build configuration: 0 development, 1 sandbox receipt, 2 production.
//
// The rule on a store-receipt location: no receipt 0; a path containing "CoreSimulator" or
// "Debug-maccatalyst" 0; a last component of exactly "sandboxReceipt" 1; anything else 2.
// The receipt itself is never opened.
std::int64_t appConfiguration(const std::optional<std::filesystem::path>& receiptPath);

// This build's configuration. There is no store receipt on Linux, so it comes from the
// MORNEX_APP_CONFIGURATION build option: "Debug" 0, "TestFlight" 1, "AppStore" 2 (an empty
// option means "Debug" for Debug builds and "AppStore" otherwise).
std::int64_t appConfiguration();

// "Sandbox", "ProductionSandbox" or "Production" for 0, 1 and 2.
std::string configurationString(std::int64_t configuration);
std::string configurationString();

// The build number compiled into the application, read once per process.
const std::string& bundleVersion();

// Names of the application's own notifications on the default notification centre.
namespace NotificationName {
inline constexpr const char* userDidUpdate = "userDidUpdate";
inline constexpr const char* feedsUpdated = "feedsUpdated";
inline constexpr const char* foldersUpdated = "foldersUpdated";
inline constexpr const char* subscribedToFeed = "subscribedToFeed";
// Also names the keychain item that records that the user has added a first feed.
inline constexpr const char* hasAddedFirstFeed = "hasAddedFirstFeed";
inline constexpr const char* appAppearanceChanged = "appAppearanceChanged";
} // namespace NotificationName

} // namespace mornex
