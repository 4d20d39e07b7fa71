#pragma once
// Running a plugin's own executable for one "exec" call, and the typed
// capability operations that resolve to an installed plugin's command.
//
//   auto result = exec_plugin_command(input, state, ctx);
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/artifact_queries.h"
#include "tools/plugin_tool/plugin_input.h"
#include "tools/plugin_tool/plugin_state.h"
#include "tools/plugin_tool/plugin_view.h"
#include "tools/tool.h"

namespace orvo::qapp {
struct PluginAuth;
}

namespace orvo::tools::plugin {

inline constexpr std::chrono::seconds kDefaultCommandTimeout{120};
inline constexpr std::size_t kOutputLimit = 50'000;
// Of each output stream, at most this much is kept; the rest is drained.
inline constexpr std::size_t kStreamCap = 8u << 20;

// The channel words go to the bridge; other commands run the executable,
// and a failure that looks like a lost sign-in is healed once.
ToolResult exec_plugin_command(const PluginInput& input, const PluginToolState& state, const ToolContext& ctx);
// The plain command path (also the retry after a healed sign-in).
ToolResult run_plugin_command(const PluginInput& input, const PluginToolState& state, const ToolContext& ctx);

// The plugin folders as the state's cache last saw them (read again where
// anything changed).
std::shared_ptr<const PluginView> plugin_view(const PluginToolState& state);
// The listed plugins, each once, without the disabled and the not ready;
// pointers into `view`.
std::vector<const PluginView::Plugin*> available_plugins(const PluginToolState& state, const PluginView& view);
std::vector<std::string> list_available_plugins(const PluginToolState& state);

// Removes the first "--account" and the word after it; that word is the label.
std::optional<std::string> take_account_flag(std::vector<std::string>& words);
std::optional<std::string> agent_id_from_session_key(std::string_view key);
// The account label of a call: args["account"], else the first "--account"
// of the command's words.
std::optional<std::string> account_label_of(const PluginInput& input);
// The agent's account profile for the call; none without an agent, a
// profile-folder variable or a matching profile.
std::optional<db::PluginAccountProfile> resolve_account_profile(const PluginInput& input, const qapp::PluginAuth& auth,
                                                                const ToolContext& ctx, const PluginToolState& state);

// The last argument naming a document or media file written since
// `start` (less one second); a relative word is taken in `base`.
std::optional<std::string> find_produced_file(const std::vector<std::string>& words,
                                              const std::optional<std::filesystem::path>& base,
                                              std::filesystem::file_time_type start);
bool has_produced_file_extension(std::string_view path);

// The canonical three-segment form comes from tools/operations.h.
ToolResult run_typed_operation(const PluginInput& input, const PluginToolState& state, const ToolContext& ctx);

}  // namespace orvo::tools::plugin
