#pragma once
// The effective configuration of one entity (an agent, a channel, the main
// companion): its sparse `entity_config` row laid over the system-wide
// defaults (the settings row's heartbeat interval, the user profile's tool
// permissions, the data directory's HEARTBEAT.md), with a record of which
// fields the row itself supplied. Chat dispatch, the heartbeat and the
// entity-configuration API all resolve it the same way.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/entity_config_queries.h"
#include "db/store.h"
#include "tools/operations.h"
#include "types/error.h"

namespace orvo::agent {

struct EffectiveEntityConfig {
    std::string entity_type;
    std::string entity_id;
    bool heartbeat_enabled = false;
    std::int64_t heartbeat_interval_minutes = 0;
    std::string heartbeat_content;
    std::optional<std::pair<std::string, std::string>> heartbeat_window;  // start, end
    std::map<std::string, bool> permissions;
    std::map<std::string, std::string> resource_grants;
    std::optional<std::string> model_preference;
    std::optional<std::string> personality_snippet;
    // One entry (true) per field the row supplied, named by its JSON key.
    std::map<std::string, bool> overrides;
    std::vector<std::string> allowed_paths;
    bool pinned = false;
    bool multi_chat = false;
    std::optional<std::string> operation_policy;
    std::optional<std::string> learning_mode;

    bool operator==(const EffectiveEntityConfig&) const = default;
};

// The system-wide values an entity falls back to.
struct EntityConfigDefaults {
    std::int64_t heartbeat_interval_minutes = 0;  // 0 without a settings row
    std::map<std::string, bool> permissions;      // the profile's tool permissions
    std::string heartbeat_content;                // HEARTBEAT.md, empty when missing
};

// Fails only when the settings query fails; an unreadable profile, data
// directory or file gives the default of that field.
types::Result<EntityConfigDefaults> load_entity_config_defaults(const db::Store& store);

// The row (none: every column unset) over the defaults. A JSON column that
// does not read as its shape counts as unset.
EffectiveEntityConfig merge_entity_config(std::string_view entity_type, std::string_view entity_id,
                                          const std::optional<db::EntityConfig>& row,
                                          const EntityConfigDefaults& defaults);

// Defaults, row and merge on the calling thread. Absent only when the
// settings query fails; a failed row query counts as no row.
std::optional<EffectiveEntityConfig> resolve_entity_config(const db::Store& store, std::string_view entity_type,
                                                           std::string_view entity_id);

// The same, with a failed row query reported (the API's read).
types::Result<EffectiveEntityConfig> load_entity_config(const db::Store& store, std::string_view entity_type,
                                                        std::string_view entity_id);

// The JSON object the entity-configuration API answers with: camelCase
// keys, "heartbeatWindow" [start, end] or null, "modelPreference" and
// "personalitySnippet" null when absent, "operationPolicy" and
// "learningMode" left out when absent.
nlohmann::json entity_config_json(const EffectiveEntityConfig& config);

// What an agent run takes from the configuration.
struct EntityRunOverrides {
    std::vector<std::string> allowed_paths;
    std::optional<std::string> model_preference;
    std::optional<std::string> personality_snippet;
    std::map<std::string, bool> permissions;
    std::map<std::string, std::string> resource_grants;
    // Read from the configuration's text; none when it has no text.
    std::optional<tools::OperationPolicy> operation_policy;

    bool operator==(const EntityRunOverrides&) const = default;
};

// Empty lists, maps and absences without a configuration.
EntityRunOverrides entity_run_overrides(const std::optional<EffectiveEntityConfig>& config);

}  // namespace orvo::agent
