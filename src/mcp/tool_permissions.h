#pragma once
// The tool-permission block of an MCP integration (allow, ask or deny per
// server tool, a default for the rest, and the tools the server is known to
// offer), and the routes' reading and replacing of it. A replacement is a
// read-modify-write in one immediate transaction, as are the sync of known
// tools and the remembered "always" approvals.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "types/error.h"

namespace orvo::db {
class Store;
struct McpIntegration;
}  // namespace orvo::db
namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::mcp {

struct McpServerPermissions {
    std::string default_access = "ask";
    std::map<std::string, std::string> tools;  // the per-tool settings
    std::vector<std::string> known;            // in the order last recorded
};

bool is_access_text(std::string_view text);
// NULL or unreadable text is the empty block (default ask); settings that
// are not one of the three texts are left out.
McpServerPermissions read_tool_permissions(const std::optional<std::string>& text);
// {"default":...,"tools":{...},"known":[...]}, in that order.
std::string write_tool_permissions(const McpServerPermissions& p);
// The tool's own setting, else the default for a known tool, else "ask".
std::string tool_permission_lookup(const McpServerPermissions& p, std::string_view tool);

// One known tool of the server as the routes show it: its own setting (none:
// the default applies), the access that applies, and the registered
// proxy's description (none when the proxy is not registered).
struct ToolPermissionView {
    std::string name;
    std::optional<std::string> description;
    std::string effective;
    std::optional<std::string> own_access;
};

// The routes' view: the default and each tool in the order of `known`.
struct ToolPermissionsView {
    std::string default_access;
    std::vector<ToolPermissionView> tools;
};

ToolPermissionsView tool_permissions_view(const tools::ToolRegistry* registry, const db::McpIntegration& row,
                                          const McpServerPermissions& p);

types::Result<ToolPermissionsView> get_integration_tool_permissions(const db::Store& store,
                                                                    const tools::ToolRegistry* registry,
                                                                    std::string_view id);
// Validates the default and every setting (400 texts), then replaces the
// default and the settings whole; `known` stays.
types::Result<ToolPermissionsView> update_integration_tool_permissions(const db::Store& store,
                                                                       const tools::ToolRegistry* registry,
                                                                       std::string_view id,
                                                                       std::string_view default_access,
                                                                       const std::map<std::string, std::string>& tools);

}  // namespace orvo::mcp
