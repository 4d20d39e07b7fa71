// Start-up step 33 builds the concurrency limits from MaxConcurrentRuns,
// starts the resource probe, and the application-state step hands the
// controller to the runner.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "agent/concurrency/concurrency_controller.h"
#include "agent/concurrency/concurrency_startup.h"
#include "agent/runner.h"
#include "server/app_state.h"
#include "server/startup/startup_steps.h"

namespace orvo::server {
namespace {

TEST(ConcurrencyStartup, LimitsFromTheConfigurationReachTheRunner) {
    struct Row {
        std::uint64_t configured, max_runs, tools;
    };
    for (auto [configured, max_runs, tools] : {Row{0, 100, 25}, Row{1, 2, 8}, Row{12, 12, 8}}) {
        SCOPED_TRACE(configured);
        StartupContext ctx;
        ctx.config.Runtime.MaxConcurrentRuns = configured;
        std::vector<StartupStep> steps;
        for (const auto& s : startup_steps()) {
            if (s.number == 33 || s.number == 37) steps.push_back(s);
        }
        ASSERT_EQ(steps.size(), 2u);
        ASSERT_TRUE(run_startup_steps(ctx, steps));
        const auto& c = ctx.state->concurrency;
        ASSERT_TRUE(c);
        EXPECT_TRUE(ctx.handles.get<agent::concurrency::ResourceProbe>());
        EXPECT_EQ(c->max_runs(), max_runs);
        EXPECT_EQ(c->tool_permits(), tools);
        // The first ceiling follows available memory, never past the cap.
        EXPECT_GE(c->ceiling(), agent::concurrency::ConcurrencyController::floor);
        EXPECT_LE(c->ceiling(), max_runs);
        EXPECT_EQ(c->effective() + c->held(), max_runs);
        ASSERT_TRUE(ctx.state->runs.runner);
        EXPECT_EQ(ctx.state->runs.runner->services().concurrency, c);
    }
}

}  // namespace
}  // namespace orvo::server
