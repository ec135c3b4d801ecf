/*
 * Tests image loading end to end against a local HTTP service: where a picture comes from, what is
 * refused, and how loads under way are shared or stopped. The fixture's route picks its reply by
 * file name and counts the requests, so a test can tell a download from a cache hit. A gate can
 * hold replies back to keep a load under way. Loaders made within one test use the same disk
 * folder, so replacing the loader acts as a restart of the application.
 */
#include "platform/system/FeedIcon.h"
#include "platform/system/ImageLoader.h"
#include "platform/system/ImageProxy.h"
#include "platform/system/Settings.h"

#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "tests/support/LocalSyncService.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

using namespace mornex;
using mornex::test::LocalSyncService;
using mornex::test::ServiceReply;
using mornex::test::ServiceRequest;
using mornex::test::ServiceState;

namespace {

// The buffer writes straight into the byte array, so the PNG is complete in memory without a
// temporary file.
std::string pngBytes(QSize size, QColor color = Qt::red, QImage::Format format = QImage::Format_RGB32) {
    QImage image(size, format);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

class ImageLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        LocalSyncService::Options o;
        o.verifySignatures = false;
        o.registerRoutes = false;
        service = std::make_unique<LocalSyncService>(o);
        service->route("GET", "/img/(.*)", [this](const ServiceRequest& r, ServiceState&) {
            // Counted before the gate, so a test can see that a request has arrived while its
            // reply is still held back.
            ++hits;
            // A copy: the test that set the gate may return while this waits on it.
            std::shared_future<void> wait;
            {
                std::lock_guard lock(gateMutex);
                wait = gate;
            }
            // A default-constructed future is not valid and stands for no gate: the reply goes out
            // at once. The lock is already released here, so setGate never has to wait for a held
            // request.
            if (wait.valid()) wait.get();
            const std::string& name = r.pathParameters.at(0);
            if (name == "red.png") return ServiceReply::raw(200, pngBytes({20, 10}), "image/png");
            // A real PNG, one pixel high and wider than the 12000 allowed. At one bit per pixel
            // its row takes 1625 bytes before compression, so it can be refused for its dimensions
            // while passing the small byte limit of the refusal test.
            if (name == "huge.png") return ServiceReply::raw(200, pngBytes({13000, 1}, Qt::black, QImage::Format_Mono), "image/png");
            // Starts with a correct PNG signature, so a check of the first bytes alone would
            // accept it; decoding has to fail.
            if (name == "corrupt.png") return ServiceReply::raw(200, "\x89PNG\r\n\x1a\nnot really", "image/png");
            // Its size is what matters: 5000 bytes against the limit of 1000 in the refusal test.
            if (name == "big.png") return ServiceReply::raw(200, std::string(5000, 'x'), "image/png");
            return ServiceReply::error(404, "no such image");
        });
        service->start();
        // The number grows with each test in the process, so no test finds pictures that an
        // earlier one has cached.
        folder = std::filesystem::path(test::testHome()) / ("images-" + std::to_string(++counter));
    }
    void TearDown() override { service->stop(); }

    std::string address(const std::string& name) const { return service->baseURL() + "/img/" + name; }

    // The default limit, 20 shifted left by 20, is 20,971,520 bytes.
    std::unique_ptr<ImageLoader> makeLoader(std::size_t maxBytes = std::size_t{20} << 20) const {
        ImageLoaderConfiguration c;
        c.diskCacheFolder = folder;
        c.maximumDownloadBytes = maxBytes;
        return std::make_unique<ImageLoader>(c);
    }

    // Makes an asynchronous load blocking. Call it from the test thread: the result is delivered
    // on the main thread, which must stay free to run the callback.
    static ImageLoadResult loadNow(ImageLoader& loader, const std::optional<std::string>& url) {
        // Shared, because a promise cannot be copied while a callback kept in a std::function must
        // be.
        auto done = std::make_shared<std::promise<ImageLoadResult>>();
        auto future = done->get_future();
        loader.load(url, 0, nullptr, [done](const ImageLoadResult& r) {
            EXPECT_TRUE(VIZidivuviv::isMainThread());
            done->set_value(r);
        });
        EXPECT_EQ(future.wait_for(mornex::test::scaled(std::chrono::seconds(10))), std::future_status::ready);
        return future.get();
    }

    std::size_t filesOnDisk() const {
        std::size_t n = 0;
        // Counts the direct entries of the folder, which must exist: the iterator throws
        // otherwise.
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++n;
        return n;
    }

    std::unique_ptr<LocalSyncService> service;
    std::atomic<int> hits{0};
    // Applies to requests that arrive from now on. One already waiting holds its own copy of the
    // old gate and goes on when that gate's promise is fulfilled, not when an empty one is set
    // here.
    void setGate(std::shared_future<void> g) {
        std::lock_guard lock(gateMutex);
        gate = std::move(g);
    }
    std::mutex gateMutex;
    std::shared_future<void> gate;
    std::filesystem::path folder;
    static inline int counter = 0;
};

