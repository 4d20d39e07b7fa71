// The memory-write guard over 10,000 values of up to 2 KB, the mix a
// model's extraction gives: sentences, numbers, times, paths, secrets and
// long token-like strings. The target is under 50 µs per value; the
// reported rate is values per second.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "agent/memory/memory_guard.h"

namespace memory = orvo::agent::memory;

namespace {

// Makes 10,000 key and value pairs and times the guard over the whole set. One value in ten is a
// short shaped string, the others are filler sentences of up to 2,048 bytes, and the fixed seed
// repeats the same set on every run.
std::vector<std::pair<std::string, std::string>> make_values() {
    std::mt19937 rng(41);
    const std::vector<std::string> words = {"the",    "user",          "prefers", "short",  "answers", "deploys",
                                            "review", "\u00e9t\u00e9", "Tuesday", "launch", "team",    "notes"};
    const std::vector<std::string> shaped = {"42",         "3:30 pm to 5 pm",    "/home/alice/notes.txt",
                                             "2024-03-05", "password: hunter22", "aB3dE5fG7hJ9kL1mN2pQ4rS6tU8vW0xY"};
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(10'000);
    for (std::size_t i = 0; i < 10'000; ++i) {
        std::string v;
        if (i % 10 == 0) {
            // Dividing by 10 first walks the list in order: i = 0 takes entry 0, i = 10 entry 1,
            // and i = 60 starts over at entry 0.
            v = shaped[i / 10 % shaped.size()];
        } else {
            const std::size_t target = std::uniform_int_distribution<std::size_t>(8, 2048)(rng);
            while (v.size() < target) {
                if (!v.empty()) v += ' ';
                v += words[rng() % words.size()];
            }
            // The last word may pass the target, so the size is capped here. The cap counts bytes
            // and can split the two-byte accented letter, which the next two steps deal with.
            v.resize(std::min(v.size(), std::size_t{2048}));
            while (!v.empty() && (static_cast<unsigned char>(v.back()) & 0xC0) == 0x80) v.pop_back();
            // With the continuation bytes gone, a lead byte at the end has nothing to follow it
            // and is removed too, so the value stays valid UTF-8. A complete accented letter at
            // the end is dropped in the same way.
            if (!v.empty() && static_cast<unsigned char>(v.back()) >= 0xC0) v.pop_back();
        }
        // The keys repeat after 97, so many values share a key.
        out.emplace_back("user/fact-" + std::to_string(i % 97), std::move(v));
    }
    return out;
}

void BM_CheckMemoryWrite(benchmark::State& state) {
    static const auto values = make_values();
    (void)memory::check_memory_write("warm", "up the pattern tables", false);
    for (auto _ : state) {
        // Key length decides the flag: "user/fact-5" has 11 characters and passes false,
        // "user/fact-42" has 12 and passes true.
        for (const auto& [k, v] : values) benchmark::DoNotOptimize(memory::check_memory_write(k, v, k.size() % 2 == 0));
    }
    // Counts values, not passes. At 10,000 values a pass, 50 µs per value corresponds to 500 ms
    // per iteration.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

}  // namespace

BENCHMARK(BM_CheckMemoryWrite)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
