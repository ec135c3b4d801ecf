/*
 * Checks how new-article notifications are built, posted and answered, from the articles handed in
 * to the link a click opens. The fixture runs a local service that plays the image proxy, and most
 * tests read the posted requests back from an in-memory notification center. Posts without a cover
 * are read after draining the main queue or straight after a call made on it, while posts with a
 * cover are awaited because the image is fetched first. The last test swaps in the desktop center
 * and a test notification server on the session bus, with a manual clock to bring the trigger time
 * on.
 */
#include "app/tasks/NewArticleNotifications.h"

#include "platform/RARezeroridu/Digest.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/system/ImageLoader.h"
#include "platform/system/ImageProxy.h"
#include "platform/system/NotificationResponder.h"
#include "platform/system/Settings.h"
#include "platform/system/SettingsKeys.h"
#include "tests/support/LocalSyncService.h"
#include "tests/support/NotificationBusLock.h"
#include "tests/support/TestNotificationServer.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <mutex>

using namespace mornex;
using mornex::test::LocalSyncService;
using mornex::test::ServiceReply;
using mornex::test::ServiceRequest;
using mornex::test::ServiceState;
using VIZidivuviv::runOnMainQueueWithoutDeadlocking;

namespace {

// One fixed instant for all articles and summaries, so no result depends on when the tests run.
const VIZidivuviv::Date kWhen = VIZidivuviv::Date(std::chrono::seconds(1767225600));

// The defaults describe an article that gets posted: dated, with metadata, and in feed 12 to match
// kFeed. A test spoils one property at a time to see the article skipped.
NotificationArticle article(std::string id, std::optional<std::string> title, std::optional<std::string> author = {},
                            std::optional<std::string> cover = {}) {
    NotificationArticle a;
    a.identifier = std::move(id);
    a.title = std::move(title);
    a.author = std::move(author);
    a.coverImage = std::move(cover);
    a.timestamp = kWhen;
    a.feedID = 12;
    a.hasMetadata = true;
    return a;
}

// The id must stay equal to the feedID that article() sets, because the smart folder lookup finds
// this feed by that number.
const NotificationFeed kFeed{12, "Daily News", "https://news.example/icon.png"};

// Encodes the same small picture on each call, so the bytes the proxy route served can be compared
// with the attachment file later.
std::string pngBytes() {
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}


// Gives each test its own service, image cache, attachment folder and in-memory center. The
// posting object is built last, since its environment takes the loader, the folder and the center.
class NewArticleNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        LocalSyncService::Options o;
        o.verifySignatures = false;
        o.registerRoutes = false;
        service = std::make_unique<LocalSyncService>(o);
        // Answers by the original address in the url parameter, not by the request path:
        // cover.png?v=2 contains ".png" and gets the picture, while gone.jpg gets a 404. One route
        // thus serves both the found and the missing cover.
        service->route("GET", "/proxy", [](const ServiceRequest& r, ServiceState&) {
            auto origin = r.queryValue("url").value_or("");
            if (origin.find(".png") != std::string::npos) return ServiceReply::raw(200, pngBytes(), "image/png");
            return ServiceReply::error(404, "no such image");
        });
        service->start();
        // Sends cover requests to the local service instead of a real proxy. The setting is not
        // part of the fixture object, so TearDown has to reset it for later tests.
        imageProxyBaseKey().setValue(service->baseURL() + "/proxy");
        // The counter goes up here and is reused for the image cache below, so both folders of a
        // test carry the same number. A fresh cache folder keeps a cover loaded by one test from
        // being answered from disk in another.
        folder = std::filesystem::path(test::testHome()) / ("attachments-" + std::to_string(++counter));
        ImageLoaderConfiguration c;
        c.diskCacheFolder = std::filesystem::path(test::testHome()) / ("images-" + std::to_string(counter));
        loader = std::make_shared<ImageLoader>(c);
        center = std::make_shared<InMemoryNotificationCenter>();
        notifications = makeNotifications(center);
    }
    void TearDown() override {
        imageProxyBaseKey().reset();
        Keys::imageBandwidth().reset();
        service->stop();
    }

    // Takes the center as a parameter so the desktop test can post through another one while
    // sharing the loader and the folder.
    std::unique_ptr<NewArticleNotifications> makeNotifications(std::shared_ptr<UserNotificationCenter> c) {
        NewArticleNotifications::Environment env;
        env.center = std::move(c);
        env.loader = loader;
        // Reads the flag at the time of the call, so a test can set fromPush after the object was
        // built and still change its answer.
        env.fromArticlePush = [this] { return fromPush.load(); };
        env.attachmentFolder = folder;
        return std::make_unique<NewArticleNotifications>(env);
    }

    // Returns once at least n requests are there. On a timeout it records a failure and still
    // returns what has arrived, so check the size before indexing into the result.
    std::vector<UserNotificationRequest> waitForDelivered(std::size_t n) {
        EXPECT_TRUE(test::waitUntil([&] { return center->delivered().size() >= n; })) << "expected " << n;
        return center->delivered();
    }

    std::unique_ptr<LocalSyncService> service;
    std::filesystem::path folder;
    std::shared_ptr<ImageLoader> loader;
    std::shared_ptr<InMemoryNotificationCenter> center;
    std::unique_ptr<NewArticleNotifications> notifications;
    std::atomic<bool> fromPush{false};
    // Static because the test framework builds a new fixture object for each test; a plain member
    // would start at 0 again and give the same folder names.
    static inline int counter = 0;
};