TEST_F(ImageLoaderTest, DownloadThenMemoryThenDiskAfterARestart) {
    auto loader = makeLoader();
    auto first = loadNow(*loader, address("red.png"));
    ASSERT_FALSE(first.error);
    EXPECT_EQ(first.image.size(), QSize(20, 10));
    EXPECT_EQ(first.cacheType, ImageCacheType::none);
    ASSERT_TRUE(first.data);

    auto second = loadNow(*loader, address("red.png"));
    EXPECT_EQ(second.cacheType, ImageCacheType::memory);
    EXPECT_EQ(*second.data, *first.data);
    EXPECT_TRUE(loader->cachedImage(address("red.png")));

    loader.reset();
    loader = makeLoader();
    // The file is still on disk, yet the answer is no: this lookup tells what is in memory, and
    // the new loader's memory is empty.
    EXPECT_FALSE(loader->cachedImage(address("red.png")));
    auto third = loadNow(*loader, address("red.png"));
    EXPECT_EQ(third.cacheType, ImageCacheType::disk);
    EXPECT_EQ(third.image.size(), QSize(20, 10));
    EXPECT_EQ(*third.data, *first.data);

    // Both caches have to go: with the file left on disk, the next load would be answered from
    // there.
    loader->clearMemoryCache();
    loader->clearDiskCache();
    EXPECT_EQ(loadNow(*loader, address("red.png")).cacheType, ImageCacheType::none);
    // The first load and the one after clearing reached the service; the memory and disk hits in
    // between did not.
    EXPECT_EQ(hits.load(), 2);
}

TEST_F(ImageLoaderTest, ADownloadThatNeverEndsFailsAtTheTotalLimit) {
    // The server keeps the connection open and answers nothing; the stall limit alone would
    // let this run for half a minute.
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    setGate(opened);
    ImageLoaderConfiguration c;
    c.diskCacheFolder = folder;
    // Far above the total limit of 0.3 seconds and above the 10 seconds that loadNow allows, so a
    // load that ends in time was ended by the total limit.
    c.timeoutSeconds = 30;
    c.totalTimeoutSeconds = 0.3;
    ImageLoader loader(c);
    auto result = loadNow(loader, address("red.png"));
    ASSERT_TRUE(result.error);
    try {
        std::rethrow_exception(result.error);
    } catch (const MornexError& e) {
        EXPECT_EQ(e.domain(), "URLError");
        EXPECT_EQ(e.message(), "The request timed out.");
    }
    EXPECT_FALSE(loader.cachedImage(address("red.png")));
    // The service's handler is still waiting on this gate, so it is opened before the service is
    // stopped. A promise destroyed without a value would make that wait throw.
    open.set_value();
    setGate({});
}

TEST_F(ImageLoaderTest, LoadsOfOneAddressUnderWayShareOneDownload) {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    // Closed before the first load, so the download cannot finish before the later loads have
    // joined it.
    setGate(opened);
    auto loader = makeLoader();
    std::atomic<int> done{0};
    std::mutex mutex;
    std::vector<ImageLoadResult> results;
    for (int i = 0; i < 3; ++i) {
        loader->load(address("red.png"), kImageDecodeFirstFrameOnly, nullptr, [&](const ImageLoadResult& r) {
            std::lock_guard lock(mutex);
            results.push_back(r);
            ++done;
        });
    }
    // A fourth load of the same address, ended at once: its callback must stay silent, and ending
    // it must not stop the download the other three wait for.
    auto cancelled = loader->load(address("red.png"), 0, nullptr, [&](const ImageLoadResult&) { ADD_FAILURE(); });
    cancelled.cancel();
    // Opens the gate only after a request has reached the service, so the loads above were started
    // while the download was unfinished.
    ASSERT_TRUE(test::waitUntil([&] { return hits.load() == 1; }));
    open.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return done.load() == 3; }));
    // Lets callbacks still queued on the main thread run, so that a wrong one from the cancelled
    // load would be noticed.
    test::drainMainQueue();
    EXPECT_EQ(hits.load(), 1);
    std::lock_guard lock(mutex);
    for (const auto& r : results) {
        EXPECT_FALSE(r.error);
        EXPECT_EQ(r.data, results.front().data);
    }
    setGate({});
}

