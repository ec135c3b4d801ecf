/*
 * Maps enumeration cases to raw values and back, and defines the accessors that each own one
 * settings key. The from-raw lookups walk a list of cases and compare raw values, so a case
 * missing from its list is never found. An accessor's first call builds its key, which registers
 * the default with the shared settings store; later calls return that same object. Two helpers at
 * the end read and write Booleans by key text alone, without a key object or a registered default.
 */
#include "platform/system/SettingsKeys.h"

namespace mornex {

// The settings file holds these exact texts, so after a rewording refreshIntervalKeysFromRaw no
// longer recognises a choice saved earlier.
std::string rawValue(RefreshIntervalKeys k) {
    switch (k) {
    case RefreshIntervalKeys::manually: return "Manually";
    case RefreshIntervalKeys::halfHour: return "Every 30 minutes";
    case RefreshIntervalKeys::oneHour: return "Every Hour";
    }
    // Reached only by a value cast from outside the three cases.
    return {};
}

// The match is exact: "Every Hour" gives oneHour, "every hour" gives nothing. The
// macKeyRefreshFeeds key is a plain string and returns whatever text is stored, so unknown text
// has to be caught here.
std::optional<RefreshIntervalKeys> refreshIntervalKeysFromRaw(const std::string& raw) {
    for (auto k : allRefreshIntervalKeys()) {
        if (rawValue(k) == raw) return k;
    }
    return std::nullopt;
}

const std::vector<RefreshIntervalKeys>& allRefreshIntervalKeys() {
    static const std::vector<RefreshIntervalKeys> all = {RefreshIntervalKeys::manually, RefreshIntervalKeys::halfHour,
                                                         RefreshIntervalKeys::oneHour};
    return all;
}

std::optional<std::int64_t> refreshIntervalSeconds(RefreshIntervalKeys k) {
    switch (k) {
    case RefreshIntervalKeys::halfHour: return 1800;
    case RefreshIntervalKeys::oneHour: return 3600;
    case RefreshIntervalKeys::manually: return std::nullopt;
    }
    return std::nullopt;
}

// A plain cast would accept the unused numbers between the cases: 7 gives fullAccount, but 5 and 6
// give nothing.
std::optional<ResetTypes> resetTypesFromRaw(std::int64_t raw) {
    for (auto t : allResetTypes()) {
        if (rawValue(t) == raw) return t;
    }
    return std::nullopt;
}

const std::vector<ResetTypes>& allResetTypes() {
    static const std::vector<ResetTypes> all = {ResetTypes::customFeedNames, ResetTypes::folders, ResetTypes::feeds,
                                                ResetTypes::pushNotifications, ResetTypes::fullAccount};
    return all;
}

namespace Keys {

// Function-local statics: the first use from any thread makes exactly one key.
#define MORNEX_SETTING_KEY(name, Type, stored, fallback)   \
    const SettingKey<Type>& name() {                        \
        static const SettingKey<Type> key(stored, fallback); \
        return key;                                         \
    }

// The quoted text is the name in the settings file and may differ from the function's, as with
// sidebarExpansion and "sidebar". Changing it makes the key read as its default, because the value
// stays under the old name. A new fallback reaches only users with no valid stored value.
MORNEX_SETTING_KEY(feedSorting, FeedSorting, "feedSorting", FeedSorting::allLatestFirst)
MORNEX_SETTING_KEY(unreadFeedSorting, FeedSorting, "unreadFeedSorting", FeedSorting::unreadLatestFirst)
MORNEX_SETTING_KEY(pushRequest260, bool, "pushRequest-260", false)
MORNEX_SETTING_KEY(hasShownIntro, bool, "hasShownIntro", false)
MORNEX_SETTING_KEY(showUnreadCounts, bool, "showUnreadCounts", true)
MORNEX_SETTING_KEY(badgeAppIconPreference, bool, "badgeAppIconPreference", false)
MORNEX_SETTING_KEY(summaryPreviewLines, std::int64_t, "summaryPreviewLines", 0)
MORNEX_SETTING_KEY(hideBookmarks, bool, "hideBookmarks", false)
MORNEX_SETTING_KEY(showMarkReadPrompt, bool, "showMarkReadPrompt", false)
MORNEX_SETTING_KEY(showFeedDeletePrompt, bool, "showFeedDeletePrompt", true)
MORNEX_SETTING_KEY(imageLoading, std::int64_t, "imageLoading", 2)
MORNEX_SETTING_KEY(imageBandwidth, std::int64_t, "imageBandwidth", 1)
MORNEX_SETTING_KEY(showArticleCoverImages, bool, "showArticleCoverImages", true)
MORNEX_SETTING_KEY(useImageProxy, bool, "useImageProxy", true)
MORNEX_SETTING_KEY(autoloadGIF, bool, "autoloadGIF", false)
MORNEX_SETTING_KEY(articleFont, std::string, "articleFont", "system")
MORNEX_SETTING_KEY(paragraphTitleFont, std::string, "paragraphTitleFont", "system")
MORNEX_SETTING_KEY(lineSpacing, double, "lineSpacing", 1.4)
MORNEX_SETTING_KEY(fontSize, std::int64_t, "fontSize", 0)
MORNEX_SETTING_KEY(useSystemFontSize, bool, "useSystemFontSize", true)
MORNEX_SETTING_KEY(relaxMode, bool, "relaxMode", false)
MORNEX_SETTING_KEY(inlineFootnotes, bool, "inlineFootnotes", false)
// No push of the service reaches this desktop, so nothing would bring new articles between
// launches on "Manually": the schedule starts at every 30 minutes. A stored choice stays.
MORNEX_SETTING_KEY(macKeyRefreshFeeds, std::string, "macKeyRefreshFeeds", rawValue(RefreshIntervalKeys::halfHour))
MORNEX_SETTING_KEY(autoCheckUpdates, bool, "autoCheckUpdates", false)
MORNEX_SETTING_KEY(autoDownloadUpdates, bool, "autoDownloadUpdates", false)
MORNEX_SETTING_KEY(macKeyOpensBrowserInBackground, bool, "macKeyOpensBrowserInBackground", true)
MORNEX_SETTING_KEY(wantsBetaReleases, bool, "wantsBetaReleases", false)
MORNEX_SETTING_KEY(accountID, std::string, "accountID", "")
MORNEX_SETTING_KEY(sidebarExpansion, std::string, "sidebar", "[]")
MORNEX_SETTING_KEY(resetEnclosures20240410, bool, "resetEnclosures-2024-04-10-16_32", false)
MORNEX_SETTING_KEY(hasPerformedInitialArticleFiltering20240427, bool,
                   "hasPerformedInitialArticleFiltering-2024-04-27-08_36", false)

#undef MORNEX_SETTING_KEY

bool plainBool(const std::string& key) {
    auto text = SettingsStore::shared().storedText(key);
    // Missing text and text other than exactly "true" both read as false, so "1" or "True" counts
    // as false.
    return text && SettingCodec<bool>::decode(*text).value_or(false);
}

void setPlainBoolTrueUnlessTrue(const std::string& key) {
    // Skipping the call when the key is already true saves a disk write and a round of observer
    // calls. A stored "false" is overwritten.
    if (!plainBool(key)) SettingsStore::shared().setStoredText(key, SettingCodec<bool>::encode(true));
}

} // namespace Keys

} // namespace mornex
