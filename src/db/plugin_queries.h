#pragma once
// The plugin registry (`plugin_registry`: seeded built-in plugins, installed
// packages with id "qapp-{slug}", and skill rows "skill-{name}" that exist
// to own settings) and the per-plugin key/value settings (`plugin_settings`).
//
// Setting values are stored and returned unchanged: callers pass secrets
// already sealed ("enc:..."), and unseal what they read. Time stamps are
// integer Unix seconds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

// One row of `plugin_registry`, read by position 0 to 21 in field order.
struct PluginRegistryRow {
    std::string id;
    std::string name;
    std::string plugin_type;  // 'qapp', 'skill', 'comm', 'channel'
    std::string display_name;
    std::string description;
    std::string icon;
    std::string version;
    std::int64_t is_enabled = 0;
    std::int64_t is_installed = 0;
    std::string settings_manifest;  // JSON text
    std::string connection_status;
    std::optional<std::int64_t> last_connected_at;
    std::optional<std::string> last_error;
    std::string metadata;  // JSON text
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::string slug;  // empty for every row that is not an installed package
    std::string author;
    std::string source;
    std::string binary_path;
    std::string manifest_hash;
    std::string signature_status;  // "verified" or "unverified"

    bool operator==(const PluginRegistryRow&) const = default;
};

// One row of `plugin_settings`, read by position in field order.
struct PluginSettingRow {
    std::string id;
    std::string plugin_id;
    std::string setting_key;
    std::string setting_value;
    std::int64_t is_secret = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const PluginSettingRow&) const = default;
};

inline constexpr std::string_view k_plugin_registry_columns =
    "id, name, plugin_type, display_name, description, icon, version, is_enabled, is_installed, settings_manifest, "
    "connection_status, last_connected_at, last_error, metadata, created_at, updated_at, slug, author, source, "
    "binary_path, manifest_hash, signature_status";

DbResult<PluginRegistryRow> plugin_registry_from_row(const Row& row);
DbResult<PluginSettingRow> plugin_setting_from_row(const Row& row);

// The registry id of an installed package ("qapp-{slug}") and of a skill
// row ("skill-{name}").
std::string installed_plugin_id(std::string_view slug);
std::string skill_plugin_id(std::string_view skill_name);

// ---- registry ----

// An empty slug is refused (Validation): it would match any seeded row.
types::Result<std::optional<PluginRegistryRow>> get_plugin_by_slug(const Store& store, std::string_view slug);
// The installed packages, by slug.
types::Result<std::vector<PluginRegistryRow>> list_registered_plugins(const Store& store);
// Registers an installed package, or refreshes the row of its slug (name,
// display name, version, installed flag, paths, hash, signature status,
// author); the enabled flag and the rest of an existing row stay. An empty
// slug is refused (Validation).
types::Result<void> upsert_installed_plugin(const Store& store, std::string_view slug, std::string_view display_name,
                                            std::string_view version, std::string_view author,
                                            std::string_view binary_path, std::string_view manifest_hash,
                                            std::string_view signature_status);
// A plugin found on disk without a registry row gets one ("qapp-{slug}",
// source "user", unverified, switched on or off as asked); an existing row
// of the slug stays as it is.
DbResult<void> ensure_plugin_row_on(Connection& conn, std::string_view slug, bool enabled);
// Switches the plugin on or off, giving it a row first when it has none.
types::Result<void> set_plugin_enabled(const Store& store, std::string_view slug, bool enabled);
// Removes the registry row of the slug (its settings go with it).
types::Result<void> delete_plugin_row(const Store& store, std::string_view slug);
// The registry id a plugin reference means: "qapp-{ref}" when such a row
// exists, else the id of a slug-less row named `ref` (a built-in plugin),
// else "qapp-{ref}" all the same.
types::Result<std::string> resolve_plugin_id(const Store& store, std::string_view plugin_ref);
// The same on a connection the caller holds.
DbResult<std::string> resolve_plugin_id_on(Connection& conn, std::string_view plugin_ref);

// ---- settings by plugin reference ----

// By key.
types::Result<std::vector<PluginSettingRow>> get_plugin_settings(const Store& store, std::string_view plugin_ref);
// Stores under the id "{resolved id}:{key}"; an existing pair gets the
// value, secret flag and time stamp.
types::Result<void> upsert_plugin_setting(const Store& store, std::string_view plugin_ref,
                                          std::string_view setting_key, std::string_view setting_value,
                                          bool is_secret);
// The same on a connection the caller holds (inside its transaction).
DbResult<void> upsert_plugin_setting_on(Connection& conn, std::string_view plugin_ref, std::string_view setting_key,
                                        std::string_view setting_value, bool is_secret);

// ---- settings by plugin name ----

types::Result<std::optional<std::string>> get_plugin_setting(const Store& store, std::string_view plugin_name,
                                                             std::string_view setting_key);
// Only a value marked secret.
types::Result<std::optional<std::string>> get_secret_plugin_setting(const Store& store, std::string_view plugin_name,
                                                                    std::string_view setting_key);
// A new pair is not secret; an existing pair keeps its flag. Fails when no
// registry row has the name.
types::Result<void> set_plugin_setting(const Store& store, std::string_view plugin_name, std::string_view setting_key,
                                       std::string_view setting_value);

// ---- skill settings ----

// Creates the skill's registry row unless a row has its id or name. An
// empty skill name is refused (Validation).
types::Result<void> ensure_skill_plugin(const Store& store, std::string_view skill_name);
// Stores a secret of the skill (creating its row first); the pair is
// marked secret whatever it was before.
types::Result<void> set_skill_secret(const Store& store, std::string_view skill_name, std::string_view setting_key,
                                     std::string_view setting_value);
// (key, value) of the skill's secrets, by key.
types::Result<std::vector<std::pair<std::string, std::string>>> list_skill_secrets(const Store& store,
                                                                                  std::string_view skill_name);
// Stores a secret of the skill (creating its row first) unless the key
// holds one of the skill's plain settings: false then, and that setting
// stays as it was. One statement decides, so a plain setting written at the
// same time is never overwritten.
types::Result<bool> set_skill_secret_unless_plain(const Store& store, std::string_view skill_name,
                                                  std::string_view setting_key, std::string_view setting_value);
// Removes one secret of the skill; a plain setting of the key stays. True
// when a row went.
types::Result<bool> delete_skill_secret(const Store& store, std::string_view skill_name,
                                        std::string_view setting_key);

}  // namespace orvo::db
