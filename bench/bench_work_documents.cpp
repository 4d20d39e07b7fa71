// An unchanged 8 MiB work document written again by a run: the content is
// hashed in blocks and recognised by its newest version's hash, with no
// new row and no blob copy. Measures the time of one recognition and how
// much the resident memory grows meanwhile.
//
// Targets: under 40 ms per recognition (median), resident memory growing
// under 1 MiB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_store.h"
#include "db/chat_queries.h"
#include "server/chat/work_documents.h"

namespace {

namespace fs = std::filesystem;

long rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
}

constexpr std::size_t k_size = 8 * 1024 * 1024;

void BM_UnchangedDocument(benchmark::State& state) {
    orvo::bench::BenchStore base;
    const fs::path data = fs::temp_directory_path() / ("orvo-bench-docs-" + std::to_string(::getpid()));
    fs::create_directories(data / "files");
    {
        std::ofstream out(data / "files" / "report.html", std::ios::binary);
        std::string block(64 * 1024, 'a');
        for (std::size_t i = 0; i < k_size / block.size(); ++i) {
            block[i % block.size()] = static_cast<char>('a' + i % 26);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    if (!orvo::db::create_chat_with_title(base.store(), "c1", "Bench")) std::abort();
    const std::vector<std::string> urls{"/api/v1/files/report.html"};
    auto first = orvo::server::version_work_documents(base.store(), data, "c1", std::nullopt, urls);
    if (!first[0].is_object()) std::abort();
    // Warm the page cache and the statements once.
    (void)orvo::server::version_work_documents(base.store(), data, "c1", std::nullopt, urls);
    const long base_kib = rss_kib();
    long peak_kib = base_kib;
    for (auto _ : state) {
        auto again = orvo::server::version_work_documents(base.store(), data, "c1", std::nullopt, urls);
        if (again != first) std::abort();
        peak_kib = std::max(peak_kib, rss_kib());
    }
    state.counters["rss_growth_kib"] = static_cast<double>(peak_kib - base_kib);
    std::printf("resident memory growth %.1f KiB\n", static_cast<double>(peak_kib - base_kib));
    std::error_code ec;
    fs::remove_all(data, ec);
}
BENCHMARK(BM_UnchangedDocument)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
