// The run loop's wrapper around a tool call: permit, time-out, execution.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tool_calls/tool_call.h"
#include "core/cancellation.h"
#include "core/runtime.h"
#include "core/semaphore.h"
#include "tools/registry.h"

namespace orvo::agent {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class TestTool : public tools::Tool {
public:
    using Run = std::function<tools::ToolResult(const tools::ToolContext&)>;
    TestTool(std::string name, tools::ResourceKind kind, std::optional<std::chrono::milliseconds> timeout, Run run)
        : name_(std::move(name)), kind_(kind), timeout_(timeout), run_(std::move(run)) {}
    std::string_view name() const override { return name_; }
    std::string description() const override { return "test tool"; }
    json input_schema() const override { return {{"type", "object"}}; }
    tools::ResourceKind resource_kind(const json&) const override { return kind_; }
    std::optional<std::chrono::milliseconds> timeout_for(const json&) const override { return timeout_; }
    tools::ToolResult execute(const tools::ToolContext& ctx, json) const override { return run_(ctx); }

private:
    std::string name_;
    tools::ResourceKind kind_;
    std::optional<std::chrono::milliseconds> timeout_;
    Run run_;
};

// A body that ignores its token and ends only when the test lets it.
struct Gate {
    core::CancellationToken open, entered, finished, saw_cancel;
};

tools::ToolContext context() {
    tools::ToolContext ctx;
    ctx.cancel = core::CancellationToken();
    return ctx;
}

TEST(ToolCall, EachCallHoldsOneToolPermitWhileItRuns) {
    auto registry = tools::ToolRegistry::create();
    core::Semaphore permits(2);
    std::size_t in_use_during = 0;
    registry->register_tool(
        std::make_shared<TestTool>("probe", tools::ResourceKind::None, std::nullopt, [&](const tools::ToolContext&) {
            in_use_during = permits.in_use();
            return tools::tool_result_ok("done");
        }));
    auto r = run_tool_call(registry, permits, "probe", json::object(), context());
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content, "done");
    EXPECT_EQ(in_use_during, 1u);
    EXPECT_EQ(permits.in_use(), 0u);
    // Refusals of the execution path come back as results too.
    auto unknown = run_tool_call(registry, permits, "nope", json::object(), context());
    EXPECT_TRUE(unknown.is_error);
    EXPECT_TRUE(unknown.content.starts_with("TOOL ERROR: nope does not exist.")) << unknown.content;
}

TEST(ToolCall, ATimedOutToolFreesItsPermitsAtOnceAndItsLateResultIsDropped) {
    auto registry = tools::ToolRegistry::create();
    core::Semaphore permits(1);
    auto gate = std::make_shared<Gate>();
    registry->register_tool(
        std::make_shared<TestTool>("slow", tools::ResourceKind::Browser, 1000ms, [gate](const tools::ToolContext& ctx) {
            gate->entered.cancel();
            gate->open.wait();
            if (ctx.cancel.is_cancelled()) gate->saw_cancel.cancel();
            gate->finished.cancel();
            return tools::tool_result_ok("late");
        }));
    registry->register_tool(
        std::make_shared<TestTool>("next", tools::ResourceKind::Browser, std::nullopt,
                                   [](const tools::ToolContext&) { return tools::tool_result_ok("next ran"); }));

    auto r = run_tool_call(registry, permits, "slow", json::object(), context());
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "Tool 'slow' timed out after 1s");
    EXPECT_TRUE(gate->entered.is_cancelled());
    EXPECT_FALSE(gate->finished.is_cancelled());  // the body still runs
    EXPECT_EQ(permits.in_use(), 0u);
    EXPECT_FALSE(registry->browser_permit().held());
    // The next browser call gets the browser and the one tool permit.
    auto next = run_tool_call(registry, permits, "next", json::object(), context());
    EXPECT_EQ(next.content, "next ran");
    // The abandoned body was told to stop; what it returns goes nowhere.
    gate->open.cancel();
    ASSERT_TRUE(gate->finished.wait_for(20s));
    EXPECT_TRUE(gate->saw_cancel.is_cancelled());
    EXPECT_FALSE(registry->browser_permit().held());
}

