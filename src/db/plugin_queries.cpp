/*
 * Keeps the plugin registry and the settings stored under each plugin. A setting belongs to a
 * registry id, and callers reach that id in three ways: by a reference that `resolve_plugin_id_on`
 * turns into an id, by the plugin's name looked up within the SQL, or by the id built from a
 * skill's name. Functions ending in `_on` work on a connection the caller already holds and return
 * the database error as it is, so they can take part in the caller's transaction; the `Store`
 * functions get a connection and convert the error. Settings are unique per plugin and key, and
 * the upserts rely on that.
 */
#include "db/plugin_queries.h"

#include <chrono>

#include "db/query_calls.h"
#include "db/query_support.h"

namespace orvo::db {

using types::CoreError;
using types::Result;

namespace {

// Seconds since the Unix epoch by the system clock. Some statements below use SQLite's
// `unixepoch()` instead; both give whole seconds, so their time stamps compare directly.
std::int64_t now_unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string select_registry(std::string_view rest) { return select_from(k_plugin_registry_columns, "plugin_registry", rest); }

// Reads the first column only, for queries that select a single text value.
DbResult<std::string> text_column(const Row& row) { return row.get_string(0); }

}  // namespace

// Positions follow `k_plugin_registry_columns`, which `select_registry` puts into each select. A
// column added or moved there needs the same change here. The single reads return no status; the
// outcome comes from `finish`.
DbResult<PluginRegistryRow> plugin_registry_from_row(const Row& row) {
    RowReader r(row);
    PluginRegistryRow p;
    p.id = r.string(0);
    p.name = r.string(1);
    p.plugin_type = r.string(2);
    p.display_name = r.string(3);
    p.description = r.string(4);
    p.icon = r.string(5);
    p.version = r.string(6);
    p.is_enabled = r.i64(7);
    p.is_installed = r.i64(8);
    p.settings_manifest = r.string(9);
    p.connection_status = r.string(10);
    p.last_connected_at = r.opt_i64(11);
    p.last_error = r.opt_string(12);
    p.metadata = r.string(13);
    p.created_at = r.i64(14);
    p.updated_at = r.i64(15);
    p.slug = r.string(16);
    p.author = r.string(17);
    p.source = r.string(18);
    p.binary_path = r.string(19);
    p.manifest_hash = r.string(20);
    p.signature_status = r.string(21);
    return r.finish(std::move(p));
}

// Positions follow the column list written out in `get_plugin_settings`, so the two must change
// together.
DbResult<PluginSettingRow> plugin_setting_from_row(const Row& row) {
    RowReader r(row);
    PluginSettingRow s;
    s.id = r.string(0);
    s.plugin_id = r.string(1);
    s.setting_key = r.string(2);
    s.setting_value = r.string(3);
    s.is_secret = r.i64(4);
    s.created_at = r.i64(5);
    s.updated_at = r.i64(6);
    return r.finish(std::move(s));
}

// The prefixes keep the two kinds of row apart: a plugin with slug "mail" gets "qapp-mail" and a
// skill named "mail" gets "skill-mail". Stored settings refer to these ids, so a changed prefix
// would cut them off from their plugin.
std::string installed_plugin_id(std::string_view slug) { return "qapp-" + std::string(slug); }
std::string skill_plugin_id(std::string_view skill_name) { return "skill-" + std::string(skill_name); }

// ---- registry ----

Result<std::optional<PluginRegistryRow>> get_plugin_by_slug(const Store& store, std::string_view slug) {
    // Rows may have an empty slug, and several may share it, so an empty slug identifies no single
    // plugin and is refused before the query.
    if (slug.empty()) return std::unexpected(CoreError::validation("plugin slug is empty"));
    static const std::string sql = select_registry("WHERE slug = ?1");
    return query_opt_on(store, sql, {slug}, plugin_registry_from_row);
}

// Leaves out the rows without a slug, which `get_plugin_by_slug` cannot address either.
Result<std::vector<PluginRegistryRow>> list_registered_plugins(const Store& store) {
    static const std::string sql = select_registry("WHERE slug != '' ORDER BY slug");
    return query_all_on(store, sql, {}, plugin_registry_from_row);
}

// Registers an installed plugin, or refreshes the row that has its slug. On a refresh `id`,
// `is_enabled`, `source`, `created_at` and the settings manifest keep their values because the
// update does not name them: a plugin the user switched off stays off after a new version is
// installed.
Result<void> upsert_installed_plugin(const Store& store, std::string_view slug, std::string_view display_name,
                                     std::string_view version, std::string_view author, std::string_view binary_path,
                                     std::string_view manifest_hash, std::string_view signature_status) {
    // The conflict target covers only rows with a slug that is not empty, so an empty one would
    // slip past the update branch and be inserted as a row of its own.
    if (slug.empty()) return std::unexpected(CoreError::validation("plugin slug is empty"));
    const std::int64_t now = now_unix_seconds();
    const std::string id = installed_plugin_id(slug);
    return execute_on(
        store,
        "INSERT INTO plugin_registry ( id, name, plugin_type, display_name, description, icon, version, is_enabled, "
        "is_installed, settings_manifest, connection_status, metadata, created_at, updated_at, slug, author, source, "
        "binary_path, manifest_hash, signature_status ) VALUES ( ?1, ?2, 'qapp', ?3, '', '', ?4, 1, 1, '{}', "
        "'connected', '{}', ?5, ?5, ?6, ?7, 'installed', ?8, ?9, ?10 ) ON CONFLICT(slug) WHERE slug != '' DO UPDATE "
        "SET name = excluded.name, display_name = excluded.display_name, version = excluded.version, "
        "is_installed = 1, binary_path = excluded.binary_path, manifest_hash = excluded.manifest_hash, "
        "signature_status = excluded.signature_status, author = excluded.author, updated_at = excluded.updated_at",
        {id, slug, display_name, version, now, slug, author, binary_path, manifest_hash, signature_status});
}

// Makes a minimal row for a slug that has none: name and display name are the slug itself, the
// source is "user" and the signature "unverified". A conflict on any unique key leaves the
// existing row as it is, its `is_enabled` included. The slug is not checked here, so the caller
// must refuse an empty one first.
DbResult<void> ensure_plugin_row_on(Connection& conn, std::string_view slug, bool enabled) {
    const std::int64_t now = now_unix_seconds();
    auto n = conn.execute(
        "INSERT INTO plugin_registry ( id, name, plugin_type, display_name, description, icon, version, is_enabled, "
        "is_installed, settings_manifest, connection_status, metadata, created_at, updated_at, slug, author, source, "
        "binary_path, manifest_hash, signature_status ) VALUES ( ?1, ?2, 'qapp', ?2, '', '', '', ?3, 1, '{}', "
        "'connected', '{}', ?4, ?4, ?2, '', 'user', '', '', 'unverified' ) ON CONFLICT DO NOTHING",
        {installed_plugin_id(slug), slug, enabled, now});
    if (!n) return std::unexpected(std::move(n.error()));
    return {};
}

// Works for a plugin that was never registered too, since the row is made first; otherwise the
// update would match nothing and the choice would be lost.
Result<void> set_plugin_enabled(const Store& store, std::string_view slug, bool enabled) {
    if (slug.empty()) return std::unexpected(CoreError::validation("plugin slug is empty"));
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    if (auto made = ensure_plugin_row_on(**conn, slug, enabled); !made) return std::unexpected(db_error(made.error()));
    // Needed after the insert because an existing row was left untouched by it; for a row just
    // made this writes the same flag again.
    auto n = (*conn)->execute("UPDATE plugin_registry SET is_enabled = ?1, updated_at = ?2 WHERE slug = ?3",
                              {enabled, now_unix_seconds(), slug});
    if (!n) return std::unexpected(db_error(n.error()));
    return {};
}

// Deletes by slug, so rows without one, which an empty argument would match all at once, are out
// of reach. A slug not in the table deletes nothing and is no SQL error.
Result<void> delete_plugin_row(const Store& store, std::string_view slug) {
    if (slug.empty()) return std::unexpected(CoreError::validation("plugin slug is empty"));
    return execute_on(store, "DELETE FROM plugin_registry WHERE slug = ?1", {slug});
}

// Turns a reference into a registry id. For "mail" it looks for the id "qapp-mail" and for a row
// without a slug whose name is "mail"; the ordering gives the id match rank 0, so it wins when
// both exist.
DbResult<std::string> resolve_plugin_id_on(Connection& conn, std::string_view plugin_ref) {
    std::string candidate = installed_plugin_id(plugin_ref);
    auto found = conn.query_opt(
        "SELECT id FROM plugin_registry WHERE id = ?1 OR (slug = '' AND name = ?2) "
        "ORDER BY CASE WHEN id = ?1 THEN 0 ELSE 1 END LIMIT 1",
        {candidate, plugin_ref}, text_column);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) return std::move(**found);
    // No row matched: the id an installed plugin would have is returned all the same, so a result
    // here does not prove that the plugin is registered.
    return candidate;
}

