#pragma once
// The statements the server's start-up runs against the previous run's
// leftovers (workflow runs still marked running) and the installation's bot
// id setting. Interrupted chats and the full-text indexes are the
// conversation store's (chat_queries.h, fts_index.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/error.h"

namespace orvo::db {
class Store;
}

namespace orvo::db::recovery {

// Marks every workflow run still 'running' as cancelled by a server restart;
// the number of runs changed.
types::Result<std::uint64_t> cancel_orphaned_workflow_runs(const Store& store);

// One plugin setting by plugin name and key (none when absent), and its
// upsert.
types::Result<std::optional<std::string>> get_plugin_setting(const Store& store, std::string_view plugin_name,
                                                             std::string_view key);
types::Result<void> set_plugin_setting(const Store& store, std::string_view plugin_name, std::string_view key,
                                       std::string_view value);

}  // namespace orvo::db::recovery
