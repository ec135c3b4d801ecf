/*
 * Draws a named symbol from embedded SVG text into a tinted, transparent pixmap and keeps the
 * result for later calls. A request is first looked up in the cache; on a miss the SVG text is
 * copied, its colour filled in, and the image rendered at physical pixel size. The cache has no
 * lock and drops no entries, so calls belong on the GUI thread, where QPixmap is meant to be used.
 */
#include "platform/system/SymbolPixmap.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <map>

namespace mornex {

namespace {

// 16 x 16 outlines; "currentColor" takes the row's tint.
const std::map<std::string, const char*>& symbols() {
    // The "square.dashed" entry must stay: it is fetched with at(), which throws if the name is
    // missing.
    static const std::map<std::string, const char*> table{
        {"circle.inset.filled",
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><circle cx="8" cy="8" r="6.75" fill="none" stroke="currentColor" stroke-width="1.5"/><circle cx="8" cy="8" r="4" fill="currentColor"/></svg>)"},
        {"calendar",
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect x="1.75" y="2.75" width="12.5" height="11.5" rx="2" fill="none" stroke="currentColor" stroke-width="1.5"/><rect x="1.75" y="2.75" width="12.5" height="3.25" rx="1.5" fill="currentColor"/><rect x="4.5" y="8" width="2" height="2" fill="currentColor"/><rect x="7" y="8" width="2" height="2" fill="currentColor"/><rect x="9.5" y="8" width="2" height="2" fill="currentColor"/><rect x="4.5" y="10.75" width="2" height="2" fill="currentColor"/><rect x="7" y="10.75" width="2" height="2" fill="currentColor"/></svg>)"},
        {"bookmark.fill",
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M4 1.5h8a1 1 0 0 1 1 1v12.2l-5-3.4-5 3.4V2.5a1 1 0 0 1 1-1z" fill="currentColor"/></svg>)"},
        {"folder",
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M1.75 4.25a1.5 1.5 0 0 1 1.5-1.5h3l1.5 1.5h5a1.5 1.5 0 0 1 1.5 1.5v6.5a1.5 1.5 0 0 1-1.5 1.5h-9.5a1.5 1.5 0 0 1-1.5-1.5z" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linejoin="round"/><path d="M1.75 6.5h12.5" stroke="currentColor" stroke-width="1.5"/></svg>)"},
        {"folder.badge.gearshape",
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M8 13.75H3.25a1.5 1.5 0 0 1-1.5-1.5v-8a1.5 1.5 0 0 1 1.5-1.5h3l1.5 1.5h5a1.5 1.5 0 0 1 1.5 1.5v1.5" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linejoin="round"/><circle cx="12" cy="11.5" r="2.6" fill="none" stroke="currentColor" stroke-width="1.5"/><circle cx="12" cy="11.5" r="0.9" fill="currentColor"/></svg>)"},
        {"square.dashed",
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect x="2" y="2" width="12" height="12" rx="2.5" fill="none" stroke="currentColor" stroke-width="1.25" stroke-dasharray="2.5 2"/></svg>)"},
    };
    return table;
}

} // namespace

QPixmap symbolPixmap(const std::string& name, const QColor& color, int size, qreal devicePixelRatio) {
    static QHash<QString, QPixmap> cache;
    // Half-transparent red at size 16 and ratio 2 gives "folder|#80ff0000|16|2". An unknown name
    // is cached under its own text, so it too is drawn once.
    const QString key = QString::fromStdString(name) + '|' + color.name(QColor::HexArgb) + '|' + QString::number(size) +
                        '|' + QString::number(devicePixelRatio);
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;

    auto found = symbols().find(name);
    // QByteArray copies the literal, so the replacement below leaves the table untouched.
    QByteArray svg(found == symbols().end() ? symbols().at("square.dashed") : found->second);
    // Only red, green and blue go into the SVG; the alpha is applied through the painter's
    // opacity.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    // Size 16 at ratio 1.25 gives 20 by 20 physical pixels.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    // A new pixmap's contents are undefined until filled.
    pixmap.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is changed and copied into the cache.
        QPainter painter(&pixmap);
        painter.setOpacity(color.alphaF());
        renderer.render(&painter);
    }
    // Set after drawing, so the painter worked in physical pixels; 32 pixels at ratio 2 now count
    // as 16 logical ones. Cached copies carry the ratio too.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, pixmap);
    return pixmap;
}

} // namespace mornex
