/*
 * Turns raw numbers into enum values, titles and configuration names, and reads the values fixed
 * at build time. The raw conversions answer nullopt for a number outside their enum, so a caller
 * has to handle that case before using the result.
 */
#include "platform/system/Constants.h"

#include "platform/VIZidivuviv/MornexError.h"

#include <QCoreApplication>

#include <mutex>

#ifndef MORNEX_APP_CONFIGURATION_VALUE
#define MORNEX_APP_CONFIGURATION_VALUE 2
#endif

namespace mornex {

std::string localized(const std::string& englishText) {
    // The lookup uses the context "Mornex"; a translation filed under another context is not
    // found.
    return QCoreApplication::translate("Mornex", englishText.c_str()).toStdString();
}

std::optional<FeedSorting> feedSortingFromRaw(std::int64_t raw) {
    // The cast itself checks nothing, so this range must match the enum: a new sorting also needs
    // its entry in allFeedSortings and title.
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<FeedSorting>(raw);
}

const std::vector<FeedSorting>& allFeedSortings() {
    static const std::vector<FeedSorting> all = {FeedSorting::unreadLatestFirst, FeedSorting::unreadOldestFirst,
                                                 FeedSorting::allLatestFirst, FeedSorting::allOldestFirst};
    return all;
}

std::string title(FeedSorting s) {
    switch (s) {
    case FeedSorting::unreadLatestFirst: return localized("Unread - Latest First");
    case FeedSorting::unreadOldestFirst: return localized("Unread - Oldest First");
    case FeedSorting::allLatestFirst: return localized("All - Latest First");
    case FeedSorting::allOldestFirst: return localized("All - Oldest First");
    }
    return {};
}

std::optional<FeedType> feedTypeFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 6) return std::nullopt;
    return static_cast<FeedType>(raw);
}

std::optional<MarkDirection> markDirectionFromRaw(std::int64_t raw) {
    if (raw == 1) return MarkDirection::newer;
    if (raw == 2) return MarkDirection::older;
    return std::nullopt;
}

std::int64_t appConfiguration(const std::optional<std::filesystem::path>& receiptPath) {
    if (!receiptPath) return 0;
    const std::string path = receiptPath->string();
    // The path checks come before the file name: a path containing "CoreSimulator" that ends in
    // "sandboxReceipt" gives 0, not 1.
    if (path.find("CoreSimulator") != std::string::npos) return 0;
    if (path.find("Debug-maccatalyst") != std::string::npos) return 0;
    if (receiptPath->filename() == "sandboxReceipt") return 1;
    return 2;
}

std::int64_t appConfiguration() {
    return MORNEX_APP_CONFIGURATION_VALUE;
}

std::string configurationString(std::int64_t configuration) {
    switch (configuration) {
    case 0: return "Sandbox";
    case 1: return "ProductionSandbox";
    // Any number besides 0 and 1, negative ones included, reads as production.
    default: return "Production";
    }
}

std::string configurationString() {
    return configurationString(appConfiguration());
}

const std::string& bundleVersion() {
    static std::once_flag once;
    static std::string version;
    // Threads that call at the same time wait here until the string is filled; it is not written
    // afterwards, so the returned reference can be read without a lock.
    std::call_once(once, [] {
#ifndef MORNEX_BUNDLE_VERSION
        fatal("Plist file not found");
#else
        version = MORNEX_BUNDLE_VERSION;
        if (version.empty()) fatal("CFBundleVersion not set in plist for this environment");
#endif
    });
    return version;
}

} // namespace mornex
