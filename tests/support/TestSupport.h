#pragma once

#include <chrono>
#include <functional>
#include <string>

class QCheckBox;
class QColor;
class QPalette;

namespace mornex::test {

// Waits until `done` answers true or `timeout` passes, letting main-thread work run
// meanwhile; answers `done()`. Works on the main thread and on the test thread.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// Runs everything already queued on the main thread (call from the test thread).
void drainMainQueue();

// Everything the log file holds now (the logger flushed first).
std::string logText();

// The temporary MORNEX_HOME of this test process.
std::string testHome();

// The contrast ratio of two opaque colours (1 to 21), as readability guidelines count it.
double contrastRatio(const QColor& a, const QColor& b);

// The dark palette the app's dark look uses (as scripts/screenshot shows it), and the light
// palette of the same style.
QPalette darkPalette();
QPalette lightPalette();

// How far the drawn box of `box` stands out from the background beside it in its window: the
// largest contrast ratio of a pixel of the box's edge against that background.
double checkBoxContrast(QCheckBox& box);

} // namespace mornex::test
