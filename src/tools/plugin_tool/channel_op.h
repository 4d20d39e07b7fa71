#pragma once
// Real-time messaging operations of channel plugins (reply, post, upload,
// dm): one JSON operation handed to the agent's live bridge of the plugin,
// whose report on the request id gives the outcome.
#include <string_view>

#include "tools/plugin_tool/op_flags.h"
#include "tools/plugin_tool/plugin_input.h"
#include "tools/plugin_tool/plugin_state.h"
#include "tools/tool.h"

namespace orvo::tools::plugin {

ToolResult channel_op(std::string_view op, const PluginInput& input, const PluginToolState& state,
                      const ToolContext& ctx);

}  // namespace orvo::tools::plugin
