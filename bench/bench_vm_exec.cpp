// One vm exec of `true` on the host back end: the tool's whole path (a
// session, the spawn request, the sandboxed daemon's fork and exec of
// /bin/sh, the output and exit notifications, the session's removal), 50
// runs after one warm-up, median and spread. Target: median under 5 ms.
//
//   build/bench/bench_vm_exec
//
// The daemon is build/orvo-guestd and the sandbox launcher
// build/orvo-sandbox-init, both built beside the orvo program.
//
// Measured on the 15-core development machine under a load average of
// about 40: median 0.92-0.99 ms (min 0.85 ms, max 1.7 ms) in three runs;
// 5.5 ms in a run at a load of 39 while other builds were linking.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "sandbox/sandbox_manager.h"
#include "tools/tool_context.h"
#include "vm/host_backend.h"
#include "vm/vm_tool.h"

namespace fs = std::filesystem;
namespace sandbox = orvo::sandbox;
namespace vm = orvo::vm;

int main() {
    char tmpl[] = "/tmp/orvo-bench-vm-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path data(tmpl);
    std::error_code ec;
    const fs::path build = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
    int status = 0;
    {
        auto manager = std::make_shared<sandbox::SandboxManager>(sandbox::ManagerOptions{data, build / "orvo-sandbox-init"});
        if (auto r = manager->initialise(sandbox::SandboxConfig{}); !r) {
            std::fprintf(stderr, "bench_vm_exec: no sandbox: %s\n", r.error().message().c_str());
            return 1;
        }
        vm::VmSetup setup;
        setup.backend = vm::BackendKind::Host;
        setup.link_factory = vm::host_link_factory(manager, data, build / "orvo-guestd");
        auto slot = std::make_shared<vm::VmSlot>();
        auto tool = vm::make_vm_tool(slot, setup);
        const auto ctx = orvo::tools::new_tool_context();
        const nlohmann::json input = {{"action", "exec"}, {"command", "true"}};
        auto first = tool->execute(ctx, input);  // starts the daemon
        if (first.is_error) {
            std::fprintf(stderr, "bench_vm_exec: %s\n", first.content.c_str());
            return 1;
        }
        std::vector<double> ms;
        for (int i = 0; i < 50; ++i) {
            const auto start = std::chrono::steady_clock::now();
            auto r = tool->execute(ctx, input);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            benchmark::DoNotOptimize(r);
            if (r.is_error || r.content != "(no output)") {
                std::fprintf(stderr, "bench_vm_exec: %s\n", r.content.c_str());
                status = 1;
                break;
            }
        }
        std::sort(ms.begin(), ms.end());
        if (!ms.empty())
            std::printf("vm exec `true` (host back end): median %.2f ms, min %.2f ms, max %.2f ms over %zu runs\n",
                        ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
        slot->stop();
    }
    fs::remove_all(data, ec);
    return status;
}
