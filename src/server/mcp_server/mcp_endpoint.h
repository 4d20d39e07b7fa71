#pragma once
// The system's own MCP endpoint, POST /agent/mcp: JSON-RPC 2.0, one request
// per HTTP request, no protocol session. It answers "initialize",
// "notifications/initialized", "tools/list" (the registry's tools, then
// "orvo") and "tools/call". A registry tool call passes the run loop's
// approval gates as an unattended call (origin Mcp): what a run would ask
// the owner about is refused.
#include <string>
#include <string_view>
#include <utility>

namespace orvo::server {
struct AppState;
struct RouterParts;
}  // namespace orvo::server

namespace orvo::server::mcp_server {

// The HTTP status (200) and the JSON-RPC answer text.
std::pair<int, std::string> handle_mcp_request(const AppState& state, std::string_view body);

// Binds the endpoint and the process's key into the router's parts.
void install_mcp_endpoint(RouterParts& parts);

}  // namespace orvo::server::mcp_server
