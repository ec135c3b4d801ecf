#include "tests/coordinator/OperationsTestSupport.h"

#include "app/coordinator/OPMLImport.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/Plinth/model/StoreErrors.h"

namespace coordinator_test {
namespace {

using FolderOperationsTest = OperationsTest;


TEST_F(FolderOperationsTest, CreateRenameMoveAndDeleteKeepServiceAndStoreInStep) {
    signInAndSync();
    const auto tech = coordinator->createFolder("Tech");
    EXPECT_EQ(serviceFolder(tech)["title"], "Tech");
    advance(0.1);
    EXPECT_TRUE(onMain([&] { return coordinator->folder(tech) != nullptr; }));

    EXPECT_TRUE(coordinator->renameFolder(tech, "Gadgets"));
    EXPECT_EQ(serviceFolder(tech)["title"], "Gadgets");
    EXPECT_EQ(stored([&](auto& ctx) { return storedFolder(ctx, tech)->title(); }), "Gadgets");

    // Alpha moves from News to Gadgets: it leaves News on both sides.
    coordinator->addFeedToFolder(1, tech);
    EXPECT_EQ(serviceFolder(10)["feedIDs"], json::array());
    EXPECT_EQ(serviceFolder(tech)["feedIDs"], json({1}));
    stored([&](auto& ctx) {
        EXPECT_EQ(storedFeed(ctx, 1)->folder(), storedFolder(ctx, tech));
        EXPECT_EQ(storedFolder(ctx, 10)->feedIDs(), std::vector<std::int64_t>{});
        EXPECT_EQ(storedFolder(ctx, tech)->feedIDs(), std::vector<std::int64_t>{1});
        EXPECT_TRUE(storedFolder(ctx, 10)->feeds().empty());
    });
    EXPECT_TRUE(onMain([&] { return coordinator->folder(tech)->didUpdateFeeds(); }));

    // Into the folder it is already in: no request, the id list is repaired.
    service->clearRequests();
    stored([&](auto& ctx) {
        storedFolder(ctx, tech)->setFeedIDs(std::vector<std::int64_t>{});
        ctx.save();
    });
    coordinator->addFeedToFolder(1, tech);
    EXPECT_TRUE(service->requests().empty());
    EXPECT_EQ(stored([&](auto& ctx) { return storedFolder(ctx, tech)->feedIDs(); }), std::vector<std::int64_t>{1});

    // Out again through the service.
    coordinator->updateFolderOnServer(1, tech);
    EXPECT_EQ(serviceFolder(tech)["feedIDs"], json::array());
    stored([&](auto& ctx) {
        EXPECT_EQ(storedFeed(ctx, 1)->folder(), nullptr);
        EXPECT_EQ(storedFolder(ctx, tech)->feedIDs(), std::vector<std::int64_t>{});
    });

    // Deleting keeps the feeds, without folder.
    coordinator->addFeedToFolder(2, tech);
    coordinator->deleteFolder(tech);
    EXPECT_TRUE(serviceFolder(tech).is_null());
    stored([&](auto& ctx) {
        EXPECT_EQ(storedFolder(ctx, tech), nullptr);
        ASSERT_TRUE(storedFeed(ctx, 2));
        EXPECT_EQ(storedFeed(ctx, 2)->folder(), nullptr);
    });
}

TEST_F(FolderOperationsTest, RefusalsAndUnknownFoldersChangeNothing) {
    signInAndSync();
    // The service no longer has News: a rename it refuses is reported and changes nothing.
    service->withState([](test::ServiceState& s) { s.folders.clear(); });
    EXPECT_FALSE(coordinator->renameFolder(10, "Other"));
    EXPECT_EQ(stored([&](auto& ctx) { return storedFolder(ctx, 10)->title(); }), "News");

    EXPECT_THROW(coordinator->deleteFolder(999), Plinth::FolderDeleteError);

    // The sync's clean-up: no request, no save until the sync saves.
    service->clearRequests();
    coordinator->deleteFolder(10, true, true);
    EXPECT_TRUE(service->requests().empty());
    EXPECT_EQ(count("FolderMO"), 1u);
    store->backgroundContext()->performAndWait([&] { store->backgroundContext()->save(); });
    EXPECT_EQ(count("FolderMO"), 0u);
}

class OPMLUploadTest : public OperationsTest {
protected:
    std::string writeFile(const std::string& text) {
        auto path = std::filesystem::path(test::testHome()) / "subscriptions.opml";
        std::ofstream(path) << text;
        return path.string();
    }
};

TEST_F(OPMLUploadTest, TheServicesPlanComesBackDecoded) {
    signInAndSync();
    const auto file = writeFile(
        "<?xml version=\"1.0\"?>\n<opml version=\"2.0\"><body>\n"
        "<outline text=\"Tech\"><outline type=\"rss\" title=\"Gadgets &amp; Co\" xmlUrl=\"https://g.example/rss\"/></outline>\n"
        "<outline type=\"rss\" text=\"Loose\" xmlUrl=\"https://l.example/rss\"/>\n</body></opml>\n");
    auto plan = coordinator->importDataFromOPML(file);
    OPMLImport expected;
    expected.feeds = {{"https://g.example/rss", "Gadgets & Co", "Tech"}, {"https://l.example/rss", "Loose", std::nullopt}};
    expected.folders = {{"Tech"}};
    EXPECT_EQ(plan, expected);
    // The log holds the plan's counts, never its list: a plan can run to megabytes.
    VIZidivuviv::HVLogger::flush();
    std::ifstream logFile(VIZidivuviv::HVLogger::logFilePath());
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("OPML Import: 2 feeds (1 in folders), 1 folders"), std::string::npos);
    EXPECT_EQ(log.find("g.example"), std::string::npos);
    const auto upload = service->lastRequest();
    ASSERT_TRUE(upload);
    ASSERT_EQ(upload->parts.size(), 1u);
    EXPECT_EQ(upload->parts[0].name, "file");
    EXPECT_EQ(upload->parts[0].contentType, "application/octet-stream");
}

TEST_F(OPMLUploadTest, ErrorRepliesAndMissingUsersAreNoPlan) {
    signInAndSync();
    const auto file = writeFile("<opml><body/></opml>");
    // An error status is refused even when its body reads as a plan.
    service->injectReply("POST", "/2025.9/user/opml", test::ServiceReply::json({{"feeds", json::array()}, {"folders", json::array()}}, 400), 1);
    try {
        coordinator->importDataFromOPML(file);
        ADD_FAILURE() << "no error";
    } catch (const MornexError& e) {
        EXPECT_EQ(e.code(), 400);
    }
    service->injectReply("POST", "/2025.9/user/opml", test::ServiceReply::json({{"feeds", "none"}}), 1);
    EXPECT_THROW(coordinator->importDataFromOPML(file), MornexError);

    // An empty plan is a plan.
    EXPECT_EQ(coordinator->importDataFromOPML(file), OPMLImport{});

    EXPECT_THROW(coordinator->importDataFromOPML(file + ".missing"), MornexError);
    service->clearRequests();
    // A file too large to be a subscription list is refused before it is read.
    std::filesystem::resize_file(file, 10 * 1024 * 1024 + 1);
    try {
        coordinator->importDataFromOPML(file);
        ADD_FAILURE() << "no error";
    } catch (const MornexError& e) {
        EXPECT_NE(e.message().find("too large"), std::string::npos) << e.message();
    }
    EXPECT_TRUE(service->requests().empty());
    FeedsManager::shared().setUserID(std::nullopt);
    try {
        coordinator->importDataFromOPML(file);
        ADD_FAILURE() << "no error";
    } catch (const MornexError& e) {
        EXPECT_EQ(e.message(), "No user account is setup");
    }
    EXPECT_TRUE(service->requests().empty());
}

} // namespace
} // namespace coordinator_test
