#include "server/tools/tools_startup.h"

#include "agent/advisor_runner.h"
#include "core/log.h"
#include "core/runtime.h"
#include "mcp/bridge.h"
#include "mcp/client.h"
#include "mcp/integrations.h"
#include "mcp/proxy_tool.h"
#include "secrets/credential.h"
#include "server/runs/event_hub.h"
#include "tools/registry.h"
#include "tools/skills/execute_reader.h"
#include "tools/tool_search.h"

namespace orvo::server {

types::Result<void> register_startup_tools(StartupContext& ctx, const tools::BuiltinToolFactories& factories) {
    const auto& registry = ctx.state.tools;
    if (!registry) return {};
    if (ctx.state.store) registry->set_store(ctx.state.store);
    tools::BuiltinToolInputs inputs;
    inputs.registry = registry;
    inputs.store = ctx.state.store;
    inputs.cloud_api_url = ctx.config.OrvoAI.ApiURL;
    inputs.sandbox = ctx.state.sandbox;
    inputs.skill_loader = ctx.state.skill_loader;
    inputs.skill_reader = tools::make_loader_skill_reader(ctx.state.skill_loader, ctx.state.store);
    inputs.advisors = ctx.state.advisor_runner;
    inputs.orchestrator_slot = ctx.state.orchestrator_slot;
    if (ctx.state.hub) inputs.events = server::EventHub::event_sink(ctx.state.hub);
    tools::register_builtin_tools(inputs, factories);
    start_mcp_client(ctx);
    // tool_search comes last of what exists now.
    registry->register_tool(tools::make_tool_search_tool(registry));
    return {};
}

void start_mcp_client(StartupContext& ctx) {
    const auto& registry = ctx.state.tools;
    if (!registry || !ctx.state.store) return;
    // The credential key was chosen with the provider list; without one the
    // stored MCP credentials cannot be opened (those integrations need
    // re-authorising), the rest works.
    auto client = std::make_shared<mcp::McpClient>(secrets::credential_encryptor().cipher());
    auto registrar = std::make_shared<mcp::RegistryRegistrar>(registry);
    auto bridge = std::make_shared<mcp::McpBridge>(client, registrar);
    auto service = std::make_shared<mcp::IntegrationService>(ctx.state.store, bridge);
    registrar->set_service(service);
    registry->set_mcp_bridge(bridge);
    registry->register_tool(mcp::make_mcp_tool(bridge));
    ctx.state.mcp_bridge = bridge;
    ctx.state.integrations = service;
    core::spawn([service] { service->reconnect_on_startup(); }, "reconnect_mcp_on_startup");
}

types::Result<void> builtin_tools_step(StartupContext& ctx) {
    return register_startup_tools(ctx, tools::default_builtin_tool_factories());
}

}  // namespace orvo::server
