#include "platform/system/LaunchHeap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/resource.h>

namespace {

using mornex::warmLaunchHeap;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

long pageFaultsOfThisThread() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// The heap set aside at the launch is where the next allocations come from, and its pages are
// ready for them: writing them takes this thread no page fault. A page another thread only
// read is still the system's shared zero page, and the first write to it faults.
TEST(LaunchHeap, TheNextAllocationsComeFromTheWarmedRunAndWritingThemTakesNoFault) {
    auto warmed = warmLaunchHeap(std::size_t{8} << 20);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator is not the C library's heap: nothing is set aside.
    EXPECT_EQ(warmed.begin, warmed.end);
    return;
#endif
    ASSERT_NE(warmed.begin, warmed.end) << "the C library's heap gave no run to warm";
    ASSERT_GE(warmed.end - warmed.begin, std::size_t{8} << 20);
    warmed.written.get();
    constexpr int kBlocks = 200, kSize = 16 * 1024;
    std::vector<void*> blocks;
    blocks.reserve(kBlocks);
    const long faultsBefore = pageFaultsOfThisThread();
    for (int i = 0; i < kBlocks; ++i) {
        blocks.push_back(std::malloc(kSize));
        std::memset(blocks.back(), 0x5a + i % 7, kSize);
    }
    const long faults = pageFaultsOfThisThread() - faultsBefore;
    int inRun = 0;
    for (void* block : blocks)
        if (address(block) >= warmed.begin && address(block) + kSize <= warmed.end) ++inRun;
    EXPECT_GE(inRun, kBlocks - 10) << "of " << kBlocks << " blocks";
    EXPECT_EQ(faults, 0) << "page faults writing " << kBlocks * kSize / 4096 << " pages of the warmed run";
    for (void* block : blocks) std::free(block);

    // Once per process: a second call sets nothing aside.
    auto again = warmLaunchHeap(std::size_t{8} << 20);
    EXPECT_EQ(again.begin, again.end);
}

} // namespace
