#pragma once
// The MCP servers a marketplace connector describes, stored as
// integrations tagged with the connector's id. A server started as a local
// command runs code the marketplace supplied, so it is stored switched off
// and "pending approval" until the user approves its command line; servers
// reached over HTTP connect at once. Installing the connector again updates
// its servers by name, and a changed command line needs approval again.
//
//   auto added = mcp::add_connector_servers(*integrations, config, "c1");
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::mcp {

class IntegrationService;

inline constexpr std::string_view kPendingApproval = "pending approval";

// The number of servers stored (added or updated), then the integrations
// synced; the first row that cannot be written ends it with its error.
std::expected<std::size_t, std::string> add_connector_servers(IntegrationService& integrations,
                                                              const nlohmann::json& config,
                                                              std::string_view connector_id);

}  // namespace orvo::mcp
