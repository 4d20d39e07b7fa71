#pragma once
// What the integration route groups (the saved MCP servers, their tools and
// their OAuth sign-in) read.
#include <cstdint>
#include <memory>
#include <string>

#include "server/http/api_routes.h"

namespace orvo::db {
class Store;
}
namespace orvo::mcp {
class McpBridge;
class IntegrationService;
}  // namespace orvo::mcp
namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::server {

struct IntegrationRoutes {
    std::shared_ptr<db::Store> store;
    // Both empty when the MCP client did not start.
    std::shared_ptr<mcp::IntegrationService> integrations;
    std::shared_ptr<mcp::McpBridge> mcp_bridge;
    std::shared_ptr<tools::ToolRegistry> tools;
    // Where OAuth redirects come back to: the server's port and the
    // configured cloud tunnel URL.
    std::uint16_t port = 0;
    std::string tunnel_url;
};

}  // namespace orvo::server
