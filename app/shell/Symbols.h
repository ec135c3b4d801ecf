#pragma once

#include <QIcon>

#include <string>

namespace mornex {

// A bundled symbol ("bookmark.fill") drawn in the palette's text colour, so light and dark
// themes both work; a null icon when there is no such symbol.
QIcon symbolIcon(const std::string& name);
bool hasSymbol(const std::string& name);

} // namespace mornex