// Six articles go in and three come out: the filtered one, the one without metadata and the one
// without a timestamp are dropped.
TEST_F(NewArticleNotificationsTest, FeedArticlesTitleBodyPayloadAndSkips) {
    auto filtered = article("F", "Filtered");
    filtered.isFiltered = true;
    auto noMeta = article("M", "No metadata");
    noMeta.hasMetadata = false;
    auto undated = article("U", "Undated");
    undated.timestamp.reset();
    notifications->notifyFeedArticles({article("A1", "First", "Daily News"), article("A2", "Second", "Jo"),
                                       article("A3", std::nullopt), filtered, noMeta, undated},
                                      kFeed);
    // Drains the queue instead of waiting for three requests, so that a skipped article posted by
    // mistake would also be counted.
    test::drainMainQueue();
    auto delivered = center->delivered();
    ASSERT_EQ(delivered.size(), 3u);
    struct Expected {
        std::string title, body, articleID;
    };
    // The author joins the title only when it adds something: "Daily News" by "Daily News" stays
    // "Daily News", while "Jo" gives "Daily News - Jo". A missing article title becomes "Untitled"
    // in the body.
    std::vector<Expected> expected = {{"Daily News", "First", "A1"}, {"Daily News - Jo", "Second", "A2"},
                                      {"Daily News", "Untitled", "A3"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& r = delivered[i];
        EXPECT_EQ(r.title, expected[i].title);
        EXPECT_EQ(r.body, expected[i].body);
        EXPECT_EQ(r.categoryIdentifier, "NOTE_CATEGORY_ARTICLE");
        EXPECT_EQ(r.threadIdentifier, "12");
        EXPECT_EQ(r.triggerSeconds, 1.0);
        // Compares the whole map, so an extra key fails as well; without a cover there must be no
        // coverImage entry.
        EXPECT_EQ(r.userInfo, (NotificationUserInfo{{"feedID", "12"},
                                                    {"articleID", expected[i].articleID},
                                                    {"favicon", "https://news.example/icon.png"}}));
        EXPECT_TRUE(r.attachments.empty());
    }
    EXPECT_NE(delivered[0].identifier, delivered[1].identifier);
}

// Covers three outcomes of the feed lookup: a feed is found, no feed is found, and no lookup is
// given at all. The first two post, the third posts nothing.
TEST_F(NewArticleNotificationsTest, SmartFolderArticlesWithAndWithoutTheirFeed) {
    auto lookup = [](std::int64_t feedID) -> std::optional<NotificationFeed> {
        if (feedID == 12) return kFeed;
        return std::nullopt;
    };
    auto orphan = article("B2", "Orphan");
    orphan.feedID = 77;
    NotificationSmartFolder folder{3, "Tech"};
    notifications->notifySmartFolderArticles({article("B1", "Found"), orphan}, folder, lookup);
    // With a null lookup B3 is left out, which is why two requests are expected below and not
    // three.
    notifications->notifySmartFolderArticles({article("B3", "No context")}, folder, nullptr);
    test::drainMainQueue();
    auto delivered = center->delivered();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].title, "\xF0\x9F\x93\x81 Tech \xE2\x80\x94 Daily News");
    // Grouped by the folder's id 3 rather than by the feed's 12, so articles of several feeds
    // share one thread.
    EXPECT_EQ(delivered[0].threadIdentifier, "3");
    EXPECT_EQ(delivered[0].userInfo, (NotificationUserInfo{{"feedID", "12"},
                                                           {"articleID", "B1"},
                                                           {"smartFolderID", "3"},
                                                           {"favicon", "https://news.example/icon.png"}}));
    // The orphan is still posted, with nothing where the feed name would stand. Its payload
    // carries feedID "0" instead of the article's own 77, and no favicon.
    EXPECT_EQ(delivered[1].title, "\xF0\x9F\x93\x81 Tech \xE2\x80\x94 ");
    EXPECT_EQ(delivered[1].userInfo,
              (NotificationUserInfo{{"feedID", "0"}, {"articleID", "B2"}, {"smartFolderID", "3"}}));
}

