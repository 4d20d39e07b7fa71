#pragma once
// The accounts of a multi-account plugin: each agent's signed-in accounts of
// the plugin, recorded with their profile folders
// (<data>/orvo/plugin-profiles/<agent>/<plugin>/<label>, each part mapped
// to a plain folder name), listed primary first and disconnected with
// their folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/artifact_queries.h"
#include "tools/events.h"
#include "types/error.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

// ASCII letters, digits, '-', '.' and '_' kept, every other code point one
// '_'.
std::string profile_dir_component(std::string_view text);

// Validation when a part maps to "", "." or "..".
types::Result<std::filesystem::path> plugin_profile_dir(const std::filesystem::path& data_dir,
                                                        std::string_view agent_id, std::string_view slug,
                                                        std::string_view label);

// Primary first, then by label.
types::Result<std::vector<db::PluginAccountProfile>> list_plugin_accounts(const db::Store& store,
                                                                         std::string_view agent_id,
                                                                         std::string_view slug);

// Removes the row, then the folder the naming gives (a failure there is
// ignored), then tells the event bus "account.disconnected" (when it runs).
types::Result<void> disconnect_plugin_account(const db::Store& store, const std::filesystem::path& data_dir,
                                              const tools::ToolEventSender* events, std::string_view agent_id,
                                              std::string_view slug, std::string_view label);

}  // namespace orvo::server
