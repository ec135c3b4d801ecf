#pragma once

#include "platform/system/Constants.h"
#include "platform/system/Settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mornex {

// The sync schedule, stored in "macKeyRefreshFeeds" as its raw text.
enum class RefreshIntervalKeys {
    manually,
    halfHour,
    oneHour,
};

std::string rawValue(RefreshIntervalKeys k);
std::optional<RefreshIntervalKeys> refreshIntervalKeysFromRaw(const std::string& raw);
const std::vector<RefreshIntervalKeys>& allRefreshIntervalKeys();
// Seconds between scheduled syncs; nothing for "Manually".
std::optional<std::int64_t> refreshIntervalSeconds(RefreshIntervalKeys k);

// Kinds of account reset; the raw values are what the sync service receives.
enum class ResetTypes : std::int64_t {
    customFeedNames = 1,
    folders = 2,
    feeds = 3,
    pushNotifications = 4,
    fullAccount = 7,
};

inline std::int64_t rawValue(ResetTypes t) { return static_cast<std::int64_t>(t); }
std::optional<ResetTypes> resetTypesFromRaw(std::int64_t raw);
const std::vector<ResetTypes>& allResetTypes();

template <>
struct RawValueTraits<FeedSorting> {
    using Raw = std::int64_t;
    static Raw rawValue(FeedSorting s) { return mornex::rawValue(s); }
    static std::optional<FeedSorting> fromRaw(const Raw& raw) { return feedSortingFromRaw(raw); }
};

template <>
struct RawValueTraits<RefreshIntervalKeys> {
    using Raw = std::string;
    static Raw rawValue(RefreshIntervalKeys k) { return mornex::rawValue(k); }
    static std::optional<RefreshIntervalKeys> fromRaw(const Raw& raw) { return refreshIntervalKeysFromRaw(raw); }
};

// Every user setting, declared once. Each key is made (and its default registered) on first use.
namespace Keys {

const SettingKey<FeedSorting>& feedSorting();
const SettingKey<FeedSorting>& unreadFeedSorting();
const SettingKey<bool>& pushRequest260();  // "pushRequest-260"
const SettingKey<bool>& hasShownIntro();
const SettingKey<bool>& showUnreadCounts();
const SettingKey<bool>& badgeAppIconPreference();
const SettingKey<std::int64_t>& summaryPreviewLines();
const SettingKey<bool>& hideBookmarks();
const SettingKey<bool>& showMarkReadPrompt();
const SettingKey<bool>& showFeedDeletePrompt();
const SettingKey<std::int64_t>& imageLoading();    // 0 never, 1 wireless only, 2 always
const SettingKey<std::int64_t>& imageBandwidth();  // 0 low, 1 medium, 2 high
const SettingKey<bool>& showArticleCoverImages();
const SettingKey<bool>& useImageProxy();
const SettingKey<bool>& autoloadGIF();
const SettingKey<std::string>& articleFont();
const SettingKey<std::string>& paragraphTitleFont();
const SettingKey<double>& lineSpacing();
const SettingKey<std::int64_t>& fontSize();
const SettingKey<bool>& useSystemFontSize();
const SettingKey<bool>& relaxMode();
const SettingKey<bool>& inlineFootnotes();
const SettingKey<std::string>& macKeyRefreshFeeds();  // a RefreshIntervalKeys raw value
const SettingKey<bool>& autoCheckUpdates();
const SettingKey<bool>& autoDownloadUpdates();
const SettingKey<bool>& macKeyOpensBrowserInBackground();
const SettingKey<bool>& wantsBetaReleases();
const SettingKey<std::string>& accountID();
// "sidebar": the sidebar's expanded rows, kept across launches: record URIs, folder ids, 4 for the group.
const SettingKey<std::string>& sidebarExpansion();
const SettingKey<bool>& resetEnclosures20240410();                   // "resetEnclosures-2024-04-10-16_32"
const SettingKey<bool>& hasPerformedInitialArticleFiltering20240427();  // "hasPerformedInitialArticleFiltering-2024-04-27-08_36"

// Plain Boolean defaults written at launch without a declared key.
inline constexpr const char* applicationShowExceptions = "NSApplicationShowExceptions";
inline constexpr const char* applicationCrashOnExceptions = "NSApplicationCrashOnExceptions";

// A plain Boolean default: the stored Boolean, false when none is stored.
bool plainBool(const std::string& key);
// Stores true unless the key already reads true.
void setPlainBoolTrueUnlessTrue(const std::string& key);

} // namespace Keys

} // namespace mornex
