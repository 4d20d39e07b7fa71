// A 256 MiB enveloped package of 1,000 files (incompressible content),
// checked and unpacked as installation does (extract_qapp: envelope digest
// and signature, then every entry written beneath a staging folder). Reports
// the throughput over the package size and how much the resident set grew:
// at its peak while the package was handled (VmHWM) and what stayed after,
// each for anonymous memory and in all.
//
//   build/bench/bench_qapp --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench_memory.h"
#include "bench_package_builder.h"
#include "qapp/package/package_files.h"

namespace fs = std::filesystem;
namespace qapp = orvo::qapp;

namespace {

constexpr std::size_t kFiles = 1000;
constexpr std::size_t kFileBytes = 256u * 1024 * 1024 / kFiles;

using orvo::bench::reset_peak;
using orvo::bench::status_kib;

void BM_VerifyAndExtract(benchmark::State& state) {
    fs::path dir = fs::temp_directory_path() / ("bench_qapp." + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path pkg = orvo::bench::make_signed_package(dir, "tool.qapp", kFiles, kFileBytes);
    const auto size = fs::file_size(pkg);
    long peak_growth = 0, anon_growth = 0, kept_growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir / "tool");
        reset_peak();
        long rss_before = status_kib("VmRSS:"), anon_before = status_kib("RssAnon:");
        state.ResumeTiming();
        auto r = qapp::extract_qapp(pkg);
        state.PauseTiming();
        if (!r) state.SkipWithError(r.error().display().c_str());
        peak_growth = std::max(peak_growth, status_kib("VmHWM:") - rss_before);
        anon_growth = std::max(anon_growth, status_kib("RssAnon:") - anon_before);
        kept_growth = std::max(kept_growth, status_kib("VmRSS:") - rss_before);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_growth) / 1024;
    state.counters["anon_rss_growth_MiB"] = static_cast<double>(anon_growth) / 1024;
    state.counters["rss_kept_MiB"] = static_cast<double>(kept_growth) / 1024;
    fs::remove_all(dir);
}
BENCHMARK(BM_VerifyAndExtract)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
