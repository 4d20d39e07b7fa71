#pragma once
// The endpoint's own tool "orvo": chat with the agent in an MCP session,
// emit an event on the tool event bus, list the MCP sessions, read one's
// messages or start it afresh.
//
// A chat is an unattended run (origin Mcp): whatever the run would ask the
// owner about is refused by its gates, nothing is answered on the owner's
// behalf. Chats on one session run one at a time.
#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"
#include "server/mcp_server/mcp_server_parts.h"

namespace orvo::agent {
struct RunRequest;
}

namespace orvo::server::mcp_server {

struct OrvoToolResult {
    std::string text;
    bool is_error = false;
};

// The chat's wait: `timeout_secs` when it is a non-negative integer, at most
// 600 seconds; else 300.
std::chrono::seconds orvo_chat_timeout(const nlohmann::json& args);

// The session name of "history" and "reset": `resource` as it is when it
// begins with "mcp-", else "mcp-" and `resource`.
std::string orvo_session_name(const std::string& resource);

// A run request of the MCP caller: origin Mcp, unattended, nobody to ask,
// with the main entity's permissions, operation policy and paths.
agent::RunRequest mcp_run_request(const McpServerParts& state);

// What the caller of a chat may do while it runs: give up (the run is
// stopped as at the time-out, the answer is "[Cancelled]"), and hear at
// least once a second that the chat is still running.
struct OrvoCallControl {
    core::CancellationToken cancel = core::CancellationToken::none();
    std::function<void()> on_activity;
};

// How often a running chat tells its caller it still runs.
inline constexpr std::chrono::milliseconds kChatActivityTick{1000};

OrvoToolResult run_orvo_tool(const McpServerParts& state, const nlohmann::json& args, const OrvoCallControl& control = {});

// The tool object "tools/list" ends with.
const nlohmann::json& orvo_tool_definition();

}  // namespace orvo::server::mcp_server
