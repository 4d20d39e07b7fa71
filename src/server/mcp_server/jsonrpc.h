#pragma once
// The JSON-RPC 2.0 records of the MCP endpoint: one request object per
// HTTP body, one answer object per HTTP answer.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"

namespace orvo::server::mcp_server {

inline constexpr std::int32_t kParseError = -32700;
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kUnauthorised = -32000;
inline constexpr std::int32_t kServerError = -32000;  // a request refused before it is read

struct JsonRpcRequest {
    std::string jsonrpc;      // required text; its value is not compared
    std::string method;       // required text
    core::JsonValue params;   // null when absent
    core::JsonValue id;       // null when absent or null: no id
};

// One JSON value (white space around it allowed) that is an object with a
// text `jsonrpc` and a text `method`; other members are ignored, a member
// given twice is refused. The error is the reader's description of the
// fault, with its position where it has one.
std::expected<JsonRpcRequest, std::string> parse_jsonrpc_request(std::string_view body);

// Whether `body` is a JSON-RPC response object (an `id` with a `result` or
// an `error`, no `method`): what a client sends back to a request of ours.
bool is_jsonrpc_response(std::string_view body);

// The answer objects, members in the order jsonrpc, id, result / error; the
// id is left out when it is null.
std::string jsonrpc_result(const nlohmann::json& id, const nlohmann::json& result);
std::string jsonrpc_error(const nlohmann::json& id, std::int32_t code, std::string_view message);

}  // namespace orvo::server::mcp_server
