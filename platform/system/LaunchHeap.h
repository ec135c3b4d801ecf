#pragma once

#include <cstddef>
#include <cstdint>
#include <future>

namespace mornex {

// Memory the process has never written is slow to take on some machines (virtual ones above
// all, where each new page costs the host a fault as well), and the launch's main thread takes
// several megabytes of heap while it builds the window. Called first thing in main: `bytes` of
// heap are taken in blocks, written on another thread while the toolkit starts, and freed
// there, so that the main thread's next allocations find pages that are ready. Only the
// blocks are written, never memory between them; where the C library's heap does not lay
// them out as one run (another allocator, a heap in separate mappings) nothing is set aside.
struct WarmedHeap {
    std::uintptr_t begin = 0, end = 0;  // the run; empty when nothing was set aside
    std::future<void> written;          // ready once every block was written and freed
};
WarmedHeap warmLaunchHeap(std::size_t bytes);

} // namespace mornex
