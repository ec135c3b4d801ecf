#pragma once

// Symbol icons that take their colours from the application palette each time they are
// drawn, so they stay legible in light and dark palettes and follow a palette change.

#include <QByteArray>
#include <QIcon>

namespace mornex {

// `svg` draws in black ("#000" or "currentColor") on white ("#fff"); black becomes the
// palette's text colour of the icon's mode (disabled, selected) and white its background.
QIcon paletteIcon(const QByteArray& svg);

} // namespace mornex
