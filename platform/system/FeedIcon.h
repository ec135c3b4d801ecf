#pragma once

// Painting helpers for feed icons and cover pictures in the sidebar, the article list and
// the search results. Main thread (they paint).

#include <QImage>
#include <QRectF>
#include <QSize>

#include <functional>
#include <optional>
#include <string>

class QPainter;

namespace mornex {

// What a view knows of a feed (from a stored feed or a feed value).
struct FeedIconSource {
    std::string displayTitle;
    std::optional<std::string> faviconURI;
    std::optional<std::string> url;          // the feed's address
    std::optional<std::string> accentColor;  // of the feed's extra metadata
    std::optional<std::string> coverColor;

    bool operator==(const FeedIconSource&) const = default;
};

// The icon source of a stored feed (accessors) or a feed value (fields): its display title,
// favicon, address and the colours of its extra metadata.
template <class Feed>
FeedIconSource feedIconSource(const Feed& feed) {
    FeedIconSource source;
    source.displayTitle = feed.displayTitle();
    if constexpr (requires { feed.faviconURI(); }) {
        source.faviconURI = feed.faviconURI();
        source.url = feed.url();
        if (auto extra = feed.extra()) {
            source.accentColor = extra->accentColor;
            source.coverColor = extra->coverColor;
        }
    } else {
        source.faviconURI = feed.faviconURI;
        source.url = feed.url;
        if (feed.extra) {
            source.accentColor = feed.extra->accentColor;
            source.coverColor = feed.extra->coverColor;
        }
    }
    return source;
}

// The letter avatar of the feed at `size` points (null for an empty title).
QImage defaultFavicon(const FeedIconSource& feed, QSize size, qreal devicePixelRatio = 1.0);

// The picture for a feed: its favicon for `width` points (the list asks at 32, the sidebar
// at 64) once the image loader holds it in memory, else its letter avatar at `size` points
// (the size it is shown at, so its letters are legible) and `devicePixelRatio`. When the
// favicon is not in memory, the loader is asked for it once per address and `onLoaded` runs
// on the main thread when it has arrived, so the view repaints; an address that failed is
// not asked for again in this process. `proxyBase` is the data model's favicon base.
// `onLoaded` may run after the view is gone: guard it (a QPointer to the view).
QImage feedIconImage(const FeedIconSource& feed, QSize size, double width, const std::string& proxyBase,
                     std::function<void()> onLoaded = {}, qreal devicePixelRatio = 1.0);

// The picture at `address` once the image loader holds it in memory, else null. When it is not
// in memory the loader is asked for it once per address, and `onLoaded` runs on the main
// thread when it has arrived; an address that failed is not asked for again in this process.
// `onLoaded` may run after the view is gone: guard it.
QImage loadedFeedIcon(const std::string& address, std::function<void()> onLoaded = {});

// Draws a feed's picture (`icon`, from feedIconImage) as every list shows it: scaled smoothly
// into `rect`, inside rounded corners; nothing for a null image.
void paintFeedIcon(QPainter& painter, const QRectF& rect, const QImage& icon);

// Draws `image` filling `rect` (centred and cropped to keep its aspect ratio), clipped to
// corners of `radius`; nothing for a null image.
void paintCoverImage(QPainter& painter, const QRectF& rect, const QImage& image, double radius);

} // namespace mornex
