// What the process sandbox adds to starting a command: a wrapped `true`
// (wrap, bubblewrap, the launcher, bash) against `bash -c true`, 50 runs
// each, medians compared. Target: under 50 ms added. Beside it, a wrapped
// `echo hi` against bare bubblewrap running the same (a new namespace of
// each kind, the root read-only, /dev and /proc): target at most 1.5x.
//
//   build/bench/bench_sandbox_start
//
// The manager starts over a temporary data folder; the launcher is the one
// built beside the orvo program (build/orvo-sandbox-init).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/process.h"
#include "sandbox/sandbox_manager.h"

namespace fs = std::filesystem;
namespace core = orvo::core;
namespace sandbox = orvo::sandbox;

namespace {

constexpr int kRuns = 50;

double run_ms(const std::vector<std::string>& argv) {
    core::ProcessOptions opts;
    opts.program = argv.front();
    opts.args.assign(argv.begin() + 1, argv.end());
    opts.poll_interval = std::chrono::milliseconds(1);
    const auto start = std::chrono::steady_clock::now();
    auto r = core::run_process(opts);
    const auto end = std::chrono::steady_clock::now();
    if (!r || !r->exited_ok()) {
        std::fprintf(stderr, "bench_sandbox_start: the command failed: %s\n",
                     r ? r->stderr_text.c_str() : "not started");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/orvo-bench-sandbox-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path data(tmpl);
    std::error_code ec;
    const fs::path launcher = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "orvo-sandbox-init";
    {
        sandbox::SandboxManager manager({data, launcher});
        if (auto r = manager.initialise(sandbox::SandboxConfig{}); !r) {
            std::fprintf(stderr, "bench_sandbox_start: %s\n", r.error().message().c_str());
            return 1;
        }
        const auto wrapped_ms = [&](const char* command) {
            const auto start = std::chrono::steady_clock::now();
            auto w = manager.wrap_command(command, std::nullopt, std::nullopt, data);
            if (!w) {
                std::fprintf(stderr, "bench_sandbox_start: %s\n", w.error().message().c_str());
                std::exit(1);
            }
            const double wrap =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            return wrap + run_ms(w->argv);
        };
        std::vector<double> plain, wrapped, bare_bwrap, wrapped_echo;
        for (int i = 0; i < kRuns; ++i) {
            plain.push_back(run_ms({"bash", "-c", "true"}));
            wrapped.push_back(wrapped_ms("true"));
            bare_bwrap.push_back(run_ms({"bwrap", "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "--dev",
                                         "/dev", "--proc", "/proc", "bash", "-c", "echo hi"}));
            wrapped_echo.push_back(wrapped_ms("echo hi"));
        }
        const double p = median(plain), s = median(wrapped);
        std::printf("bash -c true        median %8.2f ms\n", p);
        std::printf("wrapped true        median %8.2f ms (wrap, bwrap, launcher, bash)\n", s);
        std::printf("added by sandboxing median %8.2f ms (target < 50 ms): %s\n", s - p, s - p < 50 ? "ok" : "OVER");
        const double b = median(bare_bwrap), e = median(wrapped_echo);
        std::printf("bare bwrap echo hi  median %8.2f ms\n", b);
        std::printf("wrapped echo hi     median %8.2f ms: %.2fx bare bwrap (target <= 1.5x)\n", e, e / b);
        benchmark::DoNotOptimize(s);
    }
    fs::remove_all(data, ec);
    return 0;
}
