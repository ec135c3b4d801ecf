#pragma once

// Pictures from the web (covers, favicons, article images, notification attachments).
//
//   auto op = ImageLoader::shared()->load(address, {}, nullptr, [](const ImageLoadResult& r) {
//       if (!r.error) row->setCover(r.image);   // main thread, exactly once
//   });
//
// Contract:
// - The completion runs on the main thread exactly once per load (never for a cancelled
//   one), also for a cache hit and for a bad address.
// - Downloading, decoding and disk access run on the loader's own worker threads; at most
//   `maxConcurrentDownloads` loads work at once, the others wait their turn.
// - Loads of the same address while one is under way share that one download (coalescing).
// - Caches: decoded images with their bytes in memory (least recently used go first once
//   over `memoryCacheBytes`), the bytes on disk under a hash of the address.
// - Outside input is bounded: a reply over `maximumDownloadBytes` or a picture wider or
//   higher than `maximumPixelDimension` is refused with a log line and never decoded; a
//   download that crawls or takes too long in all fails with a log line.
//
// For delegates that paint: `cachedImage` answers from memory at once, on any thread.

#include <QImage>

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace VIZidivuviv {
class WorkerPool;
}

namespace mornex {

// Load options, combined as bits.
using ImageLoaderOptions = unsigned;
// Decode only the first frame of an animation (every decode here takes the first frame;
// the full bytes still come back for a caller that animates).
inline constexpr ImageLoaderOptions kImageDecodeFirstFrameOnly = 1;

enum class ImageCacheType { none, memory, disk };

struct ImageLoadResult {
    QImage image;                                 // null on error
    std::shared_ptr<const std::string> data;      // the downloaded or cached bytes; null on error
    std::exception_ptr error;                     // a MornexError
    ImageCacheType cacheType = ImageCacheType::none;
    bool finished = true;                         // always true: no partial deliveries
    std::string url;
};

// Error domain of the loader's own errors (transport failures keep the HTTP layer's
// "URLError" domain; a reply over the size limit is its code -63).
inline constexpr const char* kImageLoaderErrorDomain = "ImageLoader";
enum ImageLoaderErrorCode : long long {
    kImageErrorBadAddress = 400,
    kImageErrorTooLarge = 413,     // more pixels than allowed
    kImageErrorUndecodable = 415,  // not a picture, or a corrupt one
};

// Returned by load; cancel() keeps the completion from being called (the shared download
// goes on for other waiters and the caches).
class ImageLoadOperation {
public:
    void cancel();
    bool isCancelled() const;

private:
    friend class ImageLoader;
    struct State;
    std::shared_ptr<State> state_;
};

struct ImageLoaderConfiguration {
    std::filesystem::path diskCacheFolder;  // empty: the "images" folder of the cache folder
    std::size_t memoryCacheBytes = std::size_t{96} << 20;
    int maxConcurrentDownloads = 6;
    std::size_t maximumDownloadBytes = std::size_t{20} << 20;
    int maximumPixelDimension = 12000;
    double timeoutSeconds = 30;
    // However a server paces a picture, its download ends: slower than `minimumBytesPerSecond`
    // over `timeoutSeconds`, or longer than `totalTimeoutSeconds` in all, it fails like any
    // other failed address.
    double totalTimeoutSeconds = 60;
    long minimumBytesPerSecond = 256;
};

class ImageLoader {
public:
    // (received bytes, expected bytes, address): called once, on the main thread, when the
    // bytes of a download are in.
    using Progress = std::function<void(long long received, long long expected, const std::string& url)>;
    using Completion = std::function<void(const ImageLoadResult&)>;

    using Configuration = ImageLoaderConfiguration;

    explicit ImageLoader(Configuration configuration = {});
    // Waits for the loads under way; their completions are then dropped.
    ~ImageLoader();
    ImageLoader(const ImageLoader&) = delete;
    ImageLoader& operator=(const ImageLoader&) = delete;

    // The application's loader; tests may replace it (null restores a fresh default).
    static std::shared_ptr<ImageLoader> shared();
    static void setShared(std::shared_ptr<ImageLoader> loader);

    // An absent address or one that is not http(s) completes with kImageErrorBadAddress.
    ImageLoadOperation load(const std::optional<std::string>& url, ImageLoaderOptions options, Progress progress,
                            Completion completion);

    std::optional<QImage> cachedImage(const std::string& url) const;
    void clearMemoryCache();
    void clearDiskCache();
    const std::filesystem::path& diskCacheFolder() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<VIZidivuviv::WorkerPool> pool_;
};

// The loaded picture and its bytes; both absent when `loader` is gone (not an error).
struct LoadedImageData {
    std::optional<QImage> image;
    std::shared_ptr<const std::string> data;
};

// Blocking form for workers and background tasks: waits for the load and throws its error.
// Never call it on the main thread (the completion is delivered there).
LoadedImageData loadImageData(const std::weak_ptr<ImageLoader>& loader, const std::optional<std::string>& url,
                              ImageLoaderOptions options = 0, ImageLoader::Progress progress = nullptr);

} // namespace mornex
