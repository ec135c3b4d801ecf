/*
 * Pins the numbers and texts that the constants convert to and from, and how the notification
 * center delivers posts. Raw values are tested in both directions and just outside their range,
 * where a conversion must give nothing instead of a neighbouring case. The notification tests
 * record what the observers receive, then end a token and post again to see that the calls stop.
 */
#include "platform/system/Constants.h"
#include "platform/system/NotificationCenter.h"

#include <gtest/gtest.h>

using namespace mornex;

TEST(Constants, FeedSortingRawValuesAndTitles) {
    const std::vector<std::pair<std::int64_t, std::string>> rows = {
        {0, "Unread - Latest First"}, {1, "Unread - Oldest First"}, {2, "All - Latest First"}, {3, "All - Oldest First"}};
    // Has to stop the test on a mismatch, since the loop indexes the list of sortings by the row
    // number.
    ASSERT_EQ(allFeedSortings().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto s = feedSortingFromRaw(rows[i].first);
        ASSERT_TRUE(s);
        EXPECT_EQ(*s, allFeedSortings()[i]);
        EXPECT_EQ(rawValue(*s), rows[i].first);
        EXPECT_EQ(title(*s), rows[i].second);
        EXPECT_EQ(description(*s), rows[i].second);
    }
    // -1 and 4 lie directly on either side of the valid 0 to 3.
    for (std::int64_t bad : {-1, 4, 100}) EXPECT_EQ(feedSortingFromRaw(bad), std::nullopt) << bad;
}

TEST(Constants, FeedTypeAndMarkDirectionRawValues) {
    EXPECT_EQ(feedTypeFromRaw(1), FeedType::unread);
    EXPECT_EQ(feedTypeFromRaw(2), FeedType::today);
    EXPECT_EQ(feedTypeFromRaw(3), FeedType::bookmarks);
    EXPECT_EQ(feedTypeFromRaw(6), FeedType::smartFolder);
    // 7 is the first value past the highest one tested, and -1 lies below them all.
    EXPECT_EQ(feedTypeFromRaw(7), std::nullopt);
    EXPECT_EQ(feedTypeFromRaw(-1), std::nullopt);

    EXPECT_EQ(markDirectionFromRaw(1), MarkDirection::newer);
    EXPECT_EQ(markDirectionFromRaw(2), MarkDirection::older);
    EXPECT_EQ(markDirectionFromRaw(0), std::nullopt);
    EXPECT_EQ(markDirectionFromRaw(3), std::nullopt);
}

TEST(Constants, ConfigurationFromReceiptLocation) {
    using P = std::optional<std::filesystem::path>;
    // The rows also fix which rule wins. A simulator path gives 0 even when its file is named
    // sandboxReceipt, and "sandboxReceipt.old" gives 2, so the file name has to match as a whole
    // and not by its beginning.
    const std::vector<std::pair<P, std::int64_t>> rows = {
        {std::nullopt, 0},
        {P("/Users/x/Library/Developer/CoreSimulator/Devices/A/data/StoreKit/receipt"), 0},
        {P("/Users/x/Library/Developer/CoreSimulator/Devices/A/StoreKit/sandboxReceipt"), 0},
        {P("/build/Debug-maccatalyst/Mornex.app/Contents/_MASReceipt/receipt"), 0},
        {P("/Applications/Mornex.app/Contents/_MASReceipt/sandboxReceipt"), 1},
        {P("/Applications/Mornex.app/Contents/_MASReceipt/sandboxReceipt.old"), 2},
        {P("/Applications/Mornex.app/Contents/_MASReceipt/receipt"), 2},
    };
    for (const auto& [path, expected] : rows) {
        EXPECT_EQ(appConfiguration(path), expected) << (path ? path->string() : "(none)");
    }
    EXPECT_EQ(configurationString(0), "Sandbox");
    EXPECT_EQ(configurationString(1), "ProductionSandbox");
    EXPECT_EQ(configurationString(2), "Production");
    // Without an argument the text follows the running process's own configuration, whichever that
    // is, so the two calls are compared with each other and not with a fixed name.
    EXPECT_EQ(configurationString(), configurationString(appConfiguration()));
}

TEST(Constants, BundleVersionIsTheCompiledBuildNumber) {
    EXPECT_FALSE(bundleVersion().empty());
    // Compares addresses: both calls must return a reference to the same string.
    EXPECT_EQ(&bundleVersion(), &bundleVersion());
}

TEST(NotificationCenterTest, PostsReachObserversOfTheNameUntilTheirTokenEnds) {
    NotificationCenter center;
    std::vector<std::string> seen;
    // The callback casts to std::string, and any_cast throws on any other type. That is why the
    // post below wraps "sync" in a std::string, while the plain literal "dark" is read back as
    // const char*.
    auto a = center.addObserver(NotificationName::feedsUpdated, [&](const Notification& n) {
        seen.push_back(n.name + ":" + std::any_cast<std::string>(n.userInfo.at("who")));
    });
    auto b = center.addObserver(NotificationName::appAppearanceChanged,
                                [&](const Notification& n) { seen.push_back(std::any_cast<const char*>(n.object)); });
    center.post(NotificationName::feedsUpdated, {}, {{"who", std::string("sync")}});
    center.post(NotificationName::appAppearanceChanged, "dark");
    // Nothing observes this name, so the list must still hold two entries afterwards.
    center.post(NotificationName::userDidUpdate);
    EXPECT_EQ(seen, (std::vector<std::string>{"feedsUpdated:sync", "dark"}));

    // Ends the first observation alone; the same post as before must now leave the list at two
    // entries.
    a.cancel();
    center.post(NotificationName::feedsUpdated, {}, {{"who", std::string("again")}});
    EXPECT_EQ(seen.size(), 2u);
}

TEST(NotificationCenterTest, AnObserverCanEndAnotherDuringAPost) {
    auto& center = NotificationCenter::defaultCenter();
    int secondCalls = 0;
    // Declared before the first observer so that its callback can refer to the token, which is
    // filled in afterwards.
    ObservationToken second;
    auto first = center.addObserver("test.removal", [&](const Notification&) { second.cancel(); });
    second = center.addObserver("test.removal", [&](const Notification&) { ++secondCalls; });
    // The first observer cancels the second while this post is being delivered, and the second
    // must already be skipped. The next post shows that it stays ended.
    center.post("test.removal");
    center.post("test.removal");
    EXPECT_EQ(secondCalls, 0);
}
