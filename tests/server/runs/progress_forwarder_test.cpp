// The agent progress forwarder: what one pass sends, and the task that sends
// it at once and then every period until it is stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/runs/event_hub.h"
#include "server/runs/progress_forwarder.h"
#include "server/runs/run_registry.h"
#include "support/eventually.h"

namespace orvo::server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The "agent_progress" events the receiver holds now, without waiting.
std::vector<json> progress_events(HubReceiver& rx) {
    std::vector<HubEventPtr> taken;
    (void)rx.try_take(taken, 1000);
    std::vector<json> out;
    for (const auto& e : taken) {
        if (e->type == "agent_progress") out.push_back(e->data.get());
    }
    return out;
}

TEST(AgentProgress, NoRunNoEvent) {
    auto reg = RunRegistry::create();
    EventHub hub;
    auto rx = hub.subscribe();
    EXPECT_FALSE(forward_agent_progress_once(*reg, hub));
    EXPECT_TRUE(progress_events(rx).empty());
}

TEST(AgentProgress, OneRecordPerTopLevelRunWithItsSubRunsCounted) {
    auto reg = RunRegistry::create();
    EventHub hub;
    auto rx = hub.subscribe();
    core::CancellationToken t;
    auto parent = reg->register_run("agent:a1:web", "a1", "Ada", "user", "web", std::nullopt, t);
    auto child1 = reg->register_run("subagent:x", "a1", "Ada", "system", "web", parent.run_id(), t);
    auto child2 = reg->register_run("subagent:y", "a1", "Ada", "system", "web", parent.run_id(), t);
    parent.cells()->iteration_count = 3;
    parent.cells()->tool_call_count = 2;
    {
        std::lock_guard lk(parent.cells()->mu);
        parent.cells()->current_tool = "web";
    }
    ASSERT_TRUE(forward_agent_progress_once(*reg, hub));
    const auto events = progress_events(rx);
    ASSERT_EQ(events.size(), 1u);
    const json& runs = events[0].at("runs");
    ASSERT_EQ(runs.size(), 1u);
    const json& r = runs[0];
    EXPECT_EQ(r.at("runId"), parent.run_id());
    EXPECT_EQ(r.at("sessionKey"), "agent:a1:web");
    EXPECT_EQ(r.at("entityId"), "a1");
    EXPECT_EQ(r.at("entityName"), "Ada");
    EXPECT_EQ(r.at("origin"), "user");
    EXPECT_EQ(r.at("channel"), "web");
    EXPECT_EQ(r.at("iterationCount"), 3);
    EXPECT_EQ(r.at("toolCallCount"), 2);
    EXPECT_EQ(r.at("currentTool"), "web");
    EXPECT_TRUE(r.at("elapsedSecs").is_number_unsigned());
    EXPECT_TRUE(r.at("parentRunId").is_null());
    EXPECT_EQ(r.at("childCount"), 2);
}

TEST(AgentProgress, TheTaskSendsAtOnceThenEveryPeriodAndStops) {
    auto reg = RunRegistry::create();
    auto hub = std::make_shared<EventHub>();
    auto rx = hub->subscribe();
    core::CancellationToken t;
    std::optional<RunHandle> run = reg->register_run("agent:a1:web", "a1", "Ada", "user", "web", std::nullopt, t);
    std::vector<json> seen;
    auto collect = [&] {
        for (auto& e : progress_events(rx)) seen.push_back(std::move(e));
    };
    {
        // With an hour's period only the first pass, made at once, can send.
        AgentProgressForwarder slow(reg, hub, std::chrono::hours(1));
        EXPECT_TRUE(test::eventually([&] {
            collect();
            return !seen.empty();
        }));
        slow.stop();  // returns although the next pass is an hour away
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["runs"][0]["runId"], run->run_id());

    // A short period: the later passes follow, each a whole snapshot.
    seen.clear();
    AgentProgressForwarder fast(reg, hub, 10ms);
    EXPECT_TRUE(test::eventually([&] {
        collect();
        return seen.size() >= 3;
    }));
    for (const auto& e : seen) EXPECT_EQ(e["runs"].size(), 1u);
    fast.stop();
    // Once the run has ended, a pass sends nothing.
    run.reset();
    EXPECT_FALSE(forward_agent_progress_once(*reg, *hub));
}

}  // namespace
}  // namespace orvo::server