Result<std::string> resolve_plugin_id(const Store& store, std::string_view plugin_ref) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return lift(resolve_plugin_id_on(**conn, plugin_ref));
}

// ---- settings by plugin reference ----

Result<std::vector<PluginSettingRow>> get_plugin_settings(const Store& store, std::string_view plugin_ref) {
    // The lookup of the id and the read of the settings share this one connection.
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto id = resolve_plugin_id_on(**conn, plugin_ref);
    if (!id) return std::unexpected(db_error(id.error()));
    return lift((*conn)->query_all(
        "SELECT id, plugin_id, setting_key, setting_value, is_secret, created_at, updated_at FROM plugin_settings "
        "WHERE plugin_id = ?1 ORDER BY setting_key",
        {*id}, plugin_setting_from_row));
}

// Writes one setting and its secret flag together. On an existing key the flag is replaced as
// well, so a caller changing only the value must pass the flag the setting should keep; the row's
// id and creation time stay.
DbResult<void> upsert_plugin_setting_on(Connection& conn, std::string_view plugin_ref, std::string_view setting_key,
                                        std::string_view setting_value, bool is_secret) {
    const std::int64_t now = now_unix_seconds();
    auto plugin_id = resolve_plugin_id_on(conn, plugin_ref);
    if (!plugin_id) return std::unexpected(std::move(plugin_id.error()));
    // A readable id made of both parts: plugin "qapp-mail" and key "token" give "qapp-mail:token".
    // Conflicts are found by plugin and key rather than by this id, so rows whose id is random hex
    // are updated just the same.
    const std::string id = *plugin_id + ":" + std::string(setting_key);
    auto n = conn.execute(
        "INSERT INTO plugin_settings (id, plugin_id, setting_key, setting_value, is_secret, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6) ON CONFLICT(plugin_id, setting_key) DO UPDATE "
        "SET setting_value = excluded.setting_value, is_secret = excluded.is_secret, updated_at = excluded.updated_at",
        {id, *plugin_id, setting_key, setting_value, is_secret, now});
    if (!n) return std::unexpected(std::move(n.error()));
    return {};
}

