/*
 * Draws a symbol from SVG text in the colours the application palette has at that moment. Both
 * paint and pixmap go through scaledPixmap, which picks an ink and a paper colour for the mode,
 * puts them into a copy of the SVG, renders it and caches the result. The palette is read on every
 * call and its colours are part of the cache key, so a palette change needs no explicit
 * invalidation.
 */
#include "platform/system/PaletteIcon.h"

#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

namespace mornex {

namespace {

class PaletteIconEngine : public QIconEngine {
public:
    explicit PaletteIconEngine(QByteArray svg) : svg_(std::move(svg)) {}

    QIconEngine* clone() const override { return new PaletteIconEngine(svg_); }
    QString key() const override { return QStringLiteral("mornex.palette"); }
    bool isNull() override { return svg_.isEmpty(); }

    // Symbols are square on the shorter side: a request for 24 by 16 gives 16 by 16.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, ratio));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        const QPalette palette = QGuiApplication::palette();
        const QColor ink = mode == QIcon::Disabled   ? palette.color(QPalette::Disabled, QPalette::WindowText)
                           : mode == QIcon::Selected ? palette.color(QPalette::Active, QPalette::HighlightedText)
                                                     : palette.color(QPalette::Active, QPalette::WindowText);
        const QColor paper = mode == QIcon::Selected ? palette.color(QPalette::Active, QPalette::Highlight)
                                                     : palette.color(QPalette::Active, QPalette::Window);
        // Device pixels, not points: a side of 16 at scale 2 is rendered 32 pixels wide.
        const QSize pixels = actualSize(size, mode, QIcon::Off) * scale;
        // Toolbars ask on every paint: keep what was drawn per colours and size.
        const QString cacheKey = ink.name(QColor::HexArgb) + paper.name() + QString::number(pixels.width());
        if (auto found = cache_.constFind(cacheKey); found != cache_.constEnd()) return *found;
        // The stored SVG keeps its placeholder colours, ready for the next palette.
        QByteArray svg = svg_;
        svg.replace("currentColor", ink.name().toLatin1());
        svg.replace("#000", ink.name().toLatin1());
        svg.replace("#fff", paper.name().toLatin1());
        QPixmap pixmap(pixels);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            // The colour names put into the SVG carry no alpha, so the ink's transparency is
            // applied through the painter.
            painter.setOpacity(ink.alphaF());
            QSvgRenderer(svg).render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
        }
        // Set only after drawing, because a painter on a pixmap with a ratio would scale the pixel
        // coordinates used above.
        pixmap.setDevicePixelRatio(scale);
        // Bounds the cache at 17 pixmaps; the next new one empties it and starts over.
        if (cache_.size() > 16) cache_.clear();
        cache_.insert(cacheKey, pixmap);
        return pixmap;
    }

private:
    QByteArray svg_;
    QHash<QString, QPixmap> cache_;
};

} // namespace

QIcon paletteIcon(const QByteArray& svg) {
    if (svg.isEmpty()) return {};
    // The icon takes ownership of the engine.
    return QIcon(new PaletteIconEngine(svg));
}

} // namespace mornex
