#pragma once
// Installed items and their updates (`artifact_update_prefs`, the log
// `artifact_update_history`, the global preferences in the settings row),
// per-agent channel bindings, and per-agent plugin accounts.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/artifact_settings.h"
#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

// ---- artifact updates ----

struct ArtifactUpdatePref {
    std::string artifact_id;
    std::string artifact_type;  // "agent", "skill", "plugin", "app" or "connector"
    std::int64_t auto_update = 0;
    std::string local_version;
    std::string remote_version;
    std::int64_t last_checked_at = 0;
    std::int64_t update_available = 0;
    std::optional<std::string> name;

    bool operator==(const ArtifactUpdatePref&) const = default;
};

// Reads the stored JSON text; also takes "check_interval_hours".
types::Result<ArtifactUpdateSettings> parse_artifact_update_settings(std::string_view text);
// Writes the settings row's text (no row: nothing changes).
types::Result<void> save_artifact_update_settings(const Store& store, const ArtifactUpdateSettings& s);

// True when an update was waiting and this call cleared it.
types::Result<bool> clear_artifact_update_available(const Store& store, std::string_view artifact_id,
                                                    std::string_view artifact_type);
types::Result<void> mark_artifact_update_available(const Store& store, std::string_view artifact_id,
                                                   std::string_view artifact_type);
types::Result<void> set_artifact_auto_update(const Store& store, std::string_view artifact_id,
                                             std::string_view artifact_type, bool enabled);
// Every row by kind, then id; `name` is not read.
types::Result<std::vector<ArtifactUpdatePref>> list_artifact_update_prefs(const Store& store);
types::Result<void> delete_artifact_update_pref(const Store& store, std::string_view artifact_id,
                                                std::string_view artifact_type);
types::Result<std::vector<ArtifactUpdatePref>> list_available_artifact_updates(const Store& store);
types::Result<void> record_artifact_update_found(const Store& store, std::string_view artifact_id,
                                                 std::string_view artifact_type, std::string_view remote_version,
                                                 std::string_view name);
// Records the installed version (a new item starts manual) and recomputes
// whether the known remote version differs from it.
types::Result<void> record_artifact_local_version(const Store& store, std::string_view artifact_id,
                                                  std::string_view artifact_type, std::string_view local_version);
types::Result<ArtifactUpdateSettings> get_artifact_update_settings(const Store& store);

struct ArtifactUpdateHistoryEntry {
    std::string_view artifact_id;
    std::string_view artifact_type;
    std::string_view name;
    std::string_view from_version;
    std::string_view to_version;
    std::string_view status;  // "applied" or "failed"
    std::string_view detail;
};
types::Result<void> insert_artifact_update_history(const Store& store, const ArtifactUpdateHistoryEntry& entry);

struct ArtifactUpdateHistoryRow {
    std::int64_t id = 0;
    std::string artifact_id;
    std::string artifact_type;
    std::string name;
    std::string from_version;
    std::string to_version;
    std::string status;
    std::string detail;
    std::int64_t applied_at = 0;
};
// The newest rows first (by time, then id), at most `limit`.
types::Result<std::vector<ArtifactUpdateHistoryRow>> list_artifact_update_history(const Store& store,
                                                                                   std::int64_t limit);

// ---- channel bindings ----

struct ChannelBinding {
    std::string agent_id;
    std::string plugin_slug;
    bool is_enabled = false;
    std::map<std::string, std::string> config;  // environment overrides

    bool operator==(const ChannelBinding&) const = default;
};
// A JSON object of string values; anything else gives an empty map.
std::map<std::string, std::string> parse_channel_binding_config(std::string_view text);
types::Result<std::vector<ChannelBinding>> list_channel_bindings(const Store& store, std::string_view agent_id);

// ---- plugin accounts ----

struct PluginAccountProfile {
    std::string id;
    std::string agent_id;
    std::string plugin_slug;
    std::string account_label;
    std::string config_dir;
    bool is_primary = false;
    bool needs_reauth = false;
    bool reauth_notified = false;

    bool operator==(const PluginAccountProfile&) const = default;
};

// Primary first, then by label.
types::Result<std::vector<PluginAccountProfile>> list_plugin_account_profiles(const Store& store,
                                                                              std::string_view agent_id,
                                                                              std::string_view plugin_slug);
// By plugin, then primary first, then by label.
types::Result<std::vector<PluginAccountProfile>> list_agent_plugin_account_profiles(const Store& store,
                                                                                    std::string_view agent_id);
// The first account of a pair becomes its primary; a label the pair already
// has only moves to the new directory. The test and the insert hold together.
types::Result<void> add_plugin_account_profile(const Store& store, std::string_view id, std::string_view agent_id,
                                               std::string_view plugin_slug, std::string_view account_label,
                                               std::string_view config_dir);
// The exact label, or without one the primary (else the smallest label).
types::Result<std::optional<PluginAccountProfile>> find_plugin_account_profile(
    const Store& store, std::string_view agent_id, std::string_view plugin_slug,
    std::optional<std::string_view> label);
// Clearing the flag also clears the notified mark.
types::Result<void> set_plugin_account_needs_reauth(const Store& store, std::string_view id, bool needs);
types::Result<void> mark_plugin_account_reauth_notified(const Store& store, std::string_view id);
// Removes the account of that label; an unknown label changes nothing.
types::Result<void> delete_plugin_account_profile(const Store& store, std::string_view agent_id,
                                                  std::string_view plugin_slug, std::string_view account_label);

}  // namespace orvo::db
