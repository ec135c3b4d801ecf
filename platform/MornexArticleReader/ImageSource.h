#pragma once

// Where the article view gets its pictures: an address in, a decoded image out, on the
// main thread. The application installs its image loader; tests install LocalImageSource.

#include <QImage>

#include <functional>
#include <memory>
#include <string>

class QNetworkAccessManager;

namespace MornexArticleReader {

class ImageSource {
public:
    virtual ~ImageSource() = default;
    // `done` runs once on the main thread, with a null image when the load failed.
    virtual void load(const std::string& url, std::function<void(QImage)> done) = 0;
    // Forgets decoded images held in memory.
    virtual void clearMemoryCache() {}

    static ImageSource* shared();
    static void setShared(std::shared_ptr<ImageSource> source);
};

// Files (a path or a file: address) and plain HTTP, uncached; for tests and previews.
class LocalImageSource : public ImageSource {
public:
    LocalImageSource();
    ~LocalImageSource() override;
    void load(const std::string& url, std::function<void(QImage)> done) override;
    int loads() const { return loads_; }

private:
    std::unique_ptr<QNetworkAccessManager> network_;
    int loads_ = 0;
};

} // namespace MornexArticleReader

namespace MornexArticleReader {

// The application's image loader, through the image proxy as the reader preferences say
// (proxy on or off, the bandwidth's picture size), at the reading column's width.
class LoaderImageSource : public ImageSource {
public:
    void load(const std::string& url, std::function<void(QImage)> done) override;
    void clearMemoryCache() override;
};

} // namespace MornexArticleReader
