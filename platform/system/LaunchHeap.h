#pragma once

#include <cstddef>

namespace mornex {

// Memory the process has never written is slow to take on some machines (virtual ones above
// all, where each new page costs the host a fault as well), and the launch's main thread takes
// several megabytes of heap while it builds the window. Called first thing in main: `bytes` of
// heap are set aside as one free run, on huge pages where the system has them, and written on
// another thread while the toolkit starts, so that the main thread finds them ready.
void warmLaunchHeap(std::size_t bytes);

} // namespace mornex
