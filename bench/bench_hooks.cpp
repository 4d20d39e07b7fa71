// What a hook point costs a turn when it has no enabled hook: the check
// alone, no payload (target: under 1 microsecond), with nothing registered
// and with hooks only on other points; and one filter call through the
// dispatch for comparison. Then the steering selection over the 26 built-in
// generators (target: under 100 microseconds) on a short conversation, as
// the pass runs after a tool batch. Last, a pre-send filter hook of a real
// plugin among 200 installed ones, its process answering at once (target:
// under 10 ms median per turn, the store's lookups included).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/prompt/steering.h"
#include "agent/turn/turn_hooks.h"
#include "qapp/hooks/hook_dispatch.h"
#include "qapp/hooks/hook_registry.h"
#include "qapp/package/package_files.h"
#include "qapp/plugins/plugins_startup.h"

namespace qapp = orvo::qapp;
namespace agent = orvo::agent;

namespace {

class PassThrough final : public qapp::HookHandler {
public:
    std::expected<qapp::FilterOutcome, qapp::QappError> filter(std::string_view, std::string payload) override {
        return qapp::FilterOutcome{std::move(payload), false};
    }
    std::expected<void, qapp::QappError> action(std::string_view, std::string) override { return {}; }
};

}  // namespace

static void BM_HookPointNothingRegistered(benchmark::State& state) {
    auto reg = std::make_shared<qapp::HookRegistry>();
    const std::vector<std::string> names{"web", "os", "read_file"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(agent::should_continue_hook(reg, "session", 3, names, true));
    }
}
BENCHMARK(BM_HookPointNothingRegistered);

static void BM_HookPointHooksElsewhere(benchmark::State& state) {
    auto reg = std::make_shared<qapp::HookRegistry>();
    for (int i = 0; i < 8; ++i) {
        reg->register_hook("tool.post_execute", "app" + std::to_string(i), std::make_shared<PassThrough>(), i,
                           qapp::HookKind::Action);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(agent::post_receive_hook(reg, "an answer", 0));
    }
}
BENCHMARK(BM_HookPointHooksElsewhere);

static void BM_OneFilterDispatch(benchmark::State& state) {
    auto reg = std::make_shared<qapp::HookRegistry>();
    reg->register_hook("message.post_receive", "app", std::make_shared<PassThrough>(), 0, qapp::HookKind::Filter);
    for (auto _ : state) {
        benchmark::DoNotOptimize(agent::post_receive_hook(reg, "an answer", 0));
    }
}
BENCHMARK(BM_OneFilterDispatch)->UseRealTime();

// Forty stored messages: a request, then tool calls with their results and
// short replies, a run's first dozen iterations.
static std::vector<agent::ChatMessage> short_conversation() {
    std::vector<agent::ChatMessage> out;
    for (int i = 0; i < 40; ++i) {
        agent::ChatMessage m;
        if (i % 4 == 0) {
            m.role = "user";
            m.content = "please compare the reports of region " + std::to_string(i);
        } else if (i % 4 == 1) {
            m.role = "assistant";
            m.content = "Reading it.";
            m.tool_calls = R"([{"name":"os","input":{"resource":"file","action":"read","path":"/tmp/r)" +
                           std::to_string(i) + R"("}}])";
        } else if (i % 4 == 2) {
            m.role = "tool";
            m.content = std::string(200, 'r');
            m.tool_results = R"([{"content":"rrrr","is_error":false}])";
        } else {
            m.role = "assistant";
            m.content = "Region " + std::to_string(i) + " grew in the second quarter.";
        }
        out.push_back(std::move(m));
    }
    return out;
}

static void BM_SteeringSelectionBuiltIn(benchmark::State& state) {
    agent::prompt::SteeringContext ctx;
    ctx.messages = short_conversation();
    ctx.provider = "openai";
    ctx.recent_tool_names.assign(10, "os");
    for (std::uint64_t i = 0; i < 10; ++i) ctx.tool_fingerprints.emplace_back(i, i, 0);
    ctx.user_message = "please compare the reports";
    ctx.iteration = 12;
    ctx.max_iterations = 100;
    ctx.agent_name = "Ada";
    ctx.channel = "web";
    for (auto _ : state) {
        agent::prompt::SteeringState st;  // empty: every generator is asked
        benchmark::DoNotOptimize(agent::prompt::run_steering(ctx, st));
    }
}
BENCHMARK(BM_SteeringSelectionBuiltIn)->Unit(benchmark::kMicrosecond);

// 200 flat plugins in a temporary user folder; the first has a pre-send
// filter whose executable prints its answer and exits.
static void BM_PluginFilterAmong200(benchmark::State& state) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/orvo-bench-hooks-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (!made) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path root = made;
    const std::string platform(qapp::current_platform_key());
    for (int i = 0; i < 200; ++i) {
        const std::string slug = "plugin-" + std::to_string(i);
        const fs::path dir = root / "user" / slug;
        fs::create_directories(dir);
        const std::string hooks =
            i == 0 ? R"(,"capabilities":{"hooks":[{"hook":"message.pre_send","hookType":"filter","command":"x"}]})" : "";
        std::ofstream(dir / "plugin.json") << R"({"id":"p","slug":")" << slug << R"(","name":"n","version":"1.0.0",)"
                                           << R"("platforms":{")" << platform << R"(":{"binaryName":")" << slug
                                           << R"(","sha256":"","signature":"","size":0,"downloadUrl":""}})" << hooks
                                           << "}";
        std::ofstream(dir / slug) << "#!/bin/sh\necho '{\"payload\":{\"system_prompt\":\"P\",\"message_count\":1}}'\n";
        ::chmod((dir / slug).c_str(), 0755);
    }
    auto store = std::make_shared<qapp::PluginStore>(root / "user", root / "installed", root / "data");
    auto reg = std::make_shared<qapp::HookRegistry>();
    if (qapp::start_plugin_hooks(store, *reg) != 1) state.SkipWithError("hook not registered");
    for (auto _ : state) {
        benchmark::DoNotOptimize(agent::pre_send_hook(reg, "a system prompt", 3));
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(BM_PluginFilterAmong200)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

BENCHMARK_MAIN();
