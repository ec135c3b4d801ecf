#pragma once

#include <cstddef>
#include <cstdint>
#include <future>

namespace mornex {

// Memory the process has never written is slow to take on some machines (virtual ones above
// all, where each new page costs the host a fault as well), and the launch's main thread takes
// several megabytes of heap while it builds the window. Called first thing in main: `bytes` of
// heap are set aside as one free run, on huge pages where the system has them, and written on
// another thread while the toolkit starts, so that the main thread finds them ready.
struct WarmedHeap {
    std::uintptr_t begin = 0, end = 0;  // the run; empty when nothing was set aside
    std::future<void> written;          // ready once every page of the run was written
};
WarmedHeap warmLaunchHeap(std::size_t bytes);

// Writes every page of [begin, end) without changing what it holds, safe while other threads
// use the memory.
void writeEachPage(std::uintptr_t begin, std::uintptr_t end);

} // namespace mornex
