// Releasing memory: which mappings of the program and its libraries may be
// dropped, a real release in this process after which its code and its
// libraries' code still run, and when a release is due.
#include "app/idle_trim.h"

#include <gnu/libc-version.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvo::app {
namespace {

// Builds one entry in the layout of /proc/self/smaps: a header line, then field lines. The Size
// field is a fixed 1024 kB whatever the range says, so a length read from it would not match the
// range. anon_kb fills both Private_Dirty and Anonymous, so a mapping passed 0 counts as
// unmodified by either field.
std::string mapping(const char* range, const char* perms, const char* path, int rss_kb, int anon_kb) {
    return std::string(range) + " " + perms + " 00000000 fe:00 42          " + path + "\n" +
           "Size:               1024 kB\n" + "Rss:                " + std::to_string(rss_kb) + " kB\n" +
           "Private_Dirty:      " + std::to_string(anon_kb) + " kB\n" + "Anonymous:          " +
           std::to_string(anon_kb) + " kB\n" + "VmFlags: rd mr mw me\n";
}

// A file with code: its executable mapping, which is releasable itself.
std::string code(const char* path) { return mapping("f000-10000", "r-xp", path, 4, 0); }

// Each case feeds hand-built smaps text to releasable_mappings and compares just the number of
// mappings returned; ranges and sizes are checked in the next test.
TEST(ReleasableMappings, OnlyCleanReadOnlyMappingsOfFilesTheProgramRunsCodeFrom) {
    struct Case {
        const char* what;
        std::string smaps;
        // An entry made by code() is releasable and counts as one. With code() in the text, 1
        // therefore means that the other mapping was refused, and 2 that both were taken.
        std::size_t listed;
    };
    // Constants can come before the code of the same file and still count, so a read-only mapping
    // cannot be judged until the whole text has been read. Anonymous pages hold contents that
    // differ from the file and could not be read back from it, which is why 4 kB of them rules a
    // mapping out. A missing Anonymous field is not taken as zero: that mapping is refused too.
    const Case cases[] = {
        {"code", mapping("1000-3000", "r-xp", "/opt/orvo/bin/orvo", 8, 0), 1},
        {"constants before the code",
         mapping("1000-3000", "r--p", "/opt/orvo/bin/orvo", 8, 0) + code("/opt/orvo/bin/orvo"), 2},
        {"constants after the code",
         code("/opt/orvo/bin/orvo") + mapping("1000-3000", "r--p", "/opt/orvo/bin/orvo", 8, 0), 2},
        {"relocated data made read-only",
         code("/opt/orvo/bin/orvo") + mapping("1000-3000", "r--p", "/opt/orvo/bin/orvo", 8, 4), 1},
        {"writable data", code("/opt/orvo/bin/orvo") + mapping("1000-3000", "rw-p", "/opt/orvo/bin/orvo", 8, 0), 1},
        {"a library's code and constants",
         code("/usr/lib/libz.so.1") + mapping("1000-3000", "r--p", "/usr/lib/libz.so.1", 8, 0), 2},
        {"code written to (a breakpoint)", mapping("1000-3000", "r-xp", "/usr/lib/libz.so.1", 8, 4), 0},
        {"a file that runs no code", mapping("1000-3000", "r--p", "/usr/lib/locale/locale-archive", 8, 0), 0},
        {"a file mapped shared and executable",
         mapping("1000-3000", "r--p", "/srv/data", 8, 0) + mapping("3000-4000", "r-xs", "/srv/data", 4, 0), 0},
        {"a path that only starts like the program's",
         code("/opt/orvo/bin/orvo") + mapping("1000-3000", "r--p", "/opt/orvo/bin/orvo-old", 8, 0), 1},
        {"a library replaced on disk", mapping("1000-3000", "r-xp", "/usr/lib/libz.so.1 (deleted)", 8, 0), 0},
        {"constants of a program replaced on disk",
         mapping("1000-3000", "r--p", "/opt/orvo/bin/orvo (deleted)", 8, 0) +
             mapping("3000-4000", "r-xp", "/opt/orvo/bin/orvo (deleted)", 4, 0),
         0},
        {"the kernel's code page", mapping("1000-3000", "r-xp", "[vdso]", 8, 0), 0},
        {"code without a file", mapping("1000-3000", "r-xp", "", 8, 0), 0},
        {"anonymous field missing", "1000-3000 r-xp 00000000 fe:00 42 /opt/orvo/bin/orvo\nRss: 8 kB\n", 0},
        {"broken range", mapping("zz-3000", "r-xp", "/opt/orvo/bin/orvo", 8, 0), 0},
        {"empty range", mapping("3000-3000", "r-xp", "/opt/orvo/bin/orvo", 8, 0), 0},
        {"broken permissions", mapping("1000-3000", "r-x", "/opt/orvo/bin/orvo", 8, 0), 0},
        {"empty text", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(releasable_mappings(c.smaps).size(), c.listed) << c.what;
    }
}

// Of four neighbouring mappings of one file the first two qualify. The third has 4 kB of anonymous
// memory and the fourth is writable, so both are left out although the file runs code.
TEST(ReleasableMappings, ReadsEachMappingsRangeAndResidentSize) {
    const std::string smaps = mapping("7f0000001000-7f0000003000", "r--p", "/p", 8, 0) +
                              mapping("7f0000003000-7f0000009000", "r-xp", "/p", 20, 0) +
                              mapping("7f0000009000-7f000000a000", "r--p", "/p", 4, 4) +
                              mapping("7f000000a000-7f000000b000", "rw-p", "/p", 4, 4);
    auto found = releasable_mappings(smaps);
    // Stops the test on a wrong count, since the lines below index the first two elements.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].start, 0x7f0000001000u);
    // The end address is exclusive: 0x7f0000003000 - 0x7f0000001000 = 0x2000 bytes, or 8 KiB.
    EXPECT_EQ(found[0].length, 0x2000u);
    // Rss is given in kB and reported in bytes, so 8 becomes 8192.
    EXPECT_EQ(found[0].resident, 8u * 1024);
    EXPECT_EQ(found[1].start, 0x7f0000003000u);
    EXPECT_EQ(found[1].length, 0x6000u);
    // Resident size is independent of length: 20 KiB are in memory out of the 24 KiB (0x6000) this
    // range spans.
    EXPECT_EQ(found[1].resident, 20u * 1024);
}

// A function of the program itself. Its address shows that the program's code is among the
// releasable mappings, and calling it after the release shows that its page can be read in again.
int after_release(int x) { return x * 3 + 1; }

// Reads to the end of the stream without asking for a size first, which matters for /proc files
// because they report a size of zero. A file that cannot be opened gives an empty string.
std::string read_all(const char* path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ReleaseStartUpMemory, DropsTheCodePagesOfTheProgramAndItsLibrariesAndTheCodeStillRuns) {
    // The mappings of this program's code and of the C library's.
    const auto found = releasable_mappings(read_all("/proc/self/smaps"));
    // Tells whether an address lies in one of the mappings found before the release. The end is
    // exclusive, so an address equal to start + length belongs to the next mapping.
    auto listed = [&](const void* address) {
        const auto at = reinterpret_cast<std::uintptr_t>(address);
        return std::any_of(found.begin(), found.end(),
                           [&](const FileMapping& m) { return at >= m.start && at < m.start + m.length; });
    };
    EXPECT_TRUE(listed(reinterpret_cast<const void*>(&after_release)));
    EXPECT_TRUE(listed(reinterpret_cast<const void*>(&::gnu_get_libc_version)));
    // This acts on the running test process, so everything from here on, the test framework
    // included, runs with its pages dropped and read in again on use.
    auto result = release_idle_memory();
    EXPECT_GT(result.mappings, 2u);
    EXPECT_GT(result.bytes, 0u);
    // The code and constants come back from the files as they are used.
    EXPECT_EQ(after_release(14), 43);
    const std::string text = "still readable";
    EXPECT_EQ(text.size(), 14u);
    char printed[32];
    // Parsing and formatting a floating-point number takes the call through C library code:
    // "2.5e1" is 25, printed with two decimals as 25.00.
    std::snprintf(printed, sizeof printed, "%.2f|%s", std::strtod("2.5e1", nullptr), "libc");
    EXPECT_STREQ(printed, "25.00|libc");
    try {
        throw std::runtime_error("unwinding reads the dropped tables");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unwinding reads the dropped tables");
    }
    EXPECT_GT(resident_bytes(), 0u);
}

// The program's CPU time at each poll, in milliseconds, and the polls that
// release.
TEST(QuietSpell, ReleasesOnceWhenABusySpellPauses) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        // These are running totals, not the time used between polls: 0, 800, 1600, 1605 means
        // steps of 800, 800 and 5 ms.
        std::vector<int> cpu_ms;  // at each poll, starting from 0
        // One entry for each poll. The vectors are compared whole, so a release at the wrong poll
        // fails as much as a missing one.
        std::vector<bool> released;
    };
    // A release needs enough CPU time since the last one and then a quiet step. In "busy, then
    // quiet" the 5 ms step after 1600 ms releases, and the next quiet step does not because
    // nothing has built up since. Quiet steps do not reset the sum: 600 + 5 + 600 ms releases at
    // 1205, while a total of 905 ms does not. A step of 9 ms is quiet and one of 10 ms is busy.
    const Case cases[] = {
        {"idle throughout", {0, 5, 10, 15, 20, 25}, {false, false, false, false, false, false}},
        {"busy, then quiet", {0, 800, 1600, 1605, 1610}, {false, false, false, true, false}},
        {"constant work", {0, 1000, 2000, 3000, 4000}, {false, false, false, false, false}},
        {"constant work, then a pause", {0, 1000, 2000, 3000, 3009, 3015}, {false, false, false, false, true, false}},
        {"two busy spells", {0, 1500, 1505, 3000, 3005}, {false, false, true, false, true}},
        {"a short spell is not enough", {0, 400, 405, 900, 905}, {false, false, false, false, false}},
        {"short spells add up", {0, 600, 605, 1200, 1205}, {false, false, false, false, true}},
        {"a poll at the quiet bound is busy", {0, 1500, 1510, 1515}, {false, false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, starting from a total of 0, so nothing built up in one case
        // reaches the next.
        QuietSpell spell(milliseconds(0));
        std::vector<bool> got;
        for (int ms : c.cpu_ms) got.push_back(spell.poll(milliseconds(ms)));
        EXPECT_EQ(got, c.released);
    }
}

// The seconds since the last release, the resident size in MiB at each
// poll and what a release there would leave; the polls that release.
TEST(GrowthSinceRelease, ReleasesOnceTheResidentSizeGrewAndTheGapPassed) {
    using Clock = GrowthSinceRelease::Clock;
    struct Poll {
        // Counted from t0, the start of the case, and not restarted by a release: in "constant
        // work comes back after each release" the poll at 6 comes one second after the release at
        // 5.
        int seconds;
        double mib;
        // The size reported back after a release, which later growth is measured from. It is used
        // just at polls that release.
        double left;
    };
    struct Case {
        const char* name;
        std::vector<Poll> polls;
        std::vector<bool> released;
    };
    // Both conditions must hold: at least 1 MiB of growth and at least 5 seconds since the start
    // or the last release. In "memory kept asks for one release" the release at 5 leaves 14 MiB,
    // so 14 and 14.5 MiB do not release again, and 15 MiB at second 20 does.
    const Case cases[] = {
        {"flat", {{1, 10, 10}, {6, 10.5, 10}, {20, 10.9, 10}}, {false, false, false}},
        {"grown, but too soon", {{1, 12, 10}, {4, 14, 10}}, {false, false}},
        {"grown after the gap", {{1, 12, 10}, {5, 12, 10}, {6, 12, 10}}, {false, true, false}},
        {"constant work comes back after each release",
         {{5, 20, 12}, {6, 19, 12}, {10, 20, 12}, {15, 20, 12}},
         {true, false, true, true}},
        {"memory kept asks for one release",
         {{5, 14, 14}, {10, 14, 14}, {15, 14.5, 14}, {20, 15, 14}},
         {true, false, false, true}},
        {"a fraction short of the growth", {{30, 10.999, 10}}, {false}},
        {"the growth exactly", {{30, 11, 10}}, {true}},
    };
    const auto t0 = Clock::now();
    // The conversion cuts off the fraction of a byte, so 10.999 MiB stays about a thousand bytes
    // short of 11 MiB and below the growth needed.
    auto bytes = [](double mib) { return static_cast<std::size_t>(mib * 1024 * 1024); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GrowthSinceRelease growth(bytes(10), t0);
        std::vector<bool> got;
        for (const auto& p : c.polls) {
            // Times are computed from t0 instead of waited for, so 30 seconds in a case cost no
            // real time.
            const auto now = t0 + std::chrono::seconds(p.seconds);
            const bool release = growth.poll(bytes(p.mib), now);
            // poll gives the decision and released records its outcome, so the caller has to
            // report each release with the size left. Without this call the size and time to
            // compare with would stay those of the start.
            if (release) growth.released(bytes(p.left), now);
            got.push_back(release);
        }
        EXPECT_EQ(got, c.released);
    }
}

TEST(QuietSpell, ProcessCpuTimeGrowsWithWork) {
    const auto before = process_cpu_time();
    // Volatile keeps the compiler from removing the additions. The loop waits on CPU time, not on
    // the wall clock, so it has to do work to reach its end.
    volatile std::uint64_t sum = 0;
    while (process_cpu_time() - before < std::chrono::milliseconds(5)) sum = sum + 1;
    EXPECT_GE(process_cpu_time() - before, std::chrono::milliseconds(5));
}

}  // namespace
}  // namespace orvo::app
