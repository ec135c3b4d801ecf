/*
 * Draws a placeholder icon from a title: one or two initials on a rounded, coloured tile.
 * defaultFaviconImage gets the initials, the measurements and the colours from the helpers before
 * it and paints them on a transparent image. The text colour starts as the fill mixed halfway with
 * white and moves towards black or white until its luminance differs enough from the fill's.
 * colorFromHex and defaultFaviconColor turn hex text into a colour that can serve as the fill.
 */
#include "platform/system/LetterAvatar.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace mornex {

QColor colorFromHex(const std::string& text) {
    QString hex = QString::fromStdString(text).trimmed();
    if (hex.startsWith('#')) hex.remove(0, 1);
    bool ok = false;
    uint value = hex.toUInt(&ok, 16);
    if (!ok) return QColor(Qt::black);
    switch (hex.size()) {
    case 3:
        // Multiplying by 17 doubles a hex digit: "f80" gives 255, 136, 0, the same as "ff8800".
        return QColor((value >> 8 & 0xF) * 17, (value >> 4 & 0xF) * 17, (value & 0xF) * 17);
    case 6:
        return QColor(value >> 16 & 0xFF, value >> 8 & 0xFF, value & 0xFF);
    case 8:
        // Alpha comes first in the eight-digit form: "80FF0000" is red with alpha 128.
        return QColor(value >> 16 & 0xFF, value >> 8 & 0xFF, value & 0xFF, value >> 24 & 0xFF);
    default:
        return QColor(Qt::black);
    }
}

std::optional<QColor> defaultFaviconColor(const std::optional<std::string>& accentColor,
                                          const std::optional<std::string>& coverColor) {
    // An accent colour that is present but unreadable gives black; the cover colour is used only
    // when there is no accent at all.
    if (accentColor) return colorFromHex(*accentColor);
    if (coverColor) return colorFromHex(*coverColor);
    return std::nullopt;
}

namespace {

double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

QColor mix(const QColor& from, const QColor& to, double t) {
    // `t` runs from 0 (`from`) to 1 (`to`); the alpha is that of `from` throughout.
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t), from.alphaF());
}

} // namespace

QColor visibleColorAgainst(const QColor& color, const QColor& background, bool darkMode, const QColor& base,
                           double threshold) {
    QColor under = base.isValid() ? base : (darkMode ? QColor(30, 30, 30) : QColor(Qt::white));
    // luminance ignores alpha, so a translucent background is first blended with the colour under
    // it.
    QColor bg = background.alphaF() < 1 ? mix(under, QColor(background.red(), background.green(), background.blue()),
                                              background.alphaF())
                                        : background;
    double lb = luminance(bg);
    QColor target = lb > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
    QColor result = color;
    // Each step mixes from the original colour, so step 5 is a quarter of the way and step 20 has
    // the target's channels. Black or white is then at least 0.5 away from `lb`, so a threshold up
    // to 0.5 is met; a colour already far enough comes back unchanged.
    for (int step = 1; step <= 20 && std::abs(luminance(result) - lb) < threshold; ++step) {
        result = mix(color, target, step / 20.0);
    }
    return result;
}

QString avatarInitials(const QString& title) {
    if (title.isEmpty()) return {};
    QLocale locale;
    auto firstUpper = [&](const QString& word) -> QString {
        if (word.isEmpty()) return QStringLiteral(" ");
        // A character outside the 16-bit range takes two units, and cutting after one would leave
        // half a surrogate pair.
        int length = word.at(0).isHighSurrogate() && word.size() > 1 ? 2 : 1;
        return locale.toUpper(word.left(length));
    };
    // Empty parts are kept, so " News" gives a blank and "N". Words after the second are ignored.
    QStringList words = title.split(' ', Qt::KeepEmptyParts);
    if (words.size() == 1) return firstUpper(words.front());
    return firstUpper(words.at(0)) + firstUpper(words.at(1));
}

LetterAvatarMetrics letterAvatarMetrics(QSize size) {
    int s = std::max(size.width(), size.height());
    // Keeps small avatars readable: side 16 gives 5 from the 35% rule but 8 from this one, so 8;
    // side 48 gives 16 against the cap of 11, so 16.
    const int legible = std::min((s + 1) / 2, 11);
    return {std::max(static_cast<int>(std::floor(0.35 * s)), legible), 0.125 * s};
}

LetterAvatarColors letterAvatarColors(const std::optional<QColor>& fill) {
    QColor background = fill.value_or(QColor(142, 142, 147));
    QColor half = mix(background, QColor(Qt::white), 0.5);
    // The palette needs an application object; white is used without one. The colour matters only
    // when the fill is translucent.
    QColor window = qGuiApp ? QGuiApplication::palette().color(QPalette::Window) : QColor(Qt::white);
    return {background, visibleColorAgainst(half, background, false, window, 0.45)};
}

QImage defaultFaviconImage(const QString& title, const std::optional<QColor>& color, QSize size,
                           qreal devicePixelRatio) {
    if (title.isEmpty() || size.isEmpty()) return {};
    QString initials = avatarInitials(title);
    auto metrics = letterAvatarMetrics(size);
    auto colors = letterAvatarColors(color);

    QFont font;
    font.setPixelSize(std::max(1, metrics.fontPixelSize));
    font.setWeight(QFont::DemiBold);
    QFontMetricsF fm(font);
    double tw = fm.horizontalAdvance(initials);
    double th = fm.height();

    // Allocated in device pixels, while the painting below uses logical sizes: 16 by 16 at ratio 2
    // is 32 by 32 pixels.
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage holds uninitialised pixels, and the corners outside the rounded tile are never
    // painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, size.width(), size.height()), metrics.cornerRadius, metrics.cornerRadius);
    painter.fillPath(path, colors.fill);
    painter.setFont(font);
    painter.setPen(colors.text);
    // Initials wider than the tile give a negative offset and so stick out equally on both sides.
    painter.drawText(QRectF((size.width() - tw) * 0.5, (size.height() - th) * 0.5, tw, th), Qt::AlignCenter, initials);
    return image;
}

} // namespace mornex
