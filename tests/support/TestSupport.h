#pragma once

#include <chrono>
#include <functional>
#include <string>

class QCheckBox;
class QColor;
class QPalette;

namespace mornex::test {

// How many times longer than written every deadline of the suite's waits is: the environment's
// MORNEX_TEST_TIMEOUT_SCALE (a positive number, 1 when unset), times the slowdown of a sanitized
// build. A slow or loaded machine sets it; a wait for a condition that holds ends as soon as it does.
double timeoutScale();
// `limit` scaled so.
std::chrono::milliseconds scaled(std::chrono::milliseconds limit);

// Waits until `done` answers true or `timeout` (scaled) passes, letting main-thread work run
// meanwhile; answers `done()`. Works on the main thread and on the test thread.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// Waits until background work has come to rest (`atRest` answers true), for as long as the work
// takes: there is no deadline. A wait past a scaled half minute says on the standard error
// what it waits for, and again every half minute, so a run stopped by its time limit shows it.
// Answers true. Works on the main thread and on the test thread.
bool waitForRest(const std::function<bool()>& atRest, const std::string& what);
// Every task of the task manager has ended its run.
bool waitForTasksToRest();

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
