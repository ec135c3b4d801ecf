#include "records/JSONCoding.h"

#include <gtest/gtest.h>

using namespace mornex;

TEST(JSONCoding, ISO8601DatesAreInternetDateTimeToTheSecond) {
    const std::pair<const char*, double> good[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2024-04-01T00:00:00Z", 1711929600},
        {"2024-04-01T02:00:00+02:00", 1711929600},
        {"2024-03-31T23:00:00-01:00", 1711929600},
        {"2024-02-29T12:00:00Z", 1709208000},
        {"1969-12-31T23:59:59Z", -1},
    };
    for (const auto& [text, seconds] : good) {
        SCOPED_TRACE(text);
        const auto d = parseISO8601(text);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->secondsSince1970, seconds);
    }
    for (const char* bad : {"2024-04-01T00:00:00.000Z", "2024-04-01T00:00:00", "2024-04-01", "2023-02-29T00:00:00Z",
                            "2024-13-01T00:00:00Z", "2024-04-01T24:00:00Z", "2024-04-01T00:00:60Z",
                            "2024-04-01T00:00:00+0200", "2024-04-01t00:00:00Z", " 2024-04-01T00:00:00Z", ""}) {
        EXPECT_FALSE(parseISO8601(bad)) << bad;
    }
    EXPECT_EQ(formatISO8601(Plinth::Date{1711929600.75}), "2024-04-01T00:00:00Z");
    EXPECT_EQ(formatISO8601(Plinth::Date{-1}), "1969-12-31T23:59:59Z");
}

TEST(JSONCoding, ValidURLsAreStrictURIReferences) {
    for (const char* ok : {"https://example.com/a?b=1#c", "/images/a.png", "a.png", "//cdn.example.com/x.png",
                           "mailto:x@y.z", "https://例え.jp/ü", "http://a.com/%E2%82%AC"})
        EXPECT_TRUE(isValidURL(ok)) << ok;
    for (const char* bad : {"", "http://exa mple.com", "%zz", "http://host:99999", "http://[::1", "http://a.com/{x}",
                            ":foo"})
        EXPECT_FALSE(isValidURL(bad)) << bad;
}
