/*
 * Checks the text-level helpers beneath the records: reading and writing ISO 8601 dates, deciding
 * whether a text is a valid URL, and the quick test for plain web addresses. The first two are
 * checked with fixed lists. The quick test is compared with Qt's strict parser on generated texts,
 * because it may refuse more than the parser does but must not accept more.
 */
#include "records/JSONCoding.h"

#include <QString>
#include <QUrl>
#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace mornex;

TEST(JSONCoding, ISO8601DatesAreInternetDateTimeToTheSecond) {
    // The offset is subtracted to reach UTC: 02:00 at +02:00 and 23:00 the evening before at
    // -01:00 are both midnight on 1 April, 1711929600.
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
    // Includes 29 February in a year that is not a leap year, hour 24, second 60, an offset
    // without its colon, a lower-case "t" and a leading space.
    for (const char* bad : {"2024-04-01T00:00:00.000Z", "2024-04-01T00:00:00", "2024-04-01", "2023-02-29T00:00:00Z",
                            "2024-13-01T00:00:00Z", "2024-04-01T24:00:00Z", "2024-04-01T00:00:60Z",
                            "2024-04-01T00:00:00+0200", "2024-04-01t00:00:00Z", " 2024-04-01T00:00:00Z", ""}) {
        EXPECT_FALSE(parseISO8601(bad)) << bad;
    }
    // The fraction is dropped and not rounded, so .75 stays within the same second.
    EXPECT_EQ(formatISO8601(Plinth::Date{1711929600.75}), "2024-04-01T00:00:00Z");
    EXPECT_EQ(formatISO8601(Plinth::Date{-1}), "1969-12-31T23:59:59Z");
}

TEST(JSONCoding, ValidURLsAreStrictURIReferences) {
    // Relative references and hosts outside ASCII count as valid, since no scheme is required.
    for (const char* ok : {"https://example.com/a?b=1#c", "/images/a.png", "a.png", "//cdn.example.com/x.png",
                           "mailto:x@y.z", "https://例え.jp/ü", "http://a.com/%E2%82%AC"})
        EXPECT_TRUE(isValidURL(ok)) << ok;
    for (const char* bad : {"", "http://exa mple.com", "%zz", "http://host:99999", "http://[::1", "http://a.com/{x}",
                            ":foo"})
        EXPECT_FALSE(isValidURL(bad)) << bad;
}

// The quick check never takes a text the strict parser refuses: texts assembled from the
// pieces where the two could part (hosts, dots, hyphens, punycode, ports, escapes, every
// printable character, bytes above 0x7F, NUL) are put to both.
TEST(JSONCoding, PlainWebAddressesAreOnlyTextsTheStrictParserTakes) {
    const std::vector<std::string> schemes = {"https://", "http://", "HTTP://", "https:/", "ftp://", "", "http://user@"};
    // The last two labels straddle the DNS limit of 63 characters per label.
    const std::vector<std::string> labels = {"example", "a", "ex-ample", "-a", "a-", "xn--", "XN--bcher-kva", "1",
                                             "123", "", "a_b", "Ex", "ü", std::string(63, 'a'), std::string(64, 'a')};
    std::vector<std::string> pieces = {"/", "//", "?", "#", "%", "%2", "%20", "%zz", "%E2%82%AC", ":", ":80",
                                       ":99999", "@", "[", "]", "a", "b0", "~", std::string(1, '\0'), "\xC3\xA9",
                                       "\xFF", " "};
    // Adds the printable ASCII characters from 0x21 to 0x7E one by one; the space is already in
    // the list.
    for (char c = 0x21; c < 0x7F; ++c) pieces.emplace_back(1, c);
    // The fixed seed yields the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(20261215);
    const auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    int quick = 0;
    for (int n = 0; n < 200000; ++n) {
        std::string text = pick(schemes);
        const int hostLabels = 1 + static_cast<int>(rng() % 3);
        // One to three labels, with a dot before each but the first. Up to seven further pieces
        // follow, about two in three taken from `pieces`.
        for (int k = 0; k < hostLabels; ++k) text += (k ? "." : "") + pick(labels);
        const int tail = static_cast<int>(rng() % 8);
        for (int k = 0; k < tail; ++k) text += rng() % 3 ? pick(pieces) : pick(labels);
        // Refused texts are skipped, as the quick check is allowed to be too strict.
        if (!isPlainWebAddress(text)) continue;
        ++quick;
        // The length is passed explicitly because a text may contain a NUL, where a plain C string
        // would end.
        const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
        ASSERT_TRUE(url.isValid()) << text;
    }
    // The check must take the common addresses, or it spares nothing.
    EXPECT_GT(quick, 3000);
    for (const char* common : {"https://example.org/a/1", "http://cdn.example.com/img/a.png?w=640&h=480#top",
                               "https://www.example.co.uk/~user/%E2%82%AC/(1)"})
        EXPECT_TRUE(isPlainWebAddress(common)) << common;
}