// The summary is posted first to show that posting works; the later silence can then only come
// from the push flag.
TEST_F(NewArticleNotificationsTest, SummaryAndARunStartedByAPush) {
    runOnMainQueueWithoutDeadlocking([&] { notifications->scheduleSummary(kFeed, 11, kWhen); });
    auto delivered = center->delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].title, "Daily News");
    EXPECT_EQ(delivered[0].body, "11 New Articles");
    EXPECT_EQ(delivered[0].threadIdentifier, "12");
    EXPECT_EQ(delivered[0].userInfo, (NotificationUserInfo{{"feedID", "12"}}));

    // From here on a feed article, a smart folder article and a summary are all offered, and the
    // count must stay at the one request from before.
    fromPush = true;
    notifications->notifyFeedArticles({article("A1", "First")}, kFeed);
    notifications->notifySmartFolderArticles({article("B1", "First")}, {3, "Tech"},
                                             [](std::int64_t) { return std::optional<NotificationFeed>(kFeed); });
    runOnMainQueueWithoutDeadlocking([&] { notifications->scheduleSummary(kFeed, 11, kWhen); });
    test::drainMainQueue();
    EXPECT_EQ(center->delivered().size(), 1u);
}

TEST_F(NewArticleNotificationsTest, CoverIsFetchedThroughTheProxyIntoAPrivateFile) {
    Keys::imageBandwidth().setValue(5);
    const std::string cover = "https://pics.example/2026/cover.png?v=2";
    // A good cover, one the proxy answers with 404 and one that is no address: all three articles
    // must be posted, since a failed cover costs only the attachment.
    notifications->notifyFeedArticles({article("A1", "With cover", std::nullopt, cover),
                                       article("A2", "Missing cover", std::nullopt, "https://pics.example/gone.jpg"),
                                       article("A3", "Bad cover", std::nullopt, "not an address")},
                                      kFeed);
    auto delivered = waitForDelivered(3);
    ASSERT_EQ(delivered.size(), 3u);
    // Looked up by body, so the test does not depend on which of the three was posted first.
    auto withCover = std::find_if(delivered.begin(), delivered.end(), [](auto& r) { return r.body == "With cover"; });
    ASSERT_NE(withCover, delivered.end());
    ASSERT_EQ(withCover->attachments.size(), 1u);
    const auto& attachment = withCover->attachments.front();
    EXPECT_EQ(attachment.identifier, "cover");
    // The hash covers the whole address including "?v=2", while the extension is taken without the
    // query.
    EXPECT_EQ(attachment.file, folder / (RARezeroridu::sha256(cover) + ".png"));
    std::ifstream in(attachment.file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), pngBytes());
    struct stat st {};
    ASSERT_EQ(::stat(attachment.file.c_str(), &st), 0);
    // Only the owner may read or write the file; the mask leaves just the permission bits of
    // st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The payload keeps the original address, not the proxied one.
    EXPECT_EQ(withCover->userInfo.at("coverImage"), cover);
    for (const auto& r : delivered) {
        if (r.body != "With cover") {
            EXPECT_TRUE(r.attachments.empty()) << r.body;
        }
    }

    auto requests = service->requests("GET", "/proxy");
    ASSERT_EQ(requests.size(), 2u);  // the bad address never leaves the process
    auto proxied = std::find_if(requests.begin(), requests.end(), [&](auto& r) { return r.queryValue("url") == cover; });
    ASSERT_NE(proxied, requests.end());
    QScreen* screen = runOnMainQueueWithoutDeadlocking([] { return QGuiApplication::primaryScreen(); });
    // The width is 375 times the screen's pixel ratio with the fraction cut off: a ratio of 2
    // gives 750, the same as the fallback without a screen, and 1.5 gives 562.
    int width = screen ? static_cast<int>(375 * screen->devicePixelRatio()) : 750;
    EXPECT_EQ(proxied->queryValue("w"), std::to_string(width));
    EXPECT_EQ(proxied->queryValue("dpr"), "2");  // an unknown bandwidth counts as medium
    EXPECT_EQ(proxied->queryValue("q"), "90");
    EXPECT_EQ(proxied->queryValue("frame"), "first");
}

