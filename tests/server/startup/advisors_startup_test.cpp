// The advisors at start-up: the advisors folder is made and watched, the
// registry is loaded from its files and the stored advisors, and the
// deliberation (over the runner's own provider list, only when it holds a
// provider) is what the built-in tools are given.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "agent/routing/advisor_loader.h"
#include "agent/routing/advisor_runner.h"
#include "agent/routing/advisor_watcher.h"
#include "agent/run_request.h"
#include "handler_store_fixture.h"
#include "server/app_state.h"
#include "server/startup/startup_steps.h"
#include "server/startup/state_steps.h"
#include "support/fake_provider.h"
#include "tools/registry.h"

namespace orvo::server::test {
namespace {

// Row 30.1 of the start-up table.
types::Result<void> advisors_step(StartupContext& ctx) {
    for (const auto& row : startup_steps()) {
        if (row.number == 30) return row.parts[0].run(ctx);
    }
    return std::unexpected(types::CoreError::internal("no row 30"));
}

class AdvisorsStartup : public HandlerStoreTest {
protected:
    StartupContext context(std::vector<ai::ProviderHandle> providers) {
        StartupContext ctx;
        ctx.data_dir = home_;
        ctx.state->store = store_;
        ctx.state->runs.providers = std::make_shared<agent::ProviderList>(std::move(providers));
        return ctx;
    }
};

TEST_F(AdvisorsStartup, LoadsTheRegistryAndHandsTheDeliberationToTheTools) {
    const std::filesystem::path dir = home_ / "advisors";
    ASSERT_FALSE(std::filesystem::exists(dir));
    auto ctx = context({std::make_shared<agent::test::ScriptedProvider>()});
    ASSERT_TRUE(advisors_step(ctx));
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    ASSERT_TRUE(ctx.state->advisor_loader);
    EXPECT_EQ(ctx.state->advisor_loader->dir(), dir);
    EXPECT_EQ(ctx.state->advisor_loader->table().size(), 5u);  // the stored ones
    EXPECT_TRUE(ctx.handles.get<agent::routing::AdvisorWatcher>());
    ASSERT_TRUE(ctx.handles.get<agent::AdvisorRunner>());

    // The built-in tools' inputs carry it.
    ctx.state->tools = tools::ToolRegistry::create();
    std::shared_ptr<const tools::AdvisorDeliberation> seen;
    tools::BuiltinToolFactories factories;
    factories["agent"] = [&seen](const tools::BuiltinToolInputs& in) -> std::shared_ptr<tools::Tool> {
        seen = in.advisors;
        return nullptr;
    };
    ASSERT_TRUE(register_startup_tools(ctx, factories));
    EXPECT_EQ(seen.get(), ctx.handles.get<agent::AdvisorRunner>());
}

TEST_F(AdvisorsStartup, NoProviderNoDeliberation) {
    auto ctx = context({});
    ASSERT_TRUE(advisors_step(ctx));
    ASSERT_TRUE(ctx.state->advisor_loader);
    EXPECT_FALSE(ctx.handles.get<agent::AdvisorRunner>());
}

}  // namespace
}  // namespace orvo::server::test
