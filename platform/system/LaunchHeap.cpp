#include "platform/system/LaunchHeap.h"

#include <cstdlib>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace mornex {

namespace {

constexpr std::size_t kBlock = 64 * 1024;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// Whole huge pages where the system offers them (one fault for 2 MB instead of 512), asked
// for only inside stretches the blocks cover end to end: every page there holds block bytes.
// Unused under the address sanitizer, whose allocator is not the C library's heap.
[[maybe_unused]] void adviseHugePages(const std::vector<void*>& blocks) {
    auto advise = [](std::uintptr_t from, std::uintptr_t to) {
        const auto hugeFrom = (from + kHugePage - 1) & ~(kHugePage - 1);
        const auto hugeTo = to & ~(kHugePage - 1);
        if (hugeTo > hugeFrom) ::madvise(reinterpret_cast<void*>(hugeFrom), hugeTo - hugeFrom, MADV_HUGEPAGE);
    };
    // Between two blocks laid end to end lies only the allocator's header of the second.
    constexpr std::uintptr_t kHeaderRoom = 64;
    auto from = reinterpret_cast<std::uintptr_t>(blocks.front());
    auto to = from + kBlock;
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        const auto at = reinterpret_cast<std::uintptr_t>(blocks[i]);
        if (at >= to && at - to <= kHeaderRoom) {
            to = at + kBlock;
            continue;
        }
        advise(from, to);
        from = at;
        to = at + kBlock;
    }
    advise(from, to);
}

} // namespace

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
    std::vector<void*> blocks;
    blocks.reserve(bytes / kBlock + 1);
    for (std::size_t taken = 0; taken < bytes; taken += kBlock)
        if (void* block = std::malloc(kBlock)) blocks.push_back(block);
    void* keeper = std::malloc(16);  // never freed
    bool oneRun = keeper && !blocks.empty();
    std::uintptr_t begin = 0, end = 0;
    if (oneRun) {
        begin = reinterpret_cast<std::uintptr_t>(blocks.front());
        end = reinterpret_cast<std::uintptr_t>(keeper);
        for (void* block : blocks) {
            const auto at = reinterpret_cast<std::uintptr_t>(block);
            oneRun = oneRun && at >= begin && at + kBlock <= end;
        }
        oneRun = oneRun && end - begin <= bytes + bytes / 8;
    }
    if (!oneRun) {
        for (void* block : blocks) std::free(block);
        return warmed;
    }
    adviseHugePages(blocks);
    std::promise<void> done;
    warmed.begin = begin;
    warmed.end = end;
    warmed.written = done.get_future();
    // The blocks are the thread's alone until it frees them: no other thread can be using them.
    std::thread([blocks = std::move(blocks), done = std::move(done)]() mutable {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        for (void* block : blocks) {
            auto* bytes = static_cast<volatile unsigned char*>(block);
            for (std::size_t at = 0; at < kBlock; at += page) bytes[at] = 0;
            bytes[kBlock - 1] = 0;
        }
        for (void* block : blocks) std::free(block);
        done.set_value();
    }).detach();
#endif
    return warmed;
}

} // namespace mornex
