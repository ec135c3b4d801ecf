/*
 * Answers picture requests from memory, then disk, then the network. load posts bad addresses and
 * memory hits straight to the main thread; otherwise the first request for an address queues one
 * fetch on the pool, and requests made meanwhile join its waiter list in inFlight. The worker
 * decodes, fills the caches, takes the list and posts deliver. Tasks hold the shared State rather
 * than the loader, whose destructor sets closing so that late results are dropped. The memory
 * cache and inFlight have separate mutexes.
 */
#include "platform/system/ImageLoader.h"

#include "platform/RARezeroridu/Digest.h"
#include "platform/RARezeroridu/HVURLSession.h"
#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <atomic>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace mornex {
namespace fs = std::filesystem;

namespace {

const VIZidivuviv::HVLogger& logger() {
    static const VIZidivuviv::HVLogger log("Mornex", "ImageLoader");
    return log;
}

std::exception_ptr loaderError(long long code, const std::string& message) {
    return std::make_exception_ptr(MornexError(kImageLoaderErrorDomain, code, message));
}

// Least-recently-used pictures with their bytes, bounded by their size in memory.
class MemoryCache {
public:
    struct Entry {
        QImage image;
        std::shared_ptr<const std::string> data;
    };

    explicit MemoryCache(std::size_t limit) : limit_(limit) {}

    std::optional<Entry> find(const std::string& url) {
        std::lock_guard lock(mutex_);
        auto it = index_.find(url);
        if (it == index_.end()) return std::nullopt;
        // A hit counts as a use: splice moves the node to the front without copying it, and the
        // iterator stored in index_ stays valid.
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }

