// The os tool's search fallback: a folder the file index has nothing for
// is walked by file name. 50,000 files in 2,500 folders, four levels deep,
// a query matching one file in a thousand.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench_dir.h"
#include "core/cancellation.h"
#include "tools/os/search_resource.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
    orvo::bench::BenchDir dir;
    Tree() {
        int n = 0;
        for (int a = 0; a < 10; ++a)
            for (int b = 0; b < 10; ++b)
                for (int c = 0; c < 25; ++c) {
                    const fs::path folder = dir.path / ("a" + std::to_string(a)) / ("b" + std::to_string(b)) /
                                            ("c" + std::to_string(c));
                    fs::create_directories(folder);
                    for (int f = 0; f < 20; ++f, ++n) {
                        const std::string name =
                            n % 1000 == 0 ? "Budget-Report-" + std::to_string(n) + ".txt" : "file" + std::to_string(n) + ".txt";
                        std::ofstream(folder / name) << "x";
                    }
                }
    }
};

void BM_SearchWalk50kFiles(benchmark::State& st) {
    static Tree tree;
    const orvo::core::CancellationToken cancel;
    std::size_t found = 0;
    for (auto _ : st) {
        auto hits = orvo::tools::os::walk_for_name(tree.dir.path, "budget-report", 1000, cancel);
        found = hits.size();
        benchmark::DoNotOptimize(hits);
    }
    st.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_SearchWalk50kFiles)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(false);

}  // namespace

BENCHMARK_MAIN();