Result<void> upsert_plugin_setting(const Store& store, std::string_view plugin_ref, std::string_view setting_key,
                                   std::string_view setting_value, bool is_secret) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return lift(upsert_plugin_setting_on(**conn, plugin_ref, setting_key, setting_value, is_secret));
}

// ---- settings by plugin name ----

Result<std::optional<std::string>> get_plugin_setting(const Store& store, std::string_view plugin_name,
                                                      std::string_view setting_key) {
    // Matches the registry's `name`, not a slug or id, and returns secret and plain values alike.
    // The join means that a setting whose plugin row is gone is not found.
    return query_opt_on(store,
                        "SELECT ps.setting_value FROM plugin_settings ps JOIN plugin_registry pr "
                        "ON ps.plugin_id = pr.id WHERE pr.name = ?1 AND ps.setting_key = ?2",
                        {plugin_name, setting_key}, text_column);
}

// A key stored as a plain setting gives the same absent result as a key that does not exist.
Result<std::optional<std::string>> get_secret_plugin_setting(const Store& store, std::string_view plugin_name,
                                                             std::string_view setting_key) {
    return query_opt_on(store,
                        "SELECT ps.setting_value FROM plugin_settings ps JOIN plugin_registry pr "
                        "ON ps.plugin_id = pr.id WHERE pr.name = ?1 AND ps.setting_key = ?2 AND ps.is_secret = 1",
                        {plugin_name, setting_key}, text_column);
}

// Says nothing about `is_secret`: an existing setting keeps its flag and a new one takes the
// column's default. The plugin id is looked up by name inside the insert and is NULL when no
// plugin has that name.
Result<void> set_plugin_setting(const Store& store, std::string_view plugin_name, std::string_view setting_key,
                                std::string_view setting_value) {
    return execute_on(store,
                      "INSERT INTO plugin_settings (id, plugin_id, setting_key, setting_value) "
                      "VALUES (hex(randomblob(16)), (SELECT id FROM plugin_registry WHERE name = ?1), ?2, ?3) "
                      "ON CONFLICT(plugin_id, setting_key) DO UPDATE SET setting_value = excluded.setting_value, "
                      "updated_at = unixepoch()",
                      {plugin_name, setting_key, setting_value});
}

