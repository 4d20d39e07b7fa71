#pragma once
// Per-entity behaviour overrides (`entity_config`): one row per (type, id),
// the type 'main', 'agent' or 'channel'. In most columns NULL means the
// entity inherits the value from elsewhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

struct EntityConfig {
    std::int64_t id = 0;
    std::string entity_type;
    std::string entity_id;
    std::optional<std::int64_t> heartbeat_enabled;
    std::optional<std::int64_t> heartbeat_interval_minutes;
    std::optional<std::string> heartbeat_content;
    std::optional<std::string> heartbeat_window_start;
    std::optional<std::string> heartbeat_window_end;
    std::optional<std::string> permissions;
    std::optional<std::string> resource_grants;
    std::optional<std::string> model_preference;
    std::optional<std::string> personality_snippet;
    std::optional<std::string> allowed_paths;
    std::optional<std::int64_t> pinned;
    std::optional<std::int64_t> multi_chat;
    std::optional<std::string> operation_policy;
    std::optional<std::string> learning_mode;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::string> last_heartbeat_at;

    bool operator==(const EntityConfig&) const = default;
};
DbResult<EntityConfig> entity_config_from_row(const Row& row);

inline constexpr std::string_view k_entity_config_row_missing = "entity_config row missing after upsert";

types::Result<std::optional<EntityConfig>> get_entity_config(const Store& store, std::string_view entity_type,
                                                             std::string_view entity_id);
types::Result<std::vector<EntityConfig>> list_heartbeat_entity_configs(const Store& store);

// Creates the row if missing, then applies the camelCase keys of `patch`
// (absent keeps a column, null clears it) and returns the row, all in one
// transaction. A value that an integer column cannot hold as an integer
// ("yes", an object) is refused with "entity_config: `{key}` must be a
// whole number" and nothing is written.
types::Result<EntityConfig> update_entity_config(const Store& store, std::string_view entity_type,
                                                 std::string_view entity_id, const nlohmann::json& patch);

}  // namespace orvo::db
