#include "platform/system/FeedIcon.h"
#include "platform/system/ImageProxy.h"
#include "platform/system/LetterAvatar.h"
#include "platform/system/SettingsKeys.h"

#include "platform/VIZidivuviv/MainThread.h"

#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace mornex;

namespace {

// The host is appended directly and "&size=" follows it, so the base has to end with an open
// parameter.
const std::string kBase = "https://icons.example/favicon?host=";

// Undoes one level of percent-encoding, so an address nested in a parameter can be compared with
// the original. A missing parameter gives an empty string.
std::string queryItem(const std::string& address, const char* name) {
    return QUrlQuery(QUrl(QString::fromStdString(address))).queryItemValue(name, QUrl::FullyDecoded).toStdString();
}

TEST(ImageProxy, ProxyPathCarriesTheOriginAndItsParametersOrLeavesTheAddressAlone) {
    // The origin has an escape and a query of its own. Unless it is encoded again inside the proxy
    // address, its "&y=2" would be read as a parameter of the proxy.
    std::string origin = "https://example.com/a%20b/pic.jpg?x=1&y=2";
    std::string proxied = imageProxyPath(origin, false, 375 * 2, 0.9f, true, true, BandwidthOption::high, false);
    EXPECT_EQ(proxied.rfind(kImageProxyBase, 0), 0u);
    EXPECT_TRUE(isValidImageAddress(proxied));
    EXPECT_EQ(queryItem(proxied, "url"), origin);
    EXPECT_EQ(queryItem(proxied, "w"), "750");
    EXPECT_EQ(queryItem(proxied, "dpr"), "3");
    // 0.9f lies slightly below 0.9, so cutting off the product in double precision would give 89;
    // the expected value is 90.
    EXPECT_EQ(queryItem(proxied, "q"), "90");
    EXPECT_EQ(queryItem(proxied, "frame"), "first");

    EXPECT_EQ(imageProxyPath(origin, false, 80, 0.9f, false, false, BandwidthOption::medium, false), origin);
    // An address that already points to the proxy is returned as it is, not wrapped a second time.
    EXPECT_EQ(imageProxyPath(proxied, false, 80, 0.9f, false, true, BandwidthOption::medium, false), proxied);
    EXPECT_EQ(imageProxyPath("not a url", false, 80, 0.9f, false, true, BandwidthOption::medium, false), "not a url");
}

TEST(ImageProxy, FaviconAddresses) {
    EXPECT_EQ(faviconProxyURL(std::nullopt, "https://news.example.org/feed.xml", 64, kBase),
              kBase + "news.example.org&size=64");
    // The fraction of the size is dropped, not rounded: 32.9 asks for 32.
    EXPECT_EQ(faviconProxyURL(std::nullopt, "https://news.example.org/feed.xml", 32.9, kBase),
              kBase + "news.example.org&size=32");
    EXPECT_EQ(faviconProxyURL(std::nullopt, std::nullopt, 64, kBase), std::nullopt);
    // A relative address has no host to ask for, so there is no icon address.
    EXPECT_EQ(faviconProxyURL(std::nullopt, "feed.xml", 64, kBase), std::nullopt);

    // A feed that names its own icon gets that icon through the image proxy, and the favicon base
    // is not used.
    auto own = faviconProxyURL("https://site.example/icon.png", "https://site.example/feed", 32, kBase);
    ASSERT_TRUE(own);
    EXPECT_EQ(queryItem(*own, "url"), "https://site.example/icon.png");
    EXPECT_EQ(queryItem(*own, "w"), "32");
}

class CoverAddresses : public ::testing::Test {
protected:
    // The setting outlives a test, so it is put back for the tests that run after this one in the
    // same process.
    void TearDown() override { Keys::useImageProxy().reset(); }
};

TEST_F(CoverAddresses, ProxyRulesForCoversAndImageEnclosures) {
    const std::string jpg = "https://example.com/c.jpg";
    const std::string gif = "https://example.com/anim.gif";
    const std::string upperGIF = "https://example.com/ANIM.GIF";
    // The audio file comes first, so the picture has to be found by its type and not by its
    // position.
    std::vector<CoverEnclosure> imageEnclosure = {{"audio/mpeg", "https://example.com/a.mp3"},
                                                  {"image/jpeg", "https://example.com/e.jpg"}};
    std::vector<CoverEnclosure> audioOnly = {{"audio/mpeg", "https://example.com/a.mp3"}};
    // Gives the origin inside a proxied address, and an empty string for a direct or missing one.
    // Comparing with the origin thus checks both that the proxy is used and what it is asked for.
    auto proxiedOrigin = [](const std::optional<std::string>& a) {
        return a && a->rfind(kImageProxyBase, 0) == 0 ? queryItem(*a, "url") : std::string();
    };

    Keys::useImageProxy().setValue(true);
    EXPECT_EQ(proxiedOrigin(coverImageProxyURL(jpg, {}, true)), jpg);
    EXPECT_EQ(queryItem(*coverImageProxyURL(jpg, {}, true), "w"), "80");
    EXPECT_EQ(proxiedOrigin(coverImageProxyURL(std::nullopt, imageEnclosure, true)), "https://example.com/e.jpg");
    EXPECT_EQ(coverImageProxyURL(std::nullopt, audioOnly, true), std::nullopt);
    // A failed proxied load never falls back to the origin while the user asks for the proxy.
    EXPECT_EQ(coverImageProxyURL(jpg, {}, false), std::nullopt);
    EXPECT_EQ(coverImageProxyURL(std::nullopt, imageEnclosure, false), std::nullopt);

    Keys::useImageProxy().setValue(false);
    EXPECT_EQ(coverImageProxyURL(jpg, {}, true), jpg);
    // GIFs go through the proxy even with the setting off. The ending is matched by case, so the
    // upper-case one below stays direct.
    EXPECT_EQ(proxiedOrigin(coverImageProxyURL(gif, {}, true)), gif);
    EXPECT_EQ(coverImageProxyURL(upperGIF, {}, true), upperGIF);
    EXPECT_EQ(coverImageProxyURL(jpg, {}, false), jpg);
    EXPECT_EQ(coverImageProxyURL(std::nullopt, imageEnclosure, true), "https://example.com/e.jpg");
}

TEST(LetterAvatar, InitialsOfTitles) {
    struct Case {
        QString title;
        QString initials;
    };
    // The results are those of splitting at every single space and taking the first character of
    // the first two pieces, with a space for an empty piece. "a  b" splits into "a", nothing and
    // "b", which gives "A ". The emoji takes two QChars and must not be cut in half.
    for (const auto& c : std::vector<Case>{
             {"Daily News", "DN"},
             {"Daily News Feed", "DN"},
             {"daily", "D"},
             {"news", "N"},
             {" news", " N"},
             {"a  b", "A "},
             {" ", "  "},
             {"", ""},
             {QString::fromUtf8("élan vital"), QString::fromUtf8("ÉV")},
             {QString::fromUtf8("😀 smile"), QString::fromUtf8("😀S")},
         }) {
        EXPECT_EQ(avatarInitials(c.title), c.initials) << c.title.toStdString();
    }
}

TEST(LetterAvatar, ColourChoiceHexCodesAndMetrics) {
    EXPECT_EQ(defaultFaviconColor("#FF0000", "#00FF00"), QColor(255, 0, 0));
    EXPECT_EQ(defaultFaviconColor(std::nullopt, "00ff00"), QColor(0, 255, 0));
    // An accent colour that cannot be parsed gives black; the cover colour is used only when there
    // is no accent at all.
    EXPECT_EQ(defaultFaviconColor("nonsense", "#00FF00"), QColor(Qt::black));
    EXPECT_EQ(defaultFaviconColor(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(colorFromHex("#abc"), QColor(0xaa, 0xbb, 0xcc));
    // Eight digits start with the alpha, so 80 is the opacity and 102030 the colour, while QColor
    // takes alpha last.
    EXPECT_EQ(colorFromHex("80102030"), QColor(0x10, 0x20, 0x30, 0x80));

    auto m = letterAvatarMetrics({32, 32});
    EXPECT_EQ(m.fontPixelSize, 11);
    EXPECT_DOUBLE_EQ(m.cornerRadius, 4);
    // The size follows the longer side: 22 is more than the whole height of 20.
    EXPECT_EQ(letterAvatarMetrics({64, 20}).fontPixelSize, 22);
    // Avatars shown small keep letters of half their side, so they can be read.
    EXPECT_EQ(letterAvatarMetrics({16, 16}).fontPixelSize, 8);
    // Half of 24 would be 12, but small avatars stop at 11, the size a side of 32 has.
    EXPECT_EQ(letterAvatarMetrics({24, 24}).fontPixelSize, 11);
}

TEST(LetterAvatar, TextStaysVisibleOnEveryFill) {
    // A weighted brightness from 0 to 1 in which green counts most. The fill must come back
    // unchanged, so only the text colour can provide the contrast.
    auto lum = [](const QColor& c) { return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF(); };
    for (QColor fill : {QColor(Qt::white), QColor(Qt::yellow), QColor(Qt::black), QColor(20, 40, 160),
                        QColor(142, 142, 147), QColor(255, 200, 200)}) {
        auto colors = letterAvatarColors(fill);
        EXPECT_EQ(colors.fill, fill);
        EXPECT_GT(std::abs(lum(colors.text) - lum(fill)), 0.2) << fill.name().toStdString();
    }
    EXPECT_EQ(letterAvatarColors(std::nullopt).fill, QColor(142, 142, 147));
}

TEST(LetterAvatar, BitmapIsTheRoundedSquareInTheFillColour) {
    QImage image = VIZidivuviv::runOnMainQueueWithoutDeadlocking(
        [] { return defaultFaviconImage("Daily News", QColor(20, 40, 160), {32, 32}); });
    ASSERT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);            // outside the rounded corner
    EXPECT_EQ(image.pixelColor(16, 2), QColor(20, 40, 160));  // fill above the letters
    bool textDrawn = false;
    // Row 16 runs through the middle, well away from the corners of radius 4, so a pixel that
    // differs from the fill belongs to a letter.
    for (int x = 0; x < 32; ++x) textDrawn |= image.pixelColor(x, 16) != QColor(20, 40, 160);
    EXPECT_TRUE(textDrawn);
    EXPECT_TRUE(defaultFaviconImage("", std::nullopt, {32, 32}).isNull());
}

struct Extra {
    std::optional<std::string> accentColor, coverColor;
};
struct StoredFeed {  // accessors, as a stored feed has
    std::string displayTitle() const { return "Stored"; }
    std::optional<std::string> faviconURI() const { return "https://s.example/i.png"; }
    std::optional<std::string> url() const { return std::nullopt; }
    std::optional<Extra> extra() const { return Extra{std::nullopt, "#00ff00"}; }
};
struct FeedValue {  // fields, as a feed value has
    std::string displayTitle() const { return "Value"; }
    std::optional<std::string> faviconURI;
    std::optional<std::string> url = "https://v.example/feed";
    std::optional<Extra> extra;
};

// The same call has to read faviconURI, url and extra as functions on one type and as plain fields
// on the other.
TEST(FeedIcon, SourcesFromStoredFeedsAndFeedValues) {
    auto stored = feedIconSource(StoredFeed{});
    EXPECT_EQ(stored.displayTitle, "Stored");
    EXPECT_EQ(stored.faviconURI, "https://s.example/i.png");
    EXPECT_EQ(stored.coverColor, "#00ff00");
    auto value = feedIconSource(FeedValue{});
    EXPECT_EQ(value.url, "https://v.example/feed");
    EXPECT_FALSE(value.accentColor);
}

TEST(FeedIcon, LetterAvatarUntilTheFaviconIsInMemory) {
    // Only a title and a colour are given, so the icon is the letter avatar filled with that
    // colour, sampled above the letters.
    FeedIconSource feed{"Daily News", std::nullopt, std::nullopt, "#102030", std::nullopt};
    QImage icon = VIZidivuviv::runOnMainQueueWithoutDeadlocking(
        [&] { return feedIconImage(feed, {32, 32}, 64, kBase); });
    EXPECT_EQ(icon.pixelColor(16, 2), QColor(0x10, 0x20, 0x30));
}

} // namespace
