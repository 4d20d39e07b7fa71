// A signed 64 MiB skill package as a marketplace install handles it once
// downloaded: the bytes checked against the envelope key, kept as
// <version>.qapp, unpacked beside it, and the skills loaded again. Reports
// the time of the whole and how much the resident set grew at its peak
// (VmHWM) over what it was before, the downloaded bytes already in memory.
//
//   build/bench/bench_skill_install --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench_memory.h"
#include "bench_package_builder.h"
#include "tools/install/package_fetch.h"
#include "tools/skills/loader.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFiles = 64;
constexpr std::size_t kFileBytes = std::size_t{1} << 20;

using orvo::bench::reset_peak;
using orvo::bench::status_kib;

void BM_CheckUnpackReload(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("bench_skill_install." + std::to_string(::getpid()));
    const fs::path skills = dir / "orvo/skills", user = dir / "user/skills", skill = skills / "web-search";
    fs::create_directories(skill);
    fs::create_directories(user);
    const fs::path built = orvo::bench::make_signed_package(
        dir, "built.qapp", kFiles, kFileBytes,
        {{"SKILL.md", "---\nname: web-search\ndescription: Finds pages\n---\nSearch the web.\n"}});
    std::string bytes;
    {
        std::ifstream in(built, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove(built);
    auto loader = orvo::tools::SkillLoader::create(skills, user);
    loader->load();
    long peak_growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(skill / "1.0.0");
        fs::remove(skill / "1.0.0.qapp");
        std::string downloaded = bytes;  // as a download hands it over
        reset_peak();
        const long rss_before = status_kib("VmRSS:");
        state.ResumeTiming();
        auto checked = orvo::tools::check_signed_package(std::move(downloaded));
        if (!checked) {
            state.SkipWithError(checked.error().message().c_str());
            break;
        }
        if (auto r = orvo::tools::store_signed_package(skill / "1.0.0.qapp", *checked); !r) {
            state.SkipWithError(r.error().message().c_str());
            break;
        }
        loader->reload();
        state.PauseTiming();
        peak_growth = std::max(peak_growth, status_kib("VmHWM:") - rss_before);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_growth) / 1024;
    fs::remove_all(dir);
}
BENCHMARK(BM_CheckUnpackReload)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
