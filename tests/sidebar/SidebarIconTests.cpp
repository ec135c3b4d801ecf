// Feed icons in the sidebar leave the network library to the first transfer: the rows ask the
// image loader for favicons as they paint, on the main thread, and neither making the loader
// nor reading an address may load libcurl there. Looked at in a fresh process of this program,
// where no other test has made a transfer yet.

#include "tests/sidebar/SidebarTestSupport.h"
#include "tests/support/ChildProcess.h"

#include "platform/Plinth/model/Constants.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/RARezeroridu/Digest.h"
#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/system/ImageLoader.h"
#include "platform/system/ImageProxy.h"

using namespace sidebar_test;

namespace {

using SidebarIconTest = SidebarTest;

// Run alone in a fresh process (below).
TEST_F(SidebarIconTest, DISABLED_PaintedInAFreshProcess) {
    ASSERT_FALSE(test::libraryMapped("libcurl")) << "libcurl was loaded before the sidebar was made";
    static constexpr std::int64_t feedID = 9007199254740993;
    const std::string feedURL = "https://zeitschrift-für-vögel.example/feed.xml";
    Plinth::feedIconProxyBaseKey().setValue("https://icons.example/favicon?host=");
    const auto favicon = mornex::faviconProxyURL(std::nullopt, feedURL, 64, Plinth::FEED_ICON_PROXY_BASE());
    ASSERT_TRUE(favicon);
    // The favicon, a red square, waits in the loader's folder on disk: it comes without a transfer.
    std::string red = "P6 64 64 255\n";
    for (int pixel = 0; pixel < 64 * 64; ++pixel) red.append({'\xff', '\0', '\0'});
    mornex::writePrivateFile(mornex::cacheSubdirectory("images") / RARezeroridu::sha256(*favicon), red);

    // The launch makes the tree, shows the pane and paints its rows, the feed's among them.
    startWith([&](Plinth::ManagedObjectContext& ctx) {
        Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx);
        Plinth::FeedMO::from({{"id", feedID}, {"title", "Zeitschrift für Vögel — Beobachtungen"}, {"url", feedURL}}, ctx);
    });
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return mornex::ImageLoader::shared()->cachedImage(*favicon).has_value(); }); }))
        << "the row never asked for its favicon";
    EXPECT_FALSE(test::libraryMapped("libcurl")) << "painting the rows loaded libcurl";
    const QModelIndex feedRow = row(SidebarNodeKind::feed, feedID);
    ASSERT_TRUE(feedRow.isValid());
    const QColor icon = onMain([&] {
        auto* outline = sidebar->outline();
        const QRect rect = outline->visualRect(feedRow);
        return outline->viewport()->grab().toImage().pixelColor(rect.left() + 4 + 8, rect.center().y() + 1);
    });
    EXPECT_EQ(icon, QColor(Qt::red)) << "the row paints its favicon";
    EXPECT_FALSE(test::libraryMapped("libcurl")) << "painting the favicon loaded libcurl";

    // A transfer loads it, on one of the loader's workers.
    try {
        mornex::loadImageData(mornex::ImageLoader::shared(), std::string("http://127.0.0.1:9/icon.png"));
    } catch (const mornex::MornexError&) {
        // Nothing answers there; the attempt is what counts.
    }
    EXPECT_TRUE(test::libraryMapped("libcurl")) << "a transfer went without libcurl";
}

TEST(SidebarIcons, PaintingThemLeavesTheNetworkLibraryToTheFirstTransfer) {
    const auto child = test::runTestChild("SidebarIconTest.DISABLED_PaintedInAFreshProcess");
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test."), std::string::npos) << child.output;
}

} // namespace
