/*
 * Picks and paints feed pictures, falling back to a letter avatar while a favicon is missing.
 * feedIconImage builds the favicon's address and asks loadedFeedIcon, which answers from the
 * loader's memory or starts one load and parks the caller's callback in pendingFavicons. When the
 * load ends, the callbacks run so that views ask again and find the picture.
 */
#include "platform/system/FeedIcon.h"

#include "platform/VIZidivuviv/MainThread.h"
#include "platform/system/ImageLoader.h"
#include "platform/system/ImageProxy.h"
#include "platform/system/LetterAvatar.h"

#include <QPainter>
#include <QPainterPath>

#include <set>
#include <unordered_map>
#include <vector>

namespace mornex {

QImage defaultFavicon(const FeedIconSource& feed, QSize size, qreal devicePixelRatio) {
    return defaultFaviconImage(QString::fromStdString(feed.displayTitle),
                               defaultFaviconColor(feed.accentColor, feed.coverColor), size, devicePixelRatio);
}

namespace {
// Main thread only: favicon addresses being loaded (with the views waiting for them) and
// those that failed.
std::unordered_map<std::string, std::vector<std::function<void()>>> pendingFavicons;
std::set<std::string> failedFavicons;
} // namespace

QImage loadedFeedIcon(const std::string& address, std::function<void()> onLoaded) {
    // The two containers above have no lock; this check and the loader's main-thread completion
    // keep them on one thread.
    VIZidivuviv::assertMainThread();
    if (failedFavicons.count(address)) return {};
    auto loader = ImageLoader::shared();
    if (auto cached = loader->cachedImage(address)) return *cached;
    // Only the caller that creates the entry starts a load; later callers just add their callback.
    // Three views asking for one address give one load and three callbacks.
    auto [it, first] = pendingFavicons.try_emplace(address);
    if (onLoaded) it->second.push_back(std::move(onLoaded));
    if (first) {
        loader->load(address, 0, nullptr, [key = address](const ImageLoadResult& result) {
            if (result.error) failedFavicons.insert(key);
            // The list is moved out and its entry erased before any callback runs, because a
            // callback may call loadedFeedIcon again and change the map. After an error the
            // callbacks are dropped unrun, so those views keep the avatar.
            auto waiting = std::move(pendingFavicons[key]);
            pendingFavicons.erase(key);
            if (!result.error) {
                for (auto& fn : waiting) fn();
            }
        });
    }
    return {};
}

QImage feedIconImage(const FeedIconSource& feed, QSize size, double width, const std::string& proxyBase,
                     std::function<void()> onLoaded, qreal devicePixelRatio) {
    // The width is part of the address, so the same feed asked for at 32 and at 64 is loaded and
    // remembered separately.
    if (auto address = faviconProxyURL(feed.faviconURI, feed.url, width, proxyBase)) {
        QImage loaded = loadedFeedIcon(*address, std::move(onLoaded));
        if (!loaded.isNull()) return loaded;
    }
    return defaultFavicon(feed, size, devicePixelRatio);
}

void paintFeedIcon(QPainter& painter, const QRectF& rect, const QImage& icon) {
    if (icon.isNull()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A square favicon gets the letter avatar's rounded corners.
    QPainterPath corners;
    corners.addRoundedRect(rect, 3, 3);
    // Intersecting keeps the clip the caller had already set, so an icon half scrolled out of a
    // list stays inside it.
    painter.setClipPath(corners, Qt::IntersectClip);
    painter.drawImage(rect, icon);
    painter.restore();
}

void paintCoverImage(QPainter& painter, const QRectF& rect, const QImage& image, double radius) {
    if (image.isNull() || rect.isEmpty()) return;
    QSizeF source = image.size();
    // The larger ratio makes the picture cover the rectangle on both sides. A 400 x 400 image in a
    // 100 x 50 rectangle gives max(0.25, 0.125) = 0.25, so 400 x 200 source pixels are shown,
    // starting at (0, 100).
    double scale = std::max(rect.width() / source.width(), rect.height() / source.height());
    QSizeF shown(rect.width() / scale, rect.height() / scale);
    QRectF from((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2, shown.width(),
                shown.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(rect, radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(rect, image, from);
    painter.restore();
}

} // namespace mornex