TEST(ToolCall, ACancelledRunAbandonsTheCall) {
    auto registry = tools::ToolRegistry::create();
    core::Semaphore permits(1);
    auto gate = std::make_shared<Gate>();
    registry->register_tool(std::make_shared<TestTool>("wait", tools::ResourceKind::Screen, std::nullopt,
                                                       [gate](const tools::ToolContext& ctx) {
                                                           gate->entered.cancel();
                                                           gate->open.wait();  // deaf to its token
                                                           if (ctx.cancel.is_cancelled()) gate->saw_cancel.cancel();
                                                           gate->finished.cancel();
                                                           return tools::tool_result_ok("late");
                                                       }));
    auto ctx = context();
    std::jthread canceller([&] {
        gate->entered.wait();
        ctx.cancel.cancel();
    });
    auto r = run_tool_call(registry, permits, "wait", json::object(), ctx);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "Error: tool call cancelled");
    EXPECT_EQ(permits.in_use(), 0u);
    EXPECT_FALSE(registry->screen_permit().held());
    gate->open.cancel();
    ASSERT_TRUE(gate->finished.wait_for(20s));
    EXPECT_TRUE(gate->saw_cancel.is_cancelled());
    // A run cancelled before the call does not start the tool.
    auto again = run_tool_call(registry, permits, "wait", json::object(), ctx);
    EXPECT_EQ(again.content, "Error: tool call cancelled");
    EXPECT_EQ(permits.in_use(), 0u);
}

TEST(ToolCall, TimeoutAndSwitchedOffCategory) {
    auto registry = tools::ToolRegistry::create();
    registry->register_tool(std::make_shared<TestTool>(
        "t", tools::ResourceKind::None, 42s, [](const tools::ToolContext&) { return tools::tool_result_ok(""); }));
    EXPECT_EQ(tool_timeout(*registry, "t", json::object()), std::chrono::milliseconds(42s));
    EXPECT_EQ(tool_timeout(*registry, "T", json::object()), std::nullopt);
    EXPECT_EQ(tool_timed_out_text("t", kDefaultToolTimeout), "Tool 't' timed out after 300s");

    using Map = std::optional<std::map<std::string, bool>>;
    const std::vector<std::pair<Map, std::optional<bool>>> cases = {
        {std::nullopt, std::nullopt},    {Map(std::map<std::string, bool>{}), false},
        {Map({{"web", false}}), false},  {Map({{"shell", true}}), false},
        {Map({{"shell", false}}), true},
    };
    for (const auto& [map, expected] : cases) EXPECT_EQ(category_switched_off(map, "shell"), expected);
}

TEST(ToolCall, ManyCallsKeepThePoolsThreadCountBounded) {
    // Tool bodies run on the process's pool: thousands of calls from a few
    // runs reuse its threads instead of adding one per call.
    constexpr int kCallers = 4;
    constexpr int kCallsEach = 500;
    auto registry = tools::ToolRegistry::create();
    core::Semaphore permits(kCallers);
    auto& pool = core::Runtime::global();
    std::atomic<std::size_t> most{0};
    registry->register_tool(
        std::make_shared<TestTool>("count", tools::ResourceKind::None, std::nullopt, [&](const tools::ToolContext&) {
            const std::size_t now = pool.thread_count();
            std::size_t seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {}
            return tools::tool_result_ok("ok");
        }));
    // Warm the pool up to the callers' width first, so that the bound below
    // holds whatever other work started threads before this test.
    {
        core::CancellationToken all_in;
        std::atomic<int> in{0};
        std::vector<core::JoinHandle<void>> warm;
        for (int i = 0; i < kCallers; ++i)
            warm.push_back(core::spawn([&] {
                if (++in == kCallers) all_in.cancel();
                all_in.wait_for(30s);
            }));
        for (auto& h : warm) h.join();
    }
    const std::size_t before = pool.thread_count();
    std::atomic<int> failed{0};
    {
        std::vector<std::jthread> callers;
        for (int c = 0; c < kCallers; ++c) {
            callers.emplace_back([&] {
                for (int i = 0; i < kCallsEach; ++i) {
                    auto r = run_tool_call(registry, permits, "count", json::object(), context());
                    if (r.is_error || r.content != "ok") ++failed;
                }
            });
        }
    }
    EXPECT_EQ(failed.load(), 0);
    // Each caller has at most one body running. A thread that has finished
    // a body is usually back on the idle list before its caller's next call,
    // but on a busy machine it can be held off the processor in between, and
    // the next call then starts a thread: the pool promises reuse, not an
    // exact width, so the bound leaves room for a few such delays per caller
    // and still fails far below a thread per call.
    EXPECT_LE(most.load(), before + 8 * kCallers) << "before " << before;
    EXPECT_EQ(permits.in_use(), 0u);
}

}  // namespace
}  // namespace orvo::agent
