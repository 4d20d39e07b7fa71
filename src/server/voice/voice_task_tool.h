#pragma once
// What a function call of the realtime model does: "orvo" hands the task to
// the agent's run loop in the call's session (approvals and all) and answers
// with the run's text; any other name is refused, since the model was
// offered only "orvo" and a direct tool call would skip the run's checks.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/channel.h"

namespace orvo::tools {
struct ToolContext;
}

namespace orvo::server {

struct RunStarter;

// (call id, output text) from a tool run to the bridge.
using VoiceToolResult = std::pair<std::string, std::string>;

// The arguments object: the text read as JSON, a JSON string read again (up
// to twice); anything that is not an object in the end is {}.
nlohmann::json voice_tool_arguments(std::string_view arguments);

// {"content": text, "ok": ok}, compact.
std::string voice_tool_output(std::string_view content, bool ok);

// Runs one function call to its end and sends its result on `results`
// (dropped when the bridge is gone). Blocks for the whole agent run.
void run_voice_tool_call(std::string arguments, std::string name, const RunStarter& runs, std::string call_id,
                         std::optional<std::string> chat_id, std::shared_ptr<tools::ToolContext> context,
                         core::Sender<VoiceToolResult> results);

}  // namespace orvo::server
