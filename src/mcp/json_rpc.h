#pragma once
// JSON-RPC 2.0 messages as the MCP transports exchange them: the lines we
// write (requests, notifications, answers to the server's requests) and the
// reading of one incoming message into what it is.
//
// A message with "method" is the server's request (it has an id) or
// notification; only a message without "method" that has "result" or
// "error" and an integer id is an answer to one of our requests.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"

namespace orvo::mcp {

// The answer to our request `id`: the whole message.
struct RpcResponse {
    std::int64_t id = 0;
    core::JsonValue message;
};
// A request from the server: we answer it (ping) or refuse it.
struct RpcServerRequest {
    core::JsonValue id;  // string or number, echoed back as it came
    std::string method;
};
struct RpcNotification {
    std::string method;
};
// Not JSON, or JSON that is none of the above (an id we cannot route, ...).
struct RpcInvalid {
    enum class Kind : std::uint8_t { Shape, NotJson };
    std::string reason;
    Kind kind = Kind::Shape;
};

using RpcMessage = std::variant<RpcResponse, RpcServerRequest, RpcNotification, RpcInvalid>;

// Reads one message (one stdio line, one SSE data block, one HTTP body).
RpcMessage read_rpc_message(std::string_view text);
// The same for a value already parsed.
RpcMessage classify_rpc_message(const nlohmann::json& value);

// Compact lines, members in ascending key order, no "\n".
std::string rpc_request_text(std::int64_t id, std::string_view method, const nlohmann::json& params);
std::string rpc_notification_text(std::string_view method, const nlohmann::json& params);
// {"id":…,"jsonrpc":"2.0","result":{}} for a ping.
std::string rpc_empty_result_text(const nlohmann::json& id);
// {"error":{"code":-32601,"message":"Method not found"},"id":…,"jsonrpc":"2.0"}.
std::string rpc_method_not_found_text(const nlohmann::json& id);

// The error text of an answer that carries "error" (any value, null
// included): its string "message", else "unknown error"; none when the
// answer has no "error" member.
std::optional<std::string> rpc_error_message(const nlohmann::json& answer);

// A notifications/progress of a request of ours: how far, of how much, and
// the server's words for it.
struct McpProgress {
    double progress = 0;
    std::optional<double> total;
    std::string message;
};
using ProgressSink = std::function<void(const McpProgress&)>;

// The progress `message` reports for our request `token` (we send each
// request's id as its progress token); none for any other message.
std::optional<McpProgress> read_progress(const nlohmann::json& message, std::int64_t token);
// The progress token a notifications/progress names, when it is an integer.
std::optional<std::int64_t> progress_token_of(const nlohmann::json& message);
// `params` asking for progress under `token` (in "_meta").
nlohmann::json with_progress_token(nlohmann::json params, std::int64_t token);

// The "initialize" parameters this client sends.
nlohmann::json initialize_params();
inline constexpr std::string_view kProtocolVersion = "2025-06-18";
inline constexpr std::string_view kClientName = "orvo";
inline constexpr std::string_view kClientVersion = "0.12.14";

}  // namespace orvo::mcp
