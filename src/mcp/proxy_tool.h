#pragma once
// The tools through which agents reach connected MCP servers: one proxy per
// server tool ("mcp__{server}__{tool}", deferred, found by tool_search), the
// `mcp` tool that lists the connected servers, and the registrar that adds
// and removes the proxies in the tool registry and keeps each server's
// tool-permission block in step with its tools.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/bridge.h"

namespace orvo::tools {
class Tool;
class ToolRegistry;
}  // namespace orvo::tools

namespace orvo::mcp {

class IntegrationService;

// Turns string arguments back into objects or arrays where the tool's
// schema asks for one (top-level members only).
nlohmann::json coerce_json_string_arguments(const nlohmann::json& schema, nlohmann::json arguments);

// The `mcp` listing tool.
std::shared_ptr<tools::Tool> make_mcp_tool(std::shared_ptr<McpBridge> bridge);

// The registrar over the tool registry. The service is set once it exists
// (the bridge is built before it); proxies registered before that log a
// warning and are skipped.
class RegistryRegistrar : public McpToolRegistrar {
public:
    explicit RegistryRegistrar(std::weak_ptr<tools::ToolRegistry> registry) : registry_(std::move(registry)) {}
    void set_service(std::weak_ptr<IntegrationService> service) { service_ = std::move(service); }

    void register_mcp_proxy(std::string_view name, std::string_view server_tool_name, std::string_view description,
                            core::OptionalJson input_schema, std::string_view integration_id) override;
    void unregister_mcp_proxy(std::string_view name) override;
    void sync_mcp_tool_permissions(std::string_view integration_id, const std::vector<std::string>& tool_names) override;
    // The `mcp` tool's offered description lists the connected servers.
    void servers_changed() override;

private:
    std::weak_ptr<tools::ToolRegistry> registry_;
    std::weak_ptr<IntegrationService> service_;
};

// The permission block after the server's current tools: new names become
// known (an explicit "ask" entry when the default is allow), vanished ones
// leave; none when nothing changed.
std::optional<std::string> synced_permissions(std::optional<std::string_view> stored,
                                              const std::vector<std::string>& tool_names);

}  // namespace orvo::mcp
