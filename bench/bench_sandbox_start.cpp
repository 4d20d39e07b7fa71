// What the process sandbox adds to starting a command: a wrapped `true`
// (wrap, bubblewrap, the launcher, bash) against `bash -c true`, medians
// compared. Target: under 50 ms added. Beside it, a wrapped `echo hi`
// against bare bubblewrap running the same (a new namespace of each kind,
// the root read-only, /dev and /proc): target at most 1.5x. The wrapped
// command runs as callers run it, bubblewrap straight from our process;
// the line through a shell is shown beside it. Five rounds of 30 runs of
// each, interleaved; each figure is a round's median, given as the
// rounds' min/median/max. Then the same from a caller the size of the
// program (some hundred MiB in use and 30 threads), where starting a
// child by fork would copy all of it. Last, a tool call: the execute
// tool running a skill's executable that echoes (its run folder, the
// wrap, the run, the output read), against bare bubblewrap running the
// same file, and beside it the same tool running a script that fails
// with a line on standard error (its result says so, with the standard
// error looked up for the sandbox's refusals).
//
//   build/bench/bench_sandbox_start
//
// The manager starts over a temporary data folder; the launcher is the one
// built beside the orvo program (build/orvo-sandbox-init).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/process.h"
#include "sandbox/sandbox_manager.h"
#include "tools/execute/execute_tool.h"
#include "tools/execute/skill_reader.h"
#include "tools/tool_context.h"

namespace fs = std::filesystem;
namespace core = orvo::core;
namespace sandbox = orvo::sandbox;

