/*
 * Builds the MCP objects in dependency order and starts their background work. The registrar feeds
 * the bridge, the bridge feeds the service, and the service is then handed back to the registrar.
 */
#include "mcp/mcp_startup.h"

#include "core/runtime.h"
#include "mcp/bridge.h"
#include "mcp/client.h"
#include "mcp/integrations.h"
#include "mcp/proxy_tool.h"
#include "mcp/token_refresher.h"
#include "secrets/credential.h"
#include "tools/registry.h"

namespace orvo::mcp {

McpClientParts start_mcp_client(const std::shared_ptr<tools::ToolRegistry>& registry,
                                std::shared_ptr<db::Store> store) {
    if (!registry || !store) return {};
    auto client = std::make_shared<McpClient>(secrets::credential_encryptor().cipher());
    auto registrar = std::make_shared<RegistryRegistrar>(registry);
    auto bridge = std::make_shared<McpBridge>(client, registrar);
    auto service = std::make_shared<IntegrationService>(std::move(store), bridge);
    // Closes the circle: the service needs the bridge, which needs the registrar, so the registrar
    // can learn of the service only now, before the reconnect starts.
    registrar->set_service(service);
    registry->set_mcp_bridge(bridge);
    registry->register_tool(make_mcp_tool(bridge));
    // The task holds its own shared_ptr, so the service outlives the reconnect even if the caller
    // drops the returned parts.
    core::spawn([service] { service->reconnect_on_startup(); }, "reconnect_mcp_on_startup");
    return {std::move(bridge), std::move(service)};
}

std::shared_ptr<McpTokenRefresher> start_mcp_token_refresher(std::shared_ptr<IntegrationService> integrations) {
    if (!integrations) return nullptr;
    auto refresher = std::make_shared<McpTokenRefresher>(std::move(integrations));
    refresher->start();
    return refresher;
}

}  // namespace orvo::mcp
