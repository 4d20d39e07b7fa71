/*
 * Reads and patches the overrides stored per entity. The selects take whole rows and turn each
 * into an EntityConfig through entity_config_from_row. update_entity_config first makes sure the
 * row exists, then hands each known key found in the patch to write_key, and finally reads the row
 * back. These steps share one connection and one transaction, so an error from a later key also
 * undoes the keys written before it.
 */
#include "db/entity_config_queries.h"

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/json_write.h"
#include "db/query_calls.h"

namespace orvo::db {

namespace {

// Ties a patch member to its column. A new patchable column needs an entry in the table below,
// with the array size raised to match.
struct PatchKey {
    std::string_view key;
    std::string_view column;
    // Makes write_key check the stored type after the write. It must stay false for text columns,
    // whose texts that check would refuse.
    bool integer_column;
};

// The keys a patch may set, in the order they are applied. Column names in
// the statements come from here only, never from the patch.
constexpr std::array<PatchKey, 14> k_patch_keys{{
    {"heartbeatEnabled", "heartbeat_enabled", true},
    {"heartbeatIntervalMinutes", "heartbeat_interval_minutes", true},
    {"heartbeatContent", "heartbeat_content", false},
    {"heartbeatWindowStart", "heartbeat_window_start", false},
    {"heartbeatWindowEnd", "heartbeat_window_end", false},
    {"permissions", "permissions", false},
    {"resourceGrants", "resource_grants", false},
    {"modelPreference", "model_preference", false},
    {"personalitySnippet", "personality_snippet", false},
    {"allowedPaths", "allowed_paths", false},
    {"pinned", "pinned", true},
    {"multiChat", "multi_chat", true},
    {"operationPolicy", "operation_policy", false},
    {"learningMode", "learning_mode", false},
}};

constexpr std::string_view k_select = "SELECT * FROM entity_config WHERE entity_type = ?1 AND entity_id = ?2";

// Writes one key with one UPDATE, binding the value according to its JSON type. Success does not
// prove that something was stored: a number such as 30.5, or 30.0, which is also held as a float,
// returns early and leaves both the column and updated_at as they were.
types::Result<void> write_key(Connection& conn, const PatchKey& k, const nlohmann::json& v,
                              std::string_view type, std::string_view id) {
    // The value takes ?1 in this form, so type and id move to ?2 and ?3. The null form binds no
    // value and numbers them ?1 and ?2.
    const std::string where = " WHERE entity_type = ?2 AND entity_id = ?3";
    DbResult<std::uint64_t> r = std::uint64_t{0};
    if (v.is_null()) {
        std::string sql = "UPDATE entity_config SET " + std::string(k.column) +
                          " = NULL, updated_at = unixepoch() WHERE entity_type = ?1 AND entity_id = ?2";
        r = conn.execute(sql, {type, id});
    } else {
        std::string sql = "UPDATE entity_config SET " + std::string(k.column) + " = ?1, updated_at = unixepoch()" +
                          where;
        if (v.is_boolean()) {
            r = conn.execute(sql, {v.get<bool>() ? 1 : 0, type, id});
        } else if (v.is_number_unsigned() &&
                   v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return {};  // beyond the signed 64-bit range: nothing is written
        } else if (v.is_number_integer()) {
            // This test is also true for unsigned values, so the range test has to come first:
            // 9223372036854775808 would turn negative in the conversion.
            r = conn.execute(sql, {v.get<std::int64_t>(), type, id});
        } else if (v.is_number()) {
            return {};  // a fraction, an exponent or beyond 64 bits: nothing is written
        } else if (v.is_string()) {
            // Bound without JSON quotes, which lets the text "30" become the integer 30 in an
            // integer column.
            r = conn.execute(sql, {v.get_ref<const std::string&>(), type, id});
        } else {
            // Arrays and objects are stored as their JSON text, for example ["a","b"].
            r = conn.execute(sql, {core::dump_json(v), type, id});
        }
    }
    if (!r) return std::unexpected(db_error(r.error()));
    // A cleared column has the type 'null', so the check below would wrongly refuse it.
    if (!k.integer_column || v.is_null()) return {};
    // Column affinity turns a text of a whole number into an integer; any
    // other text would stay and make the row unreadable.
    std::string check = "SELECT typeof(" + std::string(k.column) +
                        ") = 'integer' FROM entity_config WHERE entity_type = ?1 AND entity_id = ?2";
    auto is_int = conn.query_opt(check, {type, id}, [](const Row& row) { return row.get_bool(0); });
    if (!is_int) return std::unexpected(db_error(is_int.error()));
    // The check follows the UPDATE because only the stored value shows what affinity made of it:
    // "30" passes as an integer, "yes" stays text and fails. A missing row passes here and is
    // reported by update_entity_config.
    if (*is_int && !**is_int)
        return std::unexpected(
            types::CoreError::database("entity_config: `" + std::string(k.key) + "` must be a whole number"));
    return {};
}

}  // namespace

// Columns are found by name, so their order in SELECT * does not matter. The opt_ readers keep
// NULL as an absent value.
DbResult<EntityConfig> entity_config_from_row(const Row& row) {
    RowReader r(row);
    EntityConfig c{
        .id = r.i64("id"),
        .entity_type = r.string("entity_type"),
        .entity_id = r.string("entity_id"),
        .heartbeat_enabled = r.opt_i64("heartbeat_enabled"),
        .heartbeat_interval_minutes = r.opt_i64("heartbeat_interval_minutes"),
        .heartbeat_content = r.opt_string("heartbeat_content"),
        .heartbeat_window_start = r.opt_string("heartbeat_window_start"),
        .heartbeat_window_end = r.opt_string("heartbeat_window_end"),
        .permissions = r.opt_string("permissions"),
        .resource_grants = r.opt_string("resource_grants"),
        .model_preference = r.opt_string("model_preference"),
        .personality_snippet = r.opt_string("personality_snippet"),
        .allowed_paths = r.opt_string("allowed_paths"),
        .pinned = r.opt_i64("pinned"),
        .multi_chat = r.opt_i64("multi_chat"),
        .operation_policy = r.opt_string("operation_policy"),
        .learning_mode = r.opt_string("learning_mode"),
        .created_at = r.i64("created_at"),
        .updated_at = r.i64("updated_at"),
        .last_heartbeat_at = r.opt_string("last_heartbeat_at"),
    };
    return r.finish(std::move(c));
}

types::Result<std::optional<EntityConfig>> get_entity_config(const Store& store, std::string_view entity_type,
                                                             std::string_view entity_id) {
    return query_opt_on(store, k_select, {entity_type, entity_id}, entity_config_from_row);
}

types::Result<std::vector<EntityConfig>> list_heartbeat_entity_configs(const Store& store) {
    // NULL = 1 is not true in SQL, so entities that merely inherit the setting are left out. The
    // order of the rows is unspecified.
    return query_all_on(store, "SELECT * FROM entity_config WHERE heartbeat_enabled = 1", {},
                        entity_config_from_row);
}

types::Result<EntityConfig> update_entity_config(const Store& store, std::string_view entity_type,
                                                 std::string_view entity_id, const nlohmann::json& patch) {
    return in_transaction(store, [&](Connection& conn) -> types::Result<EntityConfig> {
        // An existing row keeps its values. OR IGNORE also passes over a NOT NULL or CHECK
        // violation without an error, which is why the row is tested for again at the end.
        auto ensured = conn.execute("INSERT OR IGNORE INTO entity_config (entity_type, entity_id) VALUES (?1, ?2)",
                                    {entity_type, entity_id});
        if (!ensured) return std::unexpected(db_error(ensured.error()));
        // A patch that is not an object changes no column, and keys outside the table are ignored.
        if (patch.is_object()) {
            for (const auto& k : k_patch_keys) {
                auto it = patch.find(k.key);
                if (it == patch.end()) continue;
                if (auto w = write_key(conn, k, *it, entity_type, entity_id); !w)
                    return std::unexpected(std::move(w.error()));
            }
        }
        auto row = conn.query_opt(k_select, {entity_type, entity_id}, entity_config_from_row);
        if (!row) return std::unexpected(db_error(row.error()));
        if (!*row) return std::unexpected(types::CoreError::database(std::string(k_entity_config_row_missing)));
        return std::move(**row);
    });
}

}  // namespace orvo::db
