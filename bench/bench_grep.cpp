// grep's content mode over 10,000 generated files of 10 KB each (100 MB in
// 100 folders), looking for one literal word that occurs in a few of them,
// with the files in the page cache (the first run warms it). The target is
// under 1 s per search.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tools/os/grep.h"

namespace fs = std::filesystem;
namespace os = orvo::tools::os;

namespace {

// The generated tree; removed when the benchmark ends.
struct Tree {
    fs::path root;
    Tree() {
        std::string name = (fs::temp_directory_path() / "orvo-bench-grep-XXXXXX").string();
        root = ::mkdtemp(name.data()) ? fs::path(name) : fs::path();
    }
    ~Tree() {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
    fs::path path() const { return root; }
};

const Tree& tree() {
    static Tree dir;
    static bool made = false;
    if (made) return dir;
    made = true;
    std::mt19937 rng(7);
    const std::vector<std::string> words = {"alpha", "beta",   "gamma", "delta", "state", "return", "value",
                                            "index", "buffer", "width", "count", "tree",  "node",   "cache"};
    for (int d = 0; d < 100; ++d) {
        const fs::path folder = dir.path() / ("d" + std::to_string(d));
        fs::create_directories(folder);
        for (int f = 0; f < 100; ++f) {
            std::string text;
            text.reserve(10'300);
            while (text.size() < 10'240) {
                std::string line;
                while (line.size() < 70) line += words[rng() % words.size()] + " ";
                text += line + "\n";
            }
            if ((d * 100 + f) % 500 == 0) text += "the zebrafish line\n";
            std::ofstream(folder / ("f" + std::to_string(f) + ".txt"), std::ios::binary) << text;
        }
    }
    return dir;
}

void BM_GrepLiteralContent(benchmark::State& state) {
    os::GrepParams p;
    p.pattern = "zebrafish";
    p.path = tree().path().string();
    (void)os::grep_search(p);  // warm the cache
    for (auto _ : state) {
        auto r = os::grep_search(p);
        benchmark::DoNotOptimize(r);
        if (r.content.rfind("Found 20 matches in 20 files", 0) != 0) state.SkipWithError("unexpected result");
    }
}
BENCHMARK(BM_GrepLiteralContent)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