TEST_F(ImageLoaderTest, RefusedLoadsAreErrorsAndLeaveNothingCached) {
    // A limit of 1000 bytes lets the 5000-byte reply exceed it without a large transfer.
    auto loader = makeLoader(1000);
    struct Case {
        std::optional<std::string> url;
        std::string domain;
        long long code;
    };
    // Each way to fail has its own domain and code, so a load refused for the wrong reason fails
    // the test as well. No address and a file address give the same code: local files are not
    // loaded.
    std::vector<Case> cases = {
        {address("missing.png"), kImageLoaderErrorDomain, 404},
        {address("corrupt.png"), kImageLoaderErrorDomain, kImageErrorUndecodable},
        {address("huge.png"), kImageLoaderErrorDomain, kImageErrorTooLarge},
        {address("big.png"), "URLError", -63},
        {std::nullopt, kImageLoaderErrorDomain, kImageErrorBadAddress},
        {"file:///etc/passwd", kImageLoaderErrorDomain, kImageErrorBadAddress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or("(none)"));
        auto r = loadNow(*loader, c.url);
        ASSERT_TRUE(r.error);
        EXPECT_TRUE(r.image.isNull());
        EXPECT_FALSE(r.data);
        try {
            std::rethrow_exception(r.error);
        } catch (const MornexError& e) {
            EXPECT_EQ(e.domain(), c.domain);
            EXPECT_EQ(e.code(), c.code);
        }
        if (c.url) {
            EXPECT_FALSE(loader->cachedImage(*c.url));
        }
    }
    // A refused download must not leave its bytes behind, or a later loader could find them on
    // disk.
    EXPECT_EQ(filesOnDisk(), 0u);
}

TEST_F(ImageLoaderTest, DefaultBoundsAreTwentyMegabytesAndTwelveThousandPixels) {
    ImageLoaderConfiguration c;
    EXPECT_EQ(c.maximumDownloadBytes, std::size_t{20} << 20);
    EXPECT_EQ(c.maximumPixelDimension, 12000);
}

TEST_F(ImageLoaderTest, BlockingAdapterGivesImageAndBytesAndThrowsTheLoadError) {
    auto loader = std::shared_ptr<ImageLoader>(makeLoader());
    // The adapter blocks until the load has ended, so it is called from the test thread, as
    // loadNow is.
    auto loaded = loadImageData(loader, address("red.png"), kImageDecodeFirstFrameOnly);
    ASSERT_TRUE(loaded.image);
    EXPECT_EQ(loaded.image->size(), QSize(20, 10));
    ASSERT_TRUE(loaded.data);
    auto cached = loadImageData(loader, address("red.png"));
    EXPECT_EQ(*cached.data, *loaded.data);

    EXPECT_THROW(loadImageData(loader, address("missing.png")), MornexError);

    std::weak_ptr<ImageLoader> gone;
    {
        auto temporary = std::shared_ptr<ImageLoader>(makeLoader());
        // The block's end destroys the only owner, so the weak pointer has expired when it is used
        // below.
        gone = temporary;
    }
    // A loader that is gone gives an empty result and no exception, unlike the failed load above.
    auto nothing = loadImageData(gone, address("red.png"));
    EXPECT_FALSE(nothing.image);
    EXPECT_FALSE(nothing.data);
}

TEST_F(ImageLoaderTest, ACorruptDiskCacheFileIsReplacedByADownload) {
    auto loader = makeLoader();
    ASSERT_FALSE(loadNow(*loader, address("red.png")).error);
    for (auto& e : std::filesystem::directory_iterator(folder)) {
        // The temporary stream closes at the end of the statement, so the garbage is in the file
        // before the next loader reads it.
        std::ofstream(e.path(), std::ios::trunc) << "garbage";
    }
    // The first loader still has the picture in memory, which would hide the damaged file; a new
    // one has to go to the disk.
    loader.reset();
    loader = makeLoader();
    auto r = loadNow(*loader, address("red.png"));
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.cacheType, ImageCacheType::none);
    // One request for the original and one for its replacement: the unreadable file counts as a
    // miss and not as an error.
    EXPECT_EQ(hits.load(), 2);
}

TEST_F(ImageLoaderTest, AFeedIconIsTheLetterAvatarUntilItsFaviconHasArrived) {
    std::shared_ptr<ImageLoader> loader = makeLoader();
    // feedIconImage is given no loader, so the test's own is installed as the shared one.
    ImageLoader::setShared(loader);
    imageProxyBaseKey().setValue(address("red.png"));  // every proxied address answers the red picture
    FeedIconSource feed{"Daily News", "https://news.example/favicon.ico", std::nullopt, "#102030", std::nullopt};
    std::atomic<int> repaints{0};
    // Runs on the main thread and returns whatever picture is ready at that moment; the callback
    // reports when asking again is worthwhile.
    auto icon = [&] {
        return VIZidivuviv::runOnMainQueueWithoutDeadlocking(
            [&] { return feedIconImage(feed, {32, 32}, 32, "unused", [&] { ++repaints; }); });
    };
    // The size tells the two apart: the avatar is drawn at the requested 32 by 32, while the
    // service's picture is 20 by 10.
    EXPECT_EQ(icon().size(), QSize(32, 32));  // the avatar meanwhile
    ASSERT_TRUE(test::waitUntil([&] { return repaints.load() == 1; }));
    EXPECT_EQ(icon().size(), QSize(20, 10));  // the favicon
    // Asking for the icon a second time is answered from the cache and starts no new download.
    EXPECT_EQ(hits.load(), 1);
    // The setting and the shared loader belong to the whole process and would otherwise carry over
    // into later tests.
    imageProxyBaseKey().reset();
    ImageLoader::setShared(nullptr);
}

} // namespace
