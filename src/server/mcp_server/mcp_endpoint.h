#pragma once
// The system's own MCP endpoint, POST /agent/mcp: JSON-RPC 2.0, one request
// per HTTP request, no protocol session. It answers "initialize", "ping",
// "tools/list" (the registry's tools, then "orvo") and "tools/call"; a
// notification (a "notifications/..." method without an id) is taken with
// 202 and no body, and notifications/cancelled stops the running chat it
// names. A JSON-RPC response a client posts is taken the same way. A client
// whose Accept names event streams and not JSON gets each answer as an
// event stream of that one message. A registry tool call passes the run loop's approval gates as an
// unattended call (origin Mcp): what a run would ask the owner about is
// refused.
//
// A request whose MCP-Protocol-Version header names a version we do not
// speak is refused with 400. A chat of the "orvo" tool whose request asks
// for progress (params._meta.progressToken) from a client that accepts
// event streams is answered as one: a notifications/progress event at
// least every kProgressInterval while the chat runs, then the answer; a
// client that goes away stops the chat.
#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "net/http_types.h"
#include "server/mcp_server/mcp_server_parts.h"

namespace orvo::server {
struct RouterParts;
}

namespace orvo::server::mcp_server {

inline constexpr std::array<std::string_view, 4> kMcpProtocolVersions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                         "2025-11-25"};
inline constexpr std::chrono::milliseconds kProgressInterval{2000};

// The answer to one request that passed the key check.
net::Response handle_mcp_request(const McpServerParts& state, const net::Request& req, std::string_view body);

// Binds the endpoint over `server` and the process's key into the router's parts.
void install_mcp_endpoint(RouterParts& parts, McpServerParts server);

}  // namespace orvo::server::mcp_server
