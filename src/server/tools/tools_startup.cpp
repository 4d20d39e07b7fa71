#include "server/tools/tools_startup.h"

#include "core/log.h"
#include "server/runs/event_hub.h"
#include "tools/registry.h"
#include "tools/tool_search.h"

namespace orvo::server {

types::Result<void> register_startup_tools(StartupContext& ctx, const tools::BuiltinToolFactories& factories) {
    const auto& registry = ctx.state.tools;
    if (!registry) return {};
    if (ctx.state.store) registry->set_store(ctx.state.store);
    tools::BuiltinToolInputs inputs;
    inputs.registry = registry;
    inputs.store = ctx.state.store;
    inputs.sandbox = ctx.state.sandbox;
    inputs.orchestrator_slot = ctx.state.orchestrator_slot;
    if (ctx.state.hub) inputs.events = server::EventHub::event_sink(ctx.state.hub);
    tools::register_builtin_tools(inputs, factories);
    // The master key and the MCP client join this step with their
    // subsystems; tool_search comes last of what exists now.
    registry->register_tool(tools::make_tool_search_tool(registry));
    return {};
}

types::Result<void> builtin_tools_step(StartupContext& ctx) {
    return register_startup_tools(ctx, tools::default_builtin_tool_factories());
}

}  // namespace orvo::server
