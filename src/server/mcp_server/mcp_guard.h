#pragma once
// The key check in front of the MCP endpoint and its refusal. The key is
// always required; a process without one refuses every request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_types.h"

namespace orvo::server::mcp_server {

inline constexpr std::string_view kKeyRequired = "MCP API key required (set ORVO_MCP_API_KEY)";
inline constexpr std::string_view kBadHeaderFormat = "invalid authorization header format";
inline constexpr std::string_view kInvalidKey = "invalid MCP API key";

// Why a request was refused; its text is the constant above of that name.
enum class KeyRefusal : std::uint8_t { KeyRequired, BadHeaderFormat, InvalidKey };
std::string_view key_refusal_text(KeyRefusal refusal);

// 401, application/json, {"error":{"code":-32000,"message":...},"id":null,"jsonrpc":"2.0"},
// with WWW-Authenticate: Bearer realm="orvo" (and error="invalid_request"
// for a malformed header, error="invalid_token" for a wrong key).
net::Response mcp_unauthorized_response(KeyRefusal refusal);

// Why a request whose first Authorization value is `authorization` (none:
// no header) is refused, or nothing when it presents `key` ("Bearer" in any
// letter case, one space, the key; compared in constant time). An empty
// `key` refuses everything.
std::optional<KeyRefusal> mcp_api_key_refusal(std::string_view key, std::optional<std::string_view> authorization);

// The refusal answer for `req`, or nothing when it may pass.
std::optional<net::Response> mcp_api_key_guard(std::string_view key, const net::Request& req);

}  // namespace orvo::server::mcp_server
