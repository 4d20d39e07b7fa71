#pragma once
// Real-time messaging operations of channel plugins (reply, post, upload,
// dm): one JSON operation handed to the agent's live bridge of the plugin,
// whose report on the request id gives the outcome.
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/plugin_tool/plugin_input.h"
#include "tools/plugin_tool/plugin_state.h"
#include "tools/tool.h"

namespace orvo::tools::plugin {

using OpFlags = std::map<std::string, std::string>;

bool is_channel_op_word(std::string_view word);

// "--key value" pairs after the operation word; a flag followed by another
// flag or by nothing is "true". A command that does not split gives none.
OpFlags parse_op_flags(std::string_view command);
// The operation object of `op`, or "missing required `--{}`".
std::expected<nlohmann::json, std::string> build_op_json(std::string_view op, const OpFlags& flags);

ToolResult channel_op(std::string_view op, const PluginInput& input, const PluginToolState& state,
                      const ToolContext& ctx);

}  // namespace orvo::tools::plugin
