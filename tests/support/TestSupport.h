#pragma once

#include <chrono>
#include <functional>
#include <string>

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

} // namespace mornex::test
