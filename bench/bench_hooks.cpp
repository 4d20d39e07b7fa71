// What a hook point costs a turn when it has no enabled hook: the check
// alone, no payload (target: under 1 microsecond), with nothing registered
// and with hooks only on other points; and one filter call through the
// dispatch for comparison.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "agent/turn_hooks.h"
#include "qapp/hook_dispatch.h"
#include "qapp/hook_registry.h"

namespace qapp = orvo::qapp;
namespace agent = orvo::agent;

namespace {

class PassThrough final : public qapp::HookHandler {
public:
    std::expected<qapp::FilterOutcome, std::string> filter(std::string_view, std::string payload) override {
        return qapp::FilterOutcome{std::move(payload), false};
    }
    std::expected<void, std::string> action(std::string_view, std::string) override { return {}; }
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

BENCHMARK_MAIN();