// The file name is the hash of the address, so path parts in an address cannot lead out of the
// folder. Only the extension depends on the address: ".PNG" is lowered and ".gif" kept, while
// ".sh", an encoded path and no extension at all end as ".jpg".
TEST_F(NewArticleNotificationsTest, AttachmentNamesNeverComeFromTheAddress) {
    struct Case {
        std::string address, extension;
    };
    for (const auto& c : std::vector<Case>{{"https://x.example/a/b.PNG?size=2", ".png"},
                                           {"https://x.example/%2E%2E/%2E%2E/etc/passwd", ".jpg"},
                                           {"https://x.example/pic", ".jpg"},
                                           {"https://x.example/evil.sh", ".jpg"},
                                           {"https://x.example/anim.gif", ".gif"}}) {
        auto file = notifications->attachmentFile(c.address);
        EXPECT_EQ(file.parent_path(), folder) << c.address;
        EXPECT_EQ(file.filename().string(), RARezeroridu::sha256(c.address) + c.extension) << c.address;
    }
}

TEST_F(NewArticleNotificationsTest, SelectedArticlesArePostedAndAClickOpensThem) {
    auto responder = std::make_shared<NotificationResponder>(center, std::make_shared<VIZidivuviv::ManualClock>());
    auto routed = std::make_shared<test::RoutedLinks>();
    responder->setURLHandler([routed](const std::string& l) { routed->add(l); });
    runOnMainQueueWithoutDeadlocking([&] { responder->registerNotificationCategories(); });

    // What the selection hands on: a small feed group article by article, a large one as a summary.
    notifications->notifyFeedArticles({article("A7", "Seven")}, kFeed);
    // A feed without an icon and with another id, so its link can be told apart from the one for
    // feed 12.
    NotificationFeed busy{40, "Busy Feed", std::nullopt};
    runOnMainQueueWithoutDeadlocking([&] { notifications->scheduleSummary(busy, 25, kWhen); });
    auto delivered = waitForDelivered(2);
    // Each click is waited for before the next, because the links are compared in order and the
    // callback writes to a flag that lives only for this round.
    for (const auto& r : delivered) {
        std::atomic<bool> done{false};
        ASSERT_TRUE(center->respond(r.identifier, kNotificationDefaultActionIdentifier, [&] { done = true; }));
        ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
    }
    // A summary names no article, so its link stops at the feed.
    EXPECT_EQ(routed->get(), (std::vector<std::string>{"mornex://feed/12/article/A7", "mornex://feed/40"}));
}

// Same path as the test before, but through the session bus: post, let the trigger time pass, have
// the server invoke the action, then read the routed link.
TEST_F(NewArticleNotificationsTest, OnTheDesktopBusAClickOpensTheArticle) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus (run through scripts/test)";
    test::NotificationBusLock lock;
    ASSERT_TRUE(lock.held());
    auto* server = test::startNotificationServer();
    ASSERT_TRUE(server);
    // The center and the responder share this clock, so the test decides when time passes.
    auto clock = std::make_shared<VIZidivuviv::ManualClock>();
    auto desktop = std::make_shared<FreedesktopNotificationCenter>(clock);
    auto responder = std::make_shared<NotificationResponder>(desktop, clock);
    auto routed = std::make_shared<test::RoutedLinks>();
    responder->setURLHandler([routed](const std::string& l) { routed->add(l); });
    runOnMainQueueWithoutDeadlocking([&] { responder->registerNotificationCategories(); });
    auto posting = makeNotifications(desktop);

    posting->notifySmartFolderArticles({article("A7", "Seven")}, {3, "Tech"},
                                       [](std::int64_t) { return std::optional<NotificationFeed>(kFeed); });
    // Matches the one-second trigger the requests carry; the server is expected to have been
    // notified only after this step.
    clock->advanceSeconds(1.0);
    ASSERT_TRUE(test::waitUntil([&] { return server->notified.load() == 1; }));
    auto shown = server->shown().front();
    EXPECT_EQ(shown.summary.toStdString(), "\xF0\x9F\x93\x81 Tech \xE2\x80\x94 Daily News");
    EXPECT_EQ(shown.body, "Seven");
    runOnMainQueueWithoutDeadlocking([&] { server->invokeAction(shown.id, "default"); });
    ASSERT_TRUE(test::waitUntil([&] { return !routed->get().empty(); }));
    // An article posted for a smart folder opens inside that folder, not under feed 12 as in the
    // test before.
    EXPECT_EQ(routed->get(), std::vector<std::string>{"mornex://smartFolder/3/article/A7"});
    test::stopNotificationServer(server);
}

} // namespace