// ---- skill settings ----

Result<void> ensure_skill_plugin(const Store& store, std::string_view skill_name) {
    // An empty name would give the bare id "skill-", one row shared by every such call.
    if (skill_name.empty()) return std::unexpected(CoreError::validation("skill name is empty"));
    const std::string id = skill_plugin_id(skill_name);
    // `OR IGNORE` lets this run before each write: the first call makes the row and later ones
    // leave it as it is.
    return execute_on(store,
                      "INSERT OR IGNORE INTO plugin_registry (id, name, plugin_type, display_name, is_installed) "
                      "VALUES (?1, ?2, 'skill', ?2, 1)",
                      {id, skill_name});
}

// Stores the value as a secret whatever the key held before. The skill's registry row is made
// first so that the setting has a plugin to belong to.
Result<void> set_skill_secret(const Store& store, std::string_view skill_name, std::string_view setting_key,
                              std::string_view setting_value) {
    if (auto ok = ensure_skill_plugin(store, skill_name); !ok) return ok;
    const std::string plugin_id = skill_plugin_id(skill_name);
    // A key stored earlier as a plain setting becomes a secret too: a secret
    // left unmarked would be invisible to the secret reads and shown as a
    // plain value.
    return execute_on(store,
                      "INSERT INTO plugin_settings (id, plugin_id, setting_key, setting_value, is_secret) "
                      "VALUES (hex(randomblob(16)), ?1, ?2, ?3, 1) ON CONFLICT(plugin_id, setting_key) DO UPDATE "
                      "SET setting_value = excluded.setting_value, is_secret = 1, updated_at = unixepoch()",
                      {plugin_id, setting_key, setting_value});
}

// Like `set_skill_secret`, but a key already held as a plain setting is left alone. The condition
// on the update then fails, no row changes and the result is false; a new key or an existing
// secret changes one row and gives true.
Result<bool> set_skill_secret_unless_plain(const Store& store, std::string_view skill_name,
                                           std::string_view setting_key, std::string_view setting_value) {
    if (auto ok = ensure_skill_plugin(store, skill_name); !ok) return std::unexpected(std::move(ok.error()));
    auto changed = changes_on(store,
                              "INSERT INTO plugin_settings (id, plugin_id, setting_key, setting_value, is_secret) "
                              "VALUES (hex(randomblob(16)), ?1, ?2, ?3, 1) ON CONFLICT(plugin_id, setting_key) DO "
                              "UPDATE SET setting_value = excluded.setting_value, updated_at = unixepoch() "
                              "WHERE plugin_settings.is_secret = 1",
                              {skill_plugin_id(skill_name), setting_key, setting_value});
    if (!changed) return std::unexpected(std::move(changed.error()));
    return *changed > 0;
}

// True when a secret was removed; false when the key is unknown or belongs to a plain setting,
// which stays. Does not make a registry row for an unknown skill.
Result<bool> delete_skill_secret(const Store& store, std::string_view skill_name, std::string_view setting_key) {
    auto changed = changes_on(store,
                              "DELETE FROM plugin_settings WHERE plugin_id = ?1 AND setting_key = ?2 AND is_secret = 1",
                              {skill_plugin_id(skill_name), setting_key});
    if (!changed) return std::unexpected(std::move(changed.error()));
    return *changed > 0;
}

// Pairs of key and value in key order. An unknown skill gives an empty list, not an error, and
// plain settings of the skill are left out.
Result<std::vector<std::pair<std::string, std::string>>> list_skill_secrets(const Store& store,
                                                                           std::string_view skill_name) {
    const std::string plugin_id = skill_plugin_id(skill_name);
    return query_all_on(store,
                        "SELECT setting_key, setting_value FROM plugin_settings WHERE plugin_id = ?1 "
                        "AND is_secret = 1 ORDER BY setting_key",
                        {plugin_id}, [](const Row& row) -> DbResult<std::pair<std::string, std::string>> {
                            RowReader r(row);
                            std::pair<std::string, std::string> p{r.string(0), r.string(1)};
                            return r.finish(std::move(p));
                        });
}

}  // namespace orvo::db
