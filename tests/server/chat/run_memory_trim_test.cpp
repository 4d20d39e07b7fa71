// The trim after a chat run: at most one per gap, and it gives the
// allocator's free pages back (the resident size falls).
#include "server/chat/run_memory_trim.h"

#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvo::server {
namespace {

using namespace std::chrono_literals;

TEST(RunMemoryTrim, AtMostOnePerGap) {
    RunMemoryTrim trim(2000ms);
    const auto t0 = RunMemoryTrim::Clock::now();
    EXPECT_TRUE(trim.after_run(t0));
    EXPECT_FALSE(trim.after_run(t0 + 1ms));
    EXPECT_FALSE(trim.after_run(t0 + 1999ms));
    EXPECT_TRUE(trim.after_run(t0 + 2000ms));
    EXPECT_FALSE(trim.after_run(t0 + 2500ms));
    EXPECT_TRUE(trim.after_run(t0 + 10s));
}

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(RunMemoryTrim, GivesFreedPagesBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps freed memory for itself; malloc_trim has nothing to give back";
#endif
    // 64 MiB in 1 KiB blocks, written; then all freed but every 256th, so
    // that the heap's top stays in use and free() alone gives nothing back.
    constexpr std::size_t kBlock = 1024;
    constexpr std::size_t kCount = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks(kCount);
    for (auto& b : blocks) {
        b.reset(new char[kBlock]);
        for (std::size_t i = 0; i < kBlock; i += 64) b[i] = static_cast<char>(i);
    }
    for (std::size_t i = 0; i < kCount; ++i)
        if (i % 256 != 255) blocks[i].reset();
    const std::size_t before = resident_bytes();
    RunMemoryTrim trim(0ms);
    ASSERT_TRUE(trim.after_run());
    const std::size_t after = resident_bytes();
    EXPECT_LT(after + 32 * 1024 * 1024, before) << "resident before " << before << ", after " << after;
}

}  // namespace
}  // namespace orvo::server
