#pragma once
// A socket app whose runner calls the tools of `registry`, reads the store
// and asks its approvals through the app's pending table; with the ensured
// local user and `permissions` as the tool permissions.
#include <memory>
#include <string>

#include "agent/runner.h"
#include "db/profile_queries.h"
#include "socket_app_fixture.h"
#include "tools/registry.h"

namespace orvo::server::test {

inline void use_tool_runner(SocketApp& app, std::shared_ptr<tools::ToolRegistry> registry,
                            const std::string& permissions) {
    EXPECT_TRUE(db::ensure_local_user(*app.store));
    EXPECT_TRUE(db::set_tool_permissions(*app.store, permissions));
    app.state.tools() = registry;
    agent::RunnerServices services;
    services.sessions = app.sessions;
    services.providers = app.state.providers();
    services.store = app.store;
    services.tool_registry = std::move(registry);
    services.pending_approvals = app.state.pending_approvals();
    services.data_dir = app.dir / "data";
    services.timings.backoff_base = std::chrono::milliseconds(1);
    app.state.set_runner(std::make_shared<agent::Runner>(std::move(services)));
}

}  // namespace orvo::server::test
