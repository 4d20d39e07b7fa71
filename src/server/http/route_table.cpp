#include "server/http/route_table.h"

#include <vector>

namespace orvo::server {

// The API rows come from the wire contract (contract/routes.json: each
// route's entry, and its group, owner and stages in "groups"), generated at
// build time; a group or stage the contract names that is not declared in
// route_table.h fails the build here.
std::span<const ApiRoute> api_route_table() {
    static constexpr ApiRoute table[] = {
#include "wire/api_routes.inc"
    };
    return table;
}

std::string_view group_name(RouteGroup group) {
    static constexpr std::string_view names[] = {"A",   "B1",  "B2",  "B3",  "B4",  "B5",  "B6",  "B7",  "B8",
                                                 "B9",  "B10", "B11", "B12", "B13", "B14", "B15", "B16", "B17",
                                                 "B18", "B19", "B20", "B21", "B22", "B23", "B24", "C"};
    return names[static_cast<std::size_t>(group)];
}

std::span<const TopLevelRoute> top_level_route_table() {
    static const std::vector<TopLevelRoute> table = {
        {"GET", "/health", "health_check"},
        {"GET", "/server.json", "server_info"},
        {"POST", "/agent/mcp", "mcp_endpoint"},
        {"GET", "/.well-known/oauth-protected-resource", "oauth_discovery_not_found"},
        {"GET", "/.well-known/oauth-protected-resource/{*path}", "oauth_discovery_not_found"},
        {"GET", "/.well-known/oauth-authorization-server", "oauth_discovery_not_found"},
        {"GET", "/.well-known/oauth-authorization-server/{*path}", "oauth_discovery_not_found"},
        {"GET", "/.well-known/openid-configuration", "oauth_discovery_not_found"},
        {"GET", "/auth/orvoai/callback", "orvoai_oauth_callback"},
        {"GET", "/ws", "ws_upgrade", true},
        {"GET", "/ws/app/{agent_id}", "app_ws_upgrade", true},
        {"GET", "/ws/extension", "extension_ws_upgrade", true},
        {"GET", "/ws/voice/conversation", "voice_ws_upgrade", true},
        {"GET", "/apps/{agent_id}/ui/{*path}", "serve_app_ui"},
        {"GET", "/sdk/orvo.global.js", "app_sdk_script"},
    };
    return table;
}

}  // namespace orvo::server
