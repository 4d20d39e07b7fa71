#pragma once
// Slash commands that plugins offer to the chat: a prompt whose first word
// names a plugin command marked "slash" runs that command once as a plugin
// process, and its output is the reply.
//
//   if (auto reply = qapp::run_plugin_slash_command(store, "/deploy prod", session_id)) send(*reply);
#include <optional>
#include <string>
#include <string_view>

#include "qapp/plugins/plugin_store.h"

namespace orvo::qapp {

// None when no plugin command matches the prompt's first word (exactly,
// with or without its "/"). Otherwise the reply: the trimmed output,
// "Command completed." when there is none, or one of "Plugin '{}' binary
// not found", "Failed to run plugin command: {}", "Command timed out after
// 30s", "Command failed: {}" (stderr, else stdout, trimmed). The rest of
// the prompt, trimmed, follows the command's own words as its arguments.
std::optional<std::string> run_plugin_slash_command(const PluginStoreHandle& store, std::string_view prompt,
                                                    std::string_view session_id);

}  // namespace orvo::qapp
