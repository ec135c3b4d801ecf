#include "platform/system/LaunchHeap.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace mornex {

void writeEachPage(std::uintptr_t begin, std::uintptr_t end) {
    // An atomic add of zero: another thread may be using the memory already, and what it wrote
    // stays as it was.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    for (auto at = (begin + page - 1) & ~(page - 1); at + sizeof(unsigned long) <= end; at += page)
        std::atomic_ref<unsigned long>(*reinterpret_cast<unsigned long*>(at)).fetch_add(0, std::memory_order_relaxed);
}

WarmedHeap warmLaunchHeap(std::size_t bytes) {
    WarmedHeap warmed;
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;  // the sanitizer's allocator is not the C library's heap
#else
    static bool once = false;
    if (once || bytes == 0) return warmed;
    once = true;
    // Blocks below the C library's mmap threshold come from the heap, one after another. A block
    // kept after them holds their run as one free chunk once they are freed, where the next
    // allocations are carved from, instead of being trimmed off the top of the heap.
    constexpr std::size_t kBlock = 64 * 1024;
    std::vector<void*> blocks;
    blocks.reserve(bytes / kBlock + 1);
    for (std::size_t taken = 0; taken < bytes; taken += kBlock) blocks.push_back(std::malloc(kBlock));
    void* keeper = std::malloc(16);  // never freed
    const auto begin = reinterpret_cast<std::uintptr_t>(blocks.front());
    const auto end = reinterpret_cast<std::uintptr_t>(keeper);
    for (void* block : blocks) std::free(block);
    if (!keeper || !begin || end <= begin || end - begin > 2 * bytes) return warmed;  // not one run
    // Whole huge pages where the system offers them: one fault for 2 MB instead of 512.
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto hugeFrom = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const auto hugeTo = end & ~(kHugePage - 1);
    if (hugeTo > hugeFrom) ::madvise(reinterpret_cast<void*>(hugeFrom), hugeTo - hugeFrom, MADV_HUGEPAGE);
    std::promise<void> done;
    warmed.begin = begin;
    warmed.end = end;
    warmed.written = done.get_future();
    std::thread([begin, end, done = std::move(done)]() mutable {
        writeEachPage(begin, end);
        done.set_value();
    }).detach();
#endif
    return warmed;
}

} // namespace mornex
