// The resource ceiling: its arithmetic, the MemAvailable reading and the
// probe thread with injected readings.
#include "agent/concurrency/resource_probe.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "agent/concurrency/concurrency_controller.h"
#include "core/log.h"
#include "support/temp_dir.h"

namespace orvo::agent::concurrency {
namespace {

using namespace std::chrono_literals;

TEST(ResourceProbe, CeilingFromMemoryAndLoad) {
    struct Row {
        const char* name;
        std::uint64_t mib;
        double load, cpus;
        std::uint64_t max_runs, ceiling;
    };
    // Every ordered comparison with NaN is false, so a test for load above the threads does not
    // fire and the ceiling stays unscaled.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first two rows fit a memory bound of about 120 for 24576 MiB. Load 20 on 8 threads gives
    // the factor 8/20 = 0.4 and so 48; load 40 would give 0.2, which is raised to 0.3 and gives
    // 36. The cap of 100 is applied after the scaling: applied before it, the first row would be
    // 40.
    const Row rows[] = {
        {"load above the threads scales down", 24576, 20.0, 8, 100, 48},
        {"the factor is at least 0.3", 24576, 40.0, 8, 100, 36},
        {"load equal to the threads is no load", 24576, 8.0, 8, 100, 100},
        {"a load that is not a number is no load", 24576, nan, 8, 100, 100},
        {"little memory", 300, 0.0, 8, 100, 1},
        {"no memory", 0, 0.0, 8, 100, 0},
        {"the hard cap wins", 65536, 0.0, 8, 10, 10},
    };
    for (const auto& r : rows) {
        // The results 1 and 0 come back as they are. The floor of 2 belongs to the controller and
        // is applied when the ceiling is set there.
        EXPECT_EQ(probe_ceiling({r.mib, r.load}, r.cpus, r.max_runs), r.ceiling) << r.name;
    }
    // The first ceiling is worked out from memory and the cap alone, without a load. The large
    // machine is cut to the cap of 100, while 2000 MiB gives 10.
    EXPECT_EQ(initial_ceiling(24576, 100), 100u);
    EXPECT_EQ(initial_ceiling(2000, 100), 10u);
}

TEST(ResourceProbe, ReadsMemAvailableNotMemFree) {
    // The number is in kB and the result in bytes, hence the factor of 1024. The smaller MemFree
    // line comes first in the text, so a parser that took it would return 100 * 1024.
    EXPECT_EQ(parse_mem_available("MemTotal:       16384000 kB\nMemFree:          100 kB\nMemAvailable:    2048 kB\n"),
              2048u * 1024);
    // A missing unit is read as kB, whereas a different unit, as in the MB line below, makes the
    // whole reading invalid.
    EXPECT_EQ(parse_mem_available("MemAvailable: 7"), 7u * 1024);
    EXPECT_EQ(parse_mem_available("MemFree: 100 kB\n"), std::nullopt);
    EXPECT_EQ(parse_mem_available("MemAvailable: lots kB\n"), std::nullopt);
    EXPECT_EQ(parse_mem_available("MemAvailable: 12 MB\n"), std::nullopt);
    EXPECT_EQ(parse_mem_available(""), std::nullopt);
    // This reads the real machine, so only bounds that hold on any working host are checked.
    auto here = probe_resources();
    ASSERT_TRUE(here) << here.error();
    EXPECT_GT(here->available_mib, 0u);
    EXPECT_GE(here->load, 0.0);
    EXPECT_GT(hardware_threads(), 0.0);
}

TEST(ResourceProbe, FirstCycleAppliesAtOnceAndFailuresChangeNothing) {
    orvo::test::TempDir logs;
    core::init_logging({.dir = logs.path(), .filter = "info,orvo_agent::concurrency=debug", .console = false});
    auto c = std::make_shared<ConcurrencyController>(0);
    {
        // With an interval of an hour, a first cycle within ten seconds can only come from a probe
        // that runs at once and sleeps afterwards.
        ResourceProbe probe(
            c,
            [] {
                return std::expected<ProbeReading, std::string>(ProbeReading{24576, 20.0});
            },
            [] { return 8.0; }, std::chrono::hours(1));
        ASSERT_TRUE(probe.wait_for_cycles(1, 10s));
        EXPECT_EQ(c->ceiling(), 48u);
        EXPECT_EQ(c->effective(), 48u);
    }
    {
        // The same reading again: nothing changes, nothing is logged.
        ResourceProbe probe(
            c,
            [] {
                return std::expected<ProbeReading, std::string>(ProbeReading{24576, 20.0});
            },
            [] { return 8.0; }, std::chrono::hours(1));
        ASSERT_TRUE(probe.wait_for_cycles(1, 10s));
    }
    {
        // Declared before the probe and so destroyed after it, because the reader refers to it
        // from the probe's thread.
        int calls = 0;
        ResourceProbe probe(
            c,
            [&]() -> std::expected<ProbeReading, std::string> {
                // The reader fails in both possible ways, by an error value and then by an
                // exception. Waiting for two cycles shows that failed cycles count too and that
                // the exception does not end the probe.
                if (++calls == 1) return std::unexpected(std::string("no meminfo"));
                throw std::runtime_error("reader crashed");
            },
            [] { return 8.0; }, 1ms);
        ASSERT_TRUE(probe.wait_for_cycles(2, 10s));
        EXPECT_EQ(c->ceiling(), 48u);
    }
    {
        // 300 MiB gives 1, applied as the floor.
        ResourceProbe probe(
            c,
            [] {
                return std::expected<ProbeReading, std::string>(ProbeReading{300, 0.0});
            },
            [] { return 0.0; }, std::chrono::hours(1));
        ASSERT_TRUE(probe.wait_for_cycles(1, 10s));
        EXPECT_EQ(c->ceiling(), 2u);
        EXPECT_EQ(c->effective(), 2u);
    }
    core::flush_logs();
    const std::string text = orvo::test::read_file(logs / "orvo.log");
    core::init_logging({.dir = {}, .filter = "info", .console = true});
    auto count = [&](std::string_view what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    // The two changes are 100 to 48 and 48 to 2. The repeated reading and the failed cycles must
    // add no line of their own.
    EXPECT_EQ(count("ceiling adjusted"), 2u) << text;
    EXPECT_EQ(count("old_ceiling=100 new_ceiling=48 effective=48"), 1u) << text;
    EXPECT_EQ(count("resource probe failed: no meminfo"), 1u) << text;
    // The error value is returned exactly once, but with an interval of 1 ms the throwing reader
    // may run several times before its probe is destroyed.
    EXPECT_GE(count("resource probe failed: reader crashed"), 1u) << text;
}

}  // namespace
}  // namespace orvo::agent::concurrency
