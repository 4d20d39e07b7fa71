// A background shell session printing 200 MB: how fast its output is taken
// in, and how much the program's resident memory grows meanwhile. Target:
// 200 MB/s or more, under 16 MiB of growth. The reference is the same
// producer writing to /dev/null, measured in the same run: what the
// machine can print at all.
//
//   build/bench/bench_shell_output
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "core/process.h"
#include "tools/os/process_registry.h"

namespace core = orvo::core;
namespace os = orvo::tools::os;

namespace {

constexpr long long kBytes = 200'000'000;
const std::string kProducer = "head -c " + std::to_string(kBytes) + " /dev/zero | tr '\\0' x";

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    // Reference: the producer alone.
    core::ProcessOptions ref;
    ref.program = "bash";
    ref.args = {"-c", kProducer + " > /dev/null"};
    const auto ref_start = std::chrono::steady_clock::now();
    auto ref_result = core::run_process(ref);
    const double ref_s = seconds_since(ref_start);
    if (!ref_result || !ref_result->exited_ok()) {
        std::fprintf(stderr, "bench_shell_output: the reference command failed\n");
        return 1;
    }

    os::ProcessRegistry registry;
    // A warm-up session, so that the first session's one-time costs (the
    // thread's stack, the allocator's arenas) count as the baseline.
    if (auto warm = registry.spawn_background("echo warm", std::nullopt, {})) {
        while (!registry.get(warm->id)->exited()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const long base_kib = rss_kib();
    long peak_kib = base_kib;
    const auto start = std::chrono::steady_clock::now();
    auto started = registry.spawn_background(kProducer, std::nullopt, {});
    if (!started) {
        std::fprintf(stderr, "bench_shell_output: %s\n", started.error().message().c_str());
        return 1;
    }
    while (true) {
        auto s = registry.get(started->id);
        if (!s || s->exited()) break;
        peak_kib = std::max(peak_kib, rss_kib());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double session_s = seconds_since(start);
    peak_kib = std::max(peak_kib, rss_kib());
    auto s = registry.get(started->id);
    const std::size_t kept = s ? s->output().size() : 0;

    const double mb = static_cast<double>(kBytes) / 1e6;
    const double growth_mib = static_cast<double>(peak_kib - base_kib) / 1024.0;
    std::printf("reference (producer to /dev/null): %.2f s, %.0f MB/s\n", ref_s, mb / ref_s);
    std::printf("background session:                %.2f s, %.0f MB/s (log keeps %zu bytes)\n", session_s,
                mb / session_s, kept);
    std::printf("resident memory: %.1f MiB before, peak growth %.1f MiB\n", static_cast<double>(base_kib) / 1024.0,
                growth_mib);
    const bool fast = mb / session_s >= 200.0;
    const bool small = growth_mib < 16.0;
    std::printf("target 200 MB/s: %s; target growth under 16 MiB: %s\n", fast ? "met" : "MISSED",
                small ? "met" : "MISSED");
    return 0;
}
