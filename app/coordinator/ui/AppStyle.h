#pragma once

// The style every window of the application draws with: the desktop's (or the one given),
// with check boxes edged in a colour well apart from any background, so an unchecked box
// stays visible on either palette (a style may fill it with nearly the window's own colour).
// Main thread, once the QApplication exists; `main` installs it before any window opens.

#include <QString>

namespace mornex {

// Over `baseStyle` (a style name, e.g. "Fusion"), or over the style in use when empty.
void installAppStyle(const QString& baseStyle = {});

} // namespace mornex
