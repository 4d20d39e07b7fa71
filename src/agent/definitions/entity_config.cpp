#include "agent/definitions/entity_config.h"

#include <nlohmann/json.hpp>

#include "config/data_dir.h"
#include "core/fs.h"
#include "core/json_reader.h"
#include "db/profile_queries.h"
#include "db/settings_row_queries.h"
#include "tools/operation_policy_json.h"

namespace orvo::agent {

namespace {

constexpr const char* k_heartbeat_file = "HEARTBEAT.md";

// A JSON object whose values are all of one kind; none when the text does
// not read as one.
std::optional<std::map<std::string, bool>> read_bool_map(std::string_view text) {
    auto v = core::parse_json_strict(text);
    if (!v || !v->is_object()) return std::nullopt;
    std::map<std::string, bool> out;
    for (const auto& [k, val] : v->items()) {
        if (!val.is_boolean()) return std::nullopt;
        out[k] = val.get<bool>();
    }
    return out;
}

std::optional<std::map<std::string, std::string>> read_text_map(std::string_view text) {
    auto v = core::parse_json_strict(text);
    if (!v || !v->is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& [k, val] : v->items()) {
        if (!val.is_string()) return std::nullopt;
        out[k] = val.get<std::string>();
    }
    return out;
}

std::optional<std::vector<std::string>> read_text_list(std::string_view text) {
    auto v = core::parse_json_strict(text);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& val : *v) {
        if (!val.is_string()) return std::nullopt;
        out.push_back(val.get<std::string>());
    }
    return out;
}

std::string heartbeat_file_text() {
    auto dir = config::resolve_data_dir();
    if (!dir) return {};
    auto text = core::read_file(*dir / k_heartbeat_file);
    return text ? std::move(*text) : std::string{};
}

}  // namespace

types::Result<EntityConfigDefaults> load_entity_config_defaults(const db::Store& store) {
    auto settings = db::get_settings(store);
    if (!settings) return std::unexpected(settings.error());
    EntityConfigDefaults d;
    if (*settings) d.heartbeat_interval_minutes = (*settings)->heartbeat_interval_minutes;
    auto profile = db::get_user_profile(store);
    if (profile && *profile && (*profile)->tool_permissions) {
        if (auto perms = read_bool_map(*(*profile)->tool_permissions)) d.permissions = std::move(*perms);
    }
    d.heartbeat_content = heartbeat_file_text();
    return d;
}

EffectiveEntityConfig merge_entity_config(std::string_view entity_type, std::string_view entity_id,
                                          const std::optional<db::EntityConfig>& row,
                                          const EntityConfigDefaults& defaults) {
    EffectiveEntityConfig c;
    c.entity_type = std::string(entity_type);
    c.entity_id = std::string(entity_id);
    c.resource_grants = {{"browser", "inherit"}, {"screen", "inherit"}};
    c.permissions = defaults.permissions;
    // Decided from the default interval alone, before the row's interval.
    c.heartbeat_enabled = defaults.heartbeat_interval_minutes > 0;
    c.heartbeat_interval_minutes = defaults.heartbeat_interval_minutes;
    c.heartbeat_content = defaults.heartbeat_content;
    if (!row) return c;
    const db::EntityConfig& r = *row;
    auto take = [&c](const char* key) { c.overrides[key] = true; };

    if (r.heartbeat_enabled) {
        c.heartbeat_enabled = *r.heartbeat_enabled != 0;
        take("heartbeatEnabled");
    }
    if (r.heartbeat_interval_minutes) {
        c.heartbeat_interval_minutes = *r.heartbeat_interval_minutes;
        take("heartbeatIntervalMinutes");
    }
    if (r.heartbeat_content) {
        c.heartbeat_content = *r.heartbeat_content;
        take("heartbeatContent");
    }
    if (r.heartbeat_window_start && r.heartbeat_window_end) {
        c.heartbeat_window.emplace(*r.heartbeat_window_start, *r.heartbeat_window_end);
        take("heartbeatWindow");
    }
    if (r.permissions) {
        if (auto perms = read_bool_map(*r.permissions)) {
            for (auto& [k, v] : *perms) c.permissions[k] = v;
            take("permissions");
        }
    }
    if (r.resource_grants) {
        if (auto grants = read_text_map(*r.resource_grants)) {
            for (auto& [k, v] : *grants) c.resource_grants[k] = v;
            take("resourceGrants");
        }
    }
    if (r.model_preference && !r.model_preference->empty()) {
        c.model_preference = *r.model_preference;
        take("modelPreference");
    }
    if (r.personality_snippet && !r.personality_snippet->empty()) {
        c.personality_snippet = *r.personality_snippet;
        take("personalitySnippet");
    }
    if (r.allowed_paths) {
        if (auto paths = read_text_list(*r.allowed_paths)) {
            c.allowed_paths = std::move(*paths);
            if (!c.allowed_paths.empty()) take("allowedPaths");
        }
    }
    c.pinned = r.pinned.value_or(0) != 0;
    c.multi_chat = r.multi_chat.value_or(0) != 0;
    if (r.operation_policy) {
        c.operation_policy = *r.operation_policy;
        take("operationPolicy");
    }
    if (r.learning_mode) {
        c.learning_mode = *r.learning_mode;
        take("learningMode");
    }
    return c;
}

