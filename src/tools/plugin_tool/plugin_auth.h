#pragma once
// Healing a plugin command that failed because the plugin lost its sign-in:
// ask the plugin (status), let it renew silently (refresh), and then either
// flag the account and tell the user (unattended runs) or run its sign-in
// command, handing the address it prints to the clients (interactive runs).
// After a heal the command runs once more.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tools/plugin_tool/plugin_input.h"
#include "tools/plugin_tool/plugin_state.h"
#include "tools/tool.h"

namespace orvo::qapp {
struct PluginAuth;
}

namespace orvo::tools::plugin {

ToolResult handle_plugin_auth_failure(ToolResult failed, const PluginInput& input,
                                      const std::filesystem::path& executable, const qapp::PluginAuth& auth,
                                      const PluginToolState& state, const ToolContext& ctx);

// The first http:// or https:// word of a sign-in's output (quotes and
// angle brackets trimmed). Unless `final`, a last word with nothing after
// it may still grow and is passed over.
std::optional<std::string> extract_auth_url(std::string_view text, bool final);
bool auth_url_may_be_incomplete(std::string_view text);

}  // namespace orvo::tools::plugin