namespace {

constexpr int kRounds = 5;
constexpr int kRuns = 30;

double run_ms(core::ProcessOptions opts) {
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

double run_ms(const std::vector<std::string>& argv) {
    core::ProcessOptions opts;
    opts.program = argv.front();
    opts.args.assign(argv.begin() + 1, argv.end());
    return run_ms(std::move(opts));
}

// The wrapped command as callers run it.
double run_wrapped_ms(const sandbox::WrappedCommand& w) {
    core::ProcessOptions opts;
    sandbox::launch_wrapped(opts, w, core::allowlisted_environment());
    return run_ms(std::move(opts));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Spread {
    double min, median, max;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), median(v), v.back()};
}

// One skill in a folder of its own, as the execute tool reads skills.
class OneSkill : public orvo::tools::SkillReader {
public:
    explicit OneSkill(orvo::tools::SkillRecord skill) : skill_(std::move(skill)) {}
    std::optional<orvo::tools::SkillRecord> get_skill(std::string_view,
                                                      std::optional<std::string_view>) const override {
        return skill_;
    }
    std::expected<std::string, std::string> read_resource(const orvo::tools::SkillRecord& skill,
                                                          std::string_view rel) const override {
        auto text = core::read_file(*skill.base_dir / std::string(rel));
        if (!text) return std::unexpected(text.error().message());
        return *text;
    }
    std::expected<std::optional<std::string>, std::string> secret_value(const orvo::tools::SkillRecord&,
                                                                        std::string_view) const override {
        return std::optional<std::string>{};
    }

private:
    orvo::tools::SkillRecord skill_;
};

void print(const char* what, const std::vector<double>& rounds, const char* unit = "ms") {
    const Spread s = spread(rounds);
    std::printf("%-34s min %7.2f  median %7.2f  max %7.2f %s\n", what, s.min, s.median, s.max, unit);
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/orvo-bench-sandbox-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path data(tmpl);
    // The data folder goes on every return, after the managers over it.
    struct RemoveData {
        const fs::path& path;
        ~RemoveData() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } remove_data{data};
    std::error_code ec;
    const fs::path launcher = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "orvo-sandbox-init";
    {
        sandbox::SandboxManager manager({data, launcher});
        if (auto r = manager.initialise(sandbox::SandboxConfig{}); !r) {
            std::fprintf(stderr, "bench_sandbox_start: %s\n", r.error().message().c_str());
            return 1;
        }
        // `through_shell`: the one line handed to sh, as callers once ran it.
        // The wrap alone and the release of the command's endpoint, apart.
        std::vector<double> wraps, releases;
        const auto wrapped_ms = [&](const char* command, bool through_shell = false) {
            const auto start = std::chrono::steady_clock::now();
            auto w = manager.wrap_command(command, std::nullopt, std::nullopt, data);
            if (!w) {
                std::fprintf(stderr, "bench_sandbox_start: %s\n", w.error().message().c_str());
                std::exit(1);
            }
            const double wrap =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            const double ran = through_shell ? run_ms({"/bin/sh", "-c", w->command_line}) : run_wrapped_ms(*w);
            const auto released = std::chrono::steady_clock::now();
            w->endpoint.reset();
            releases.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - released).count());
            wraps.push_back(wrap);
            return wrap + ran;
        };
        const std::vector<std::string> bare = {"bwrap", "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                                               "--dev", "/dev", "--proc", "/proc", "bash", "-c", "echo hi"};
        struct Rounds {
            std::vector<double> plain, wrapped, bare, echo, line, added, ratio, wrap, release;
        };
        const auto measure = [&](Rounds& out) {
            for (int round = 0; round < kRounds; ++round) {
                std::vector<double> plain, wrapped, bare_bwrap, echo, line;
                wraps.clear();
                releases.clear();
                for (int i = 0; i < kRuns; ++i) {
                    plain.push_back(run_ms({"bash", "-c", "true"}));
                    wrapped.push_back(wrapped_ms("true"));
                    bare_bwrap.push_back(run_ms(bare));
                    echo.push_back(wrapped_ms("echo hi"));
                    line.push_back(wrapped_ms("echo hi", true));
                }
                out.plain.push_back(median(plain));
                out.wrapped.push_back(median(wrapped));
                out.bare.push_back(median(bare_bwrap));
                out.echo.push_back(median(echo));
                out.line.push_back(median(line));
                out.wrap.push_back(median(wraps));
                out.release.push_back(median(releases));
                out.added.push_back(out.wrapped.back() - out.plain.back());
                out.ratio.push_back(out.echo.back() / out.bare.back());
            }
        };
        const auto report = [&](const Rounds& r) {
            print("bash -c true", r.plain);
            print("wrapped true", r.wrapped);
            print("added by sandboxing (< 50 ms)", r.added);
            print("bare bwrap echo hi", r.bare);
            print("wrapped echo hi", r.echo);
            print("wrapped echo hi, line through sh", r.line);
            print("  of which wrap_command", r.wrap);
            print("  endpoint release (after)", r.release);
            print("wrapped / bare bwrap (<= 1.5x)", r.ratio, "x");
            const double ratio = spread(r.ratio).median, added = spread(r.added).median;
            std::printf("targets: added %s, ratio %s\n", added < 50 ? "ok" : "OVER", ratio <= 1.5 ? "ok" : "OVER");
        };
        Rounds small;
        measure(small);
        std::printf("-- from this small process\n");
        report(small);

        // The program's size: memory in use and idle threads.
        constexpr std::size_t kBytes = std::size_t{384} << 20;
        std::vector<char> ballast(kBytes);
        for (std::size_t i = 0; i < kBytes; i += 4096) ballast[i] = static_cast<char>(i);
        std::mutex mu;
        std::condition_variable cv;
        bool stop = false;
        std::vector<std::thread> idle;
        for (int i = 0; i < 30; ++i) {
            idle.emplace_back([&] {
                std::unique_lock lk(mu);
                cv.wait(lk, [&] { return stop; });
            });
        }
        Rounds large;
        measure(large);
        {
            std::lock_guard lk(mu);
            stop = true;
        }
        cv.notify_all();
        for (auto& t : idle) t.join();
        std::printf("-- from a caller with 384 MiB in use and 30 threads\n");
        report(large);
        benchmark::DoNotOptimize(ballast.data());
    }
    {
        // The tool call, over a manager of the program's kind (shared).
        ::setenv("ORVO_HOME", data.c_str(), 1);
        auto manager = std::make_shared<sandbox::SandboxManager>(sandbox::ManagerOptions{data, launcher});
        if (auto r = manager->initialise(sandbox::SandboxConfig{}); !r) return 1;
        const fs::path skill_dir = data / "skill-hi";
        fs::create_directories(skill_dir / "bin");
        const fs::path program = skill_dir / "bin/hi";
        if (core::write_new_file(program, "#!/bin/sh\necho hi\n", 0755)) return 1;
        if (core::write_new_file(skill_dir / "bin/fails", "#!/bin/sh\necho oops >&2\nexit 3\n", 0755)) return 1;
        orvo::tools::SkillRecord skill;
        skill.name = "hi";
        skill.base_dir = skill_dir;
        skill.resource_files = {"bin/hi", "bin/fails"};
        OneSkill reader(skill);
        const nlohmann::json input = {{"skill", "hi"}, {"script", "bin/hi"}};
        const nlohmann::json failing = {{"skill", "hi"}, {"script", "bin/fails"}};
        const std::vector<std::string> bare_file = {
            "bwrap",  "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "--dev", "/dev",
            "--proc", "/proc",         program.string()};
        std::vector<double> calls, bares, ratios, failed_calls;
        for (int round = 0; round < kRounds; ++round) {
            std::vector<double> call, bare_run, failed_call;
            for (int i = 0; i < kRuns; ++i) {
                orvo::tools::ToolContext ctx = orvo::tools::new_tool_context();
                ctx.session_key = "agent:a1:main";
                const auto start = std::chrono::steady_clock::now();
                auto r = orvo::tools::execute_skill(reader, manager, ctx, input);
                call.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                if (r.is_error || r.content.find("hi") == std::string::npos) {
                    std::fprintf(stderr, "bench_sandbox_start: the tool call failed: %s\n", r.content.c_str());
                    return 1;
                }
                bare_run.push_back(run_ms(bare_file));
                if (i % 5 == 0) {
                    const auto failed_start = std::chrono::steady_clock::now();
                    auto f = orvo::tools::execute_skill(reader, manager, ctx, failing);
                    failed_call.push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - failed_start)
                            .count());
                    if (!f.is_error || f.content.find("Script exited with code 3") == std::string::npos ||
                        f.content.find("oops") == std::string::npos) {
                        std::fprintf(stderr, "bench_sandbox_start: the failing call said: %s\n", f.content.c_str());
                        return 1;
                    }
                }
            }
            failed_calls.push_back(median(failed_call));
            calls.push_back(median(call));
            bares.push_back(median(bare_run));
            ratios.push_back(calls.back() / bares.back());
        }
        std::printf("-- a tool call: the execute tool running a skill's executable\n");
        print("bare bwrap running the file", bares);
        print("execute tool call", calls);
        print("call / bare bwrap", ratios, "x");
        print("execute tool call, script fails", failed_calls);
    }
    return 0;
}