    void insert(const std::string& url, Entry entry) {
        std::lock_guard lock(mutex_);
        if (auto it = index_.find(url); it != index_.end()) {
            used_ -= cost(it->second->second);
            order_.erase(it->second);
            index_.erase(it);
        }
        std::size_t c = cost(entry);
        // An entry larger than the whole limit is not kept, since the loop below would evict every
        // other picture and then this one. An older entry for the same address is already gone at
        // this point.
        if (c > limit_) return;
        order_.emplace_front(url, std::move(entry));
        index_[url] = order_.begin();
        used_ += c;
        // Evicts from the back, the least recently used end. With a limit of 100 and entries of 50
        // and 30, adding 40 makes 120, so the 30 at the back goes and 90 remain.
        while (used_ > limit_ && !order_.empty()) {
            used_ -= cost(order_.back().second);
            // The index entry goes first, because the key is read from the node that pop_back
            // destroys.
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

    void clear() {
        std::lock_guard lock(mutex_);
        order_.clear();
        index_.clear();
        used_ = 0;
    }

private:
    // Counts decoded pixels plus the encoded bytes: a 1000 x 1000 picture at 4 bytes a pixel costs
    // 4,000,000 plus its file size. An entry must cost the same when removed as when added, or
    // used_ drifts.
    static std::size_t cost(const Entry& e) {
        return static_cast<std::size_t>(e.image.sizeInBytes()) + (e.data ? e.data->size() : 0);
    }

    std::mutex mutex_;
    std::size_t limit_;
    std::size_t used_ = 0;
    std::list<std::pair<std::string, Entry>> order_;
    std::unordered_map<std::string, std::list<std::pair<std::string, Entry>>::iterator> index_;
};

// No value means the file could not be opened. An empty file gives an empty string, which fails to
// decode and is then removed by fetch.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// Shared by the caller's handle and the waiter, and atomic because cancel may be called on a
// different thread from the one that delivers.
struct ImageLoadOperation::State {
    std::atomic<bool> cancelled{false};
};

// Only sets the flag: the waiter stays in its list and deliver skips it. A default-made operation
// has no state, and cancelling it does nothing.
void ImageLoadOperation::cancel() {
    if (state_) state_->cancelled = true;
}

bool ImageLoadOperation::isCancelled() const { return state_ && state_->cancelled; }

struct ImageLoader::State {
    struct Waiter {
        std::shared_ptr<ImageLoadOperation::State> operation;
        Progress progress;
        Completion completion;
    };

    // memory reads its limit from the member, not from the moved-from parameter, so configuration
    // must stay declared before memory.
    explicit State(Configuration c) : configuration(std::move(c)), memory(configuration.memoryCacheBytes) {}

    Configuration configuration;
    MemoryCache memory;
    std::shared_ptr<RARezeroridu::HVURLSession> session;
    std::mutex mutex;
    std::unordered_map<std::string, std::vector<Waiter>> inFlight;
    std::atomic<bool> closing{false};

    // Files carry no age: one is used until clearDiskCache runs or it no longer decodes.
    fs::path cacheFile(const std::string& url) const {
        return configuration.diskCacheFolder / RARezeroridu::sha256(url);
    }

    // The picture in `bytes`, checked against the pixel bound before anything is decoded.
    QImage decode(const std::string& url, const std::string& bytes, std::exception_ptr& error) const {
        // fromRawData does not copy, so `bytes` must outlive the buffer and the reader; both end
        // with this call.
        QByteArray raw = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
        QBuffer buffer(&raw);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // Applies the orientation stored in the picture. That may swap width and height, which
        // does not matter to the check below, as both sides have the same limit.
        reader.setAutoTransform(true);
        QSize size = reader.size();
        int limit = configuration.maximumPixelDimension;
        // With the default limit of 12000, a picture of 12000 x 9000 passes and one of 12001 x 10
        // is refused.
        if (size.isValid() && (size.width() > limit || size.height() > limit)) {
            logger().warning("refused image of " + std::to_string(size.width()) + " x " + std::to_string(size.height()) +
                             " pixels: " + url);
            error = loaderError(kImageErrorTooLarge, "The image is too large.");
            return {};
        }
        QImage image = reader.read();
        if (image.isNull()) {
            error = loaderError(kImageErrorUndecodable, "The image could not be decoded.");
        }
        return image;
    }

    // Runs on a worker and reports failure through result.error. `downloaded` becomes true as soon
    // as the network is tried, even if that fails, so deliver also checks for data before it
    // reports progress.
    ImageLoadResult fetch(const std::string& url, bool& downloaded) const {
        ImageLoadResult result;
        result.url = url;
        fs::path file = cacheFile(url);
        if (auto cached = readFile(file)) {
            std::exception_ptr error;
            QImage image = decode(url, *cached, error);
            if (!error) {
                result.image = std::move(image);
                result.data = std::make_shared<const std::string>(std::move(*cached));
                result.cacheType = ImageCacheType::disk;
                return result;
            }
            // A disk copy that fails to decode, or exceeds the pixel limit, is deleted and the
            // address is downloaded as if it had never been cached.
            std::error_code ec;
            fs::remove(file, ec);
        }
        downloaded = true;
        try {
            RARezeroridu::URLRequest request;
            request.url = url;
            auto reply = session->send(std::move(request));
            long status = reply.response.statusCode;
            // The HTTP status becomes the error's code, so a 404 reply fails with code 404 in the
            // loader's domain.
            if (status < 200 || status > 299) {
                result.error = loaderError(status, "The image could not be loaded (HTTP " + std::to_string(status) + ").");
                return result;
            }
            std::exception_ptr error;
            QImage image = decode(url, reply.data, error);
            if (error) {
                result.error = error;
                return result;
            }
            // Written only after the bytes have decoded, so an error page sent with status 200
            // does not end up in the cache.
            try {
                writePrivateFile(file, reply.data);
            } catch (const MornexError&) {
                // The picture is still good; it is only not kept on disk.
            }
            result.image = std::move(image);
            result.data = std::make_shared<const std::string>(std::move(reply.data));
        } catch (const MornexError& e) {
            if (e.domain() == "URLError" && e.code() == -63) {
                logger().warning("refused image over " + std::to_string(configuration.maximumDownloadBytes) +
                                 " bytes: " + url);
            } else if (e.domain() == "URLError" && e.code() == -28) {  // curl's time-out
                logger().warning("gave up on a slow image download: " + url);
            }
            result.error = std::current_exception();
        } catch (...) {
            // Any other exception is also turned into a result; if it left this function, the
            // waiters would stay in inFlight and never be answered.
            result.error = std::current_exception();
        }
        return result;
    }

    static void deliver(std::vector<Waiter> waiters, const ImageLoadResult& result, bool downloaded) {
        for (auto& w : waiters) {
            if (w.operation->cancelled) continue;
            if (downloaded && w.progress && result.data) {
                auto size = static_cast<long long>(result.data->size());
                w.progress(size, size, result.url);
            }
            // Checked again because the progress callback just above may itself have cancelled the
            // operation.
            if (!w.operation->cancelled) w.completion(result);
        }
    }
};

ImageLoader::ImageLoader(Configuration configuration) {
    if (configuration.diskCacheFolder.empty()) configuration.diskCacheFolder = cacheSubdirectory("images");
    else createPrivateDirectory(configuration.diskCacheFolder);
    // This number sizes both the worker pool and the connections per host, so it must be at least
    // 1.
    if (configuration.maxConcurrentDownloads < 1) configuration.maxConcurrentDownloads = 1;
    RARezeroridu::URLSessionConfiguration sc;
    sc.maximumReplyBytes = configuration.maximumDownloadBytes;
    sc.timeoutIntervalForRequest = configuration.timeoutSeconds;
    sc.timeoutIntervalForResource = configuration.totalTimeoutSeconds;
    sc.minimumBytesPerSecond = configuration.minimumBytesPerSecond;
    sc.httpMaximumConnectionsPerHost = configuration.maxConcurrentDownloads;
    sc.throwsOnNotFound = false;
    // The configuration is moved away here; anything needed from it afterwards is read from
    // state_.
    state_ = std::make_shared<State>(std::move(configuration));
    state_->session = std::make_shared<RARezeroridu::HVURLSession>(sc);
    pool_ = std::make_unique<VIZidivuviv::WorkerPool>(static_cast<unsigned>(state_->configuration.maxConcurrentDownloads));
}

ImageLoader::~ImageLoader() {
    // Set before the pool goes, so that a load finishing during the shutdown already sees it and
    // posts nothing.
    state_->closing = true;
    pool_.reset();
}

namespace {
std::mutex loaderMutex;
std::shared_ptr<ImageLoader> sharedLoader;
} // namespace

std::shared_ptr<ImageLoader> ImageLoader::shared() {
    std::lock_guard lock(loaderMutex);
    if (!sharedLoader) sharedLoader = std::make_shared<ImageLoader>();
    return sharedLoader;
}

// Whoever still holds the previous loader keeps it alive and working; only later calls of shared()
// see the new one.
void ImageLoader::setShared(std::shared_ptr<ImageLoader> loader) {
    std::lock_guard lock(loaderMutex);
    sharedLoader = std::move(loader);
}

ImageLoadOperation ImageLoader::load(const std::optional<std::string>& url, ImageLoaderOptions, Progress progress,
                                     Completion completion) {
    ImageLoadOperation operation;
    operation.state_ = std::make_shared<ImageLoadOperation::State>();
    State::Waiter waiter{operation.state_, std::move(progress), std::move(completion)};

    if (!url || !RARezeroridu::isWebAddress(*url, false)) {
        ImageLoadResult result;
        result.url = url.value_or("");
        result.error = loaderError(kImageErrorBadAddress, "The image address is not valid.");
        // Errors and memory hits are posted too, so the completion runs on the main thread
        // whichever thread called load.
        VIZidivuviv::postToMain([w = std::move(waiter), result]() mutable { State::deliver({std::move(w)}, result, false); });
        return operation;
    }
    if (auto hit = state_->memory.find(*url)) {
        ImageLoadResult result;
        result.url = *url;
        result.image = hit->image;
        result.data = hit->data;
        result.cacheType = ImageCacheType::memory;
        VIZidivuviv::postToMain([w = std::move(waiter), result]() mutable { State::deliver({std::move(w)}, result, false); });
        return operation;
    }
    {
        // Looking up the address and joining its list happen under one lock, so a waiter cannot be
        // added to a list the worker has already taken.
        std::lock_guard lock(state_->mutex);
        auto [it, first] = state_->inFlight.try_emplace(*url);
        it->second.push_back(std::move(waiter));
        if (!first) return operation;
    }
    pool_->post([state = state_, address = *url] {
        bool downloaded = false;
        ImageLoadResult result = state->fetch(address, downloaded);
        // Goes into memory before the inFlight entry is removed. In the other order, a request
        // arriving in between would find neither and fetch the address again.
        if (!result.error) state->memory.insert(address, {result.image, result.data});
        std::vector<State::Waiter> waiters;
        {
            std::lock_guard lock(state->mutex);
            auto it = state->inFlight.find(address);
            if (it != state->inFlight.end()) {
                waiters = std::move(it->second);
                state->inFlight.erase(it);
            }
        }
        if (state->closing) return;
        VIZidivuviv::postToMain([state, waiters = std::move(waiters), result, downloaded]() mutable {
            // Checked a second time because the loader may be destroyed between the posting and
            // the moment the main thread gets here.
            if (!state->closing) State::deliver(std::move(waiters), result, downloaded);
        });
    });
    return operation;
}

// Goes through find, so painting a picture also keeps it recent. The returned QImage shares its
// pixels with the cached one.
std::optional<QImage> ImageLoader::cachedImage(const std::string& url) const {
    if (auto hit = state_->memory.find(url)) return hit->image;
    return std::nullopt;
}

void ImageLoader::clearMemoryCache() { state_->memory.clear(); }

void ImageLoader::clearDiskCache() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(state_->configuration.diskCacheFolder, ec)) {
        // A file that cannot be removed is passed over. Pictures in memory stay and are still
        // served.
        fs::remove(entry.path(), ec);
    }
}

const fs::path& ImageLoader::diskCacheFolder() const { return state_->configuration.diskCacheFolder; }

LoadedImageData loadImageData(const std::weak_ptr<ImageLoader>& loader, const std::optional<std::string>& url,
                              ImageLoaderOptions options, ImageLoader::Progress progress) {
    VIZidivuviv::assertNotMainWaiting("loadImageData");
    auto strong = loader.lock();
    if (!strong) return {};
    // Held by a shared pointer because std::function needs a copyable callable and a promise can
    // only be moved.
    auto promise = std::make_shared<std::promise<ImageLoadResult>>();
    auto future = promise->get_future();
    strong->load(url, options, std::move(progress), [promise](const ImageLoadResult& r) { promise->set_value(r); });
    strong.reset();
    ImageLoadResult result = future.get();
    if (result.error) std::rethrow_exception(result.error);
    return {result.image, result.data};
}

} // namespace mornex
