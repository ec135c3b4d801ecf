#include "platform/system/LaunchHeap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using mornex::warmLaunchHeap;
using mornex::writeEachPage;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The main thread's data is in the pages when they are written: every byte must stay.
TEST(LaunchHeap, WritingEachPageKeepsWhatThePagesHold) {
    const long page = ::sysconf(_SC_PAGESIZE);
    constexpr int kPages = 64;
    std::vector<unsigned char> memory(static_cast<std::size_t>(page) * (kPages + 1));
    for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<unsigned char>(i * 131 + 7);
    const auto expected = memory;
    writeEachPage(address(memory.data()), address(memory.data() + memory.size()));
    EXPECT_EQ(memory, expected);
}

// The heap set aside at the launch is where the next allocations come from, and its pages are
// there (written) before they are used.
TEST(LaunchHeap, TheNextAllocationsComeFromTheWarmedRunWhosePagesAreThere) {
    auto warmed = warmLaunchHeap(std::size_t{8} << 20);
    if (warmed.begin == warmed.end) GTEST_SKIP() << "this allocator is not the C library's heap";
    ASSERT_GE(warmed.end - warmed.begin, std::size_t{8} << 20);
    // Filled while the other thread writes the same pages.
    std::vector<void*> blocks;
    for (int i = 0; i < 200; ++i) {
        blocks.push_back(std::malloc(16 * 1024));
        std::memset(blocks.back(), 0x5a + i % 7, 16 * 1024);
    }
    warmed.written.get();
    int inRun = 0;
    for (int i = 0; i < 200; ++i) {
        const auto at = address(blocks[i]);
        if (at >= warmed.begin && at + 16 * 1024 <= warmed.end) ++inRun;
        const auto* bytes = static_cast<const unsigned char*>(blocks[i]);
        for (int b = 0; b < 16 * 1024; b += 509) ASSERT_EQ(bytes[b], 0x5a + i % 7) << "block " << i << ", byte " << b;
    }
    EXPECT_GE(inRun, 190) << "of 200 blocks";
    for (void* block : blocks) std::free(block);

    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = (warmed.begin + page - 1) & ~(page - 1);
    const auto to = warmed.end & ~(page - 1);
    std::vector<unsigned char> present((to - from) / page);
    ASSERT_EQ(::mincore(reinterpret_cast<void*>(from), to - from, present.data()), 0);
    std::size_t missing = 0;
    for (auto p : present) missing += (p & 1) ? 0 : 1;
    EXPECT_EQ(missing, 0u) << "of " << present.size() << " pages";

    // Once per process: a second call sets nothing aside.
    auto again = warmLaunchHeap(std::size_t{8} << 20);
    EXPECT_EQ(again.begin, again.end);
}

} // namespace
