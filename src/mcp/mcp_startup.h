#pragma once
// The MCP client as the server starts it: the client, its bridge over the
// tool registry and the integration service; the `mcp` tool; the reconnect
// of the saved integrations, in the background. Later, once the state is
// complete, the OAuth token refresher over the integration service.
#include <memory>

namespace orvo::db {
class Store;
}
namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::mcp {

class McpBridge;
class IntegrationService;
class McpTokenRefresher;

struct McpClientParts {
    std::shared_ptr<McpBridge> bridge;
    std::shared_ptr<IntegrationService> integrations;
};

// Nothing without a registry or a store. The credential key was chosen
// with the provider list; without one the stored MCP credentials cannot be
// opened (those integrations need re-authorising), the rest works.
McpClientParts start_mcp_client(const std::shared_ptr<tools::ToolRegistry>& registry,
                                std::shared_ptr<db::Store> store);

// The running refresher (its first pass runs at once); none without the
// integration service. Its stop() ends it: no renewal starts after, one
// under way ends first.
std::shared_ptr<McpTokenRefresher> start_mcp_token_refresher(std::shared_ptr<IntegrationService> integrations);

}  // namespace orvo::mcp
