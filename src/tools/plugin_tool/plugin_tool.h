#pragma once
// The `plugin` tool: the one way an agent reaches installed plugins. It
// lists them, searches the marketplace, reads their bundled command
// documentation and declared events, runs their commands (and the channel
// operations of live bridges), and calls typed capability operations on the
// plugin bound to them.
//
//   registry->register_tool(make_plugin_tool(std::move(state)));
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/plugin_tool/plugin_state.h"
#include "tools/tool.h"

namespace orvo::tools::plugin {

// Reads the input and answers the call by its action or operation.
ToolResult dispatch_plugin_call(const nlohmann::json& args, const PluginToolState& state, const ToolContext& ctx);

// The time a call may take: its command's effective time-out plus 150 s, so
// that one sign-in and the retry fit.
std::chrono::milliseconds plugin_call_timeout(const nlohmann::json& args, const PluginToolState& state);

std::shared_ptr<Tool> make_plugin_tool(PluginToolState state);

}  // namespace orvo::tools::plugin