std::optional<EffectiveEntityConfig> resolve_entity_config(const db::Store& store, std::string_view entity_type,
                                                           std::string_view entity_id) {
    auto defaults = load_entity_config_defaults(store);
    if (!defaults) return std::nullopt;
    auto row = db::get_entity_config(store, entity_type, entity_id);
    std::optional<db::EntityConfig> found;
    if (row && *row) found = std::move(**row);
    return merge_entity_config(entity_type, entity_id, found, *defaults);
}

types::Result<EffectiveEntityConfig> load_entity_config(const db::Store& store, std::string_view entity_type,
                                                        std::string_view entity_id) {
    auto defaults = load_entity_config_defaults(store);
    if (!defaults) return std::unexpected(defaults.error());
    auto row = db::get_entity_config(store, entity_type, entity_id);
    if (!row) return std::unexpected(row.error());
    return merge_entity_config(entity_type, entity_id, *row, *defaults);
}

nlohmann::json entity_config_json(const EffectiveEntityConfig& c) {
    nlohmann::json j = nlohmann::json::object();
    j["entityType"] = c.entity_type;
    j["entityId"] = c.entity_id;
    j["heartbeatEnabled"] = c.heartbeat_enabled;
    j["heartbeatIntervalMinutes"] = c.heartbeat_interval_minutes;
    j["heartbeatContent"] = c.heartbeat_content;
    j["heartbeatWindow"] = c.heartbeat_window
                               ? nlohmann::json::array({c.heartbeat_window->first, c.heartbeat_window->second})
                               : nlohmann::json(nullptr);
    j["permissions"] = nlohmann::json::object();
    for (const auto& [k, v] : c.permissions) j["permissions"][k] = v;
    j["resourceGrants"] = nlohmann::json::object();
    for (const auto& [k, v] : c.resource_grants) j["resourceGrants"][k] = v;
    j["modelPreference"] = c.model_preference ? nlohmann::json(*c.model_preference) : nlohmann::json(nullptr);
    j["personalitySnippet"] = c.personality_snippet ? nlohmann::json(*c.personality_snippet) : nlohmann::json(nullptr);
    j["overrides"] = nlohmann::json::object();
    for (const auto& [k, v] : c.overrides) j["overrides"][k] = v;
    j["allowedPaths"] = c.allowed_paths;
    j["pinned"] = c.pinned;
    j["multiChat"] = c.multi_chat;
    if (c.operation_policy) j["operationPolicy"] = *c.operation_policy;
    if (c.learning_mode) j["learningMode"] = *c.learning_mode;
    return j;
}

EntityRunOverrides entity_run_overrides(const std::optional<EffectiveEntityConfig>& config) {
    EntityRunOverrides o;
    if (!config) return o;
    o.allowed_paths = config->allowed_paths;
    o.model_preference = config->model_preference;
    o.personality_snippet = config->personality_snippet;
    o.permissions = config->permissions;
    o.resource_grants = config->resource_grants;
    if (config->operation_policy) o.operation_policy = tools::read_operation_policies(*config->operation_policy);
    return o;
}

}  // namespace orvo::agent
