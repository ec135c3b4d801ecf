#pragma once

// Symbol images (the sidebar's, the search results' placeholder), bundled as SVG and drawn in
// a colour.

#include <QColor>
#include <QPixmap>

#include <string>

namespace mornex {

// `name` is a symbol name ("folder", "calendar", …); unknown names draw "square.dashed".
// Cached per name, colour, size and device pixel ratio.
QPixmap symbolPixmap(const std::string& name, const QColor& color, int size, qreal devicePixelRatio);

} // namespace mornex
