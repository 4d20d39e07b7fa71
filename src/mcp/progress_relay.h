#pragma once
// What an MCP server reports of a tool call's progress, as the run's own
// events: each report is a SubagentProgress whose "current_operation" the
// interface shows on the running tool's card, with the proxy tool's name
// and the numbers beside it.
#include <memory>
#include <string>

#include "mcp/json_rpc.h"

namespace orvo::agent {
struct RunEventSender;
}

namespace orvo::mcp {

// The server's message, else "{progress}/{total}" or "{progress}" (whole
// numbers without a fraction).
std::string progress_text(const McpProgress& progress);

// Sends each report on `events`; none (no progress asked for) without a run.
ProgressSink run_progress_sink(std::shared_ptr<agent::RunEventSender> events, std::string tool);

}  // namespace orvo::mcp
