/*
 * Turns a picture address into a decoded image through whichever source is installed for the whole
 * process. The local source downloads or reads the file itself, while the loader source rewrites
 * the address by the reader preferences and passes it to the image loader. Both report failure as
 * a null QImage through the callback.
 */
#include "platform/MornexArticleReader/ImageSource.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

namespace MornexArticleReader {

namespace {
std::shared_ptr<ImageSource>& sharedSource() {
    static std::shared_ptr<ImageSource> source;
    return source;
}
} // namespace

// Null until setShared installs a source. The raw pointer does not keep that source alive across a
// later setShared.
ImageSource* ImageSource::shared() { return sharedSource().get(); }
void ImageSource::setShared(std::shared_ptr<ImageSource> source) { sharedSource() = std::move(source); }

LocalImageSource::LocalImageSource() : network_(std::make_unique<QNetworkAccessManager>()) {}
LocalImageSource::~LocalImageSource() = default;

void LocalImageSource::load(const std::string& url, std::function<void(QImage)> done) {
    ++loads_;
    QUrl address(QString::fromStdString(url));
    if (address.scheme() == "http" || address.scheme() == "https") {
        QNetworkReply* reply = network_->get(QNetworkRequest(address));
        // A body that does not decode leaves the image null, the same result as a network error.
        // The reply is still emitting its signal here, so it is released with deleteLater rather
        // than deleted.
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
            QImage image;
            if (reply->error() == QNetworkReply::NoError) image.loadFromData(reply->readAll());
            reply->deleteLater();
            done(image);
        });
        return;
    }
    QString path = address.isLocalFile() ? address.toLocalFile() : QString::fromStdString(url);
    // Delivered on a later turn, like a download.
    QTimer::singleShot(0, [path, done = std::move(done)] { done(QImage(path)); });
}

} // namespace MornexArticleReader

#include "platform/MornexArticleReader/TypeFactory.h"
#include "platform/system/ImageLoader.h"
#include "platform/system/ImageProxy.h"

namespace MornexArticleReader {

void LoaderImageSource::load(const std::string& url, std::function<void(QImage)> done) {
    const auto& prefs = TypeFactory::shared().fontPrefs();
    // While there are no preferences, the proxy is on and the bandwidth option is 1.
    bool proxy = !prefs || prefs->useImageProxy;
    auto bandwidth = static_cast<mornex::BandwidthOption>(prefs ? static_cast<int>(prefs->imageBandwidth) : 1);
    std::string address = mornex::imageProxyPath(url, false, 700, 0.9f, false, proxy, bandwidth, false);
    mornex::ImageLoader::shared()->load(address, 0, nullptr, [done = std::move(done)](const mornex::ImageLoadResult& r) {
        done(r.error ? QImage() : r.image);
    });
}

void LoaderImageSource::clearMemoryCache() { mornex::ImageLoader::shared()->clearMemoryCache(); }

} // namespace MornexArticleReader
