#pragma once

// The letter avatar that stands for a feed without a favicon (or while it loads): the
// initials of its title on a rounded square in the feed's colour.

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>
#include <string>

namespace mornex {

// "#RGB", "#RRGGBB" or "#AARRGGBB", with or without "#", any case. Always a colour: text
// that does not read as one gives black.
QColor colorFromHex(const std::string& text);

// The avatar's colour from the feed's extra metadata: the accent colour when present (even
// when it is no valid hex code), else the cover colour, else none.
std::optional<QColor> defaultFaviconColor(const std::optional<std::string>& accentColor,
                                          const std::optional<std::string>& coverColor);

// A variant of `color` that stays visible on `background`: kept when their luminances
// differ by `threshold` or more, else moved towards black (light background) or white
// (dark background) until they do. A translucent background is first laid over `base`.
QColor visibleColorAgainst(const QColor& color, const QColor& background, bool darkMode, const QColor& base,
                           double threshold);

// The title split at every blank (empty words kept); one word gives its upper-cased first
// character, more give the upper-cased first characters of the first two, a blank for an
// empty word. "Daily News Feed" -> "DN", "news" -> "N", " news" -> " N".
QString avatarInitials(const QString& title);

// Geometry for an avatar of `size` points: s is the larger side.
struct LetterAvatarMetrics {
    int fontPixelSize;    // floor(0.35 s), but at least half the side up to 11, so small avatars stay legible
    double cornerRadius;  // 0.125 s
};
LetterAvatarMetrics letterAvatarMetrics(QSize size);

// The colours of an avatar filled with `fill` (the system grey when none).
struct LetterAvatarColors {
    QColor fill;
    QColor text;
};
LetterAvatarColors letterAvatarColors(const std::optional<QColor>& fill);

// An avatar of `size` points drawn at `devicePixelRatio` (draw it at the size it is shown, so
// its letters stay sharp and legible); null for an empty title or an empty size.
QImage defaultFaviconImage(const QString& title, const std::optional<QColor>& color, QSize size,
                           qreal devicePixelRatio = 1.0);

} // namespace mornex
