#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace mornex::test {

// Runs the Qt event loop until `done` answers true or `timeout` passes; answers `done()`.
// For waiting on main-thread callbacks without sleeping.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// The temporary MORNEX_HOME of this test process.
std::string testHome();

} // namespace mornex::test
