#pragma once
// Healing a plugin command that failed because the plugin lost its sign-in:
// ask the plugin (status), let it renew silently (refresh), and then either
// flag the account and tell the user (unattended runs) or run its sign-in
// command, handing the address it prints to the clients (interactive runs).
// After a heal the command runs once more.
#include <filesystem>
#include <functional>
#include <optional>

#include "db/artifact_queries.h"
#include "tools/plugin_tool/plugin_input.h"
#include "tools/plugin_tool/plugin_state.h"
#include "tools/tool.h"

namespace orvo::qapp {
struct PluginAuth;
}

namespace orvo::tools::plugin {

// `profile` is the account the failed run used (none without one);
// `retry` runs the same command once more.
ToolResult handle_plugin_auth_failure(ToolResult failed, const PluginInput& input,
                                      const std::filesystem::path& executable, const qapp::PluginAuth& auth,
                                      const std::optional<db::PluginAccountProfile>& profile,
                                      const PluginToolState& state, const ToolContext& ctx,
                                      const std::function<ToolResult()>& retry);

}  // namespace orvo::tools::plugin
