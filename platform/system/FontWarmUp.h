#pragma once

namespace mornex {

// Loads the font configuration on another processor while the toolkit starts: the window's
// first text measure would otherwise read it on the main thread. Call once, first thing.
void warmFontConfiguration();

// Builds the toolkit's font database on another processor. Call once the application object
// exists and is sure to stay until the process ends.
void warmFontDatabase();

} // namespace mornex
