/*
 * Runs the operations of a per-app key-value store, each as a single SQL statement on app_storage.
 * Every statement is bound to an app_id, so a call made for one app neither reads nor changes
 * another's rows. Keys and values travel as bound parameters, never as part of the SQL text.
 */
#include "server/apps/app_api_storage.h"

#include "db/query_calls.h"
#include "db/store.h"

namespace orvo::server::apps {

// One upsert serves new and existing keys: a conflict on (app_id, key) rewrites the value and
// refreshes updated_at. The conflict clause needs a unique constraint over exactly that pair.
types::Result<void> AppStorage::put(std::string_view app_id, std::string_view key, std::string_view value) {
    return db::execute_on(*store_,
                          "INSERT INTO app_storage (app_id, key, value) VALUES (?1, ?2, ?3) "
                          "ON CONFLICT(app_id, key) DO UPDATE SET value = excluded.value, updated_at = unixepoch()",
                          {app_id, key, value});
}

types::Result<std::optional<std::string>> AppStorage::get(std::string_view app_id, std::string_view key) const {
    return db::query_opt_on(*store_, "SELECT value FROM app_storage WHERE app_id = ?1 AND key = ?2", {app_id, key},
                            [](const db::Row& row) { return row.get_string(0); });
}

types::Result<std::vector<std::pair<std::string, std::string>>> AppStorage::list(std::string_view app_id) const {
    return db::query_all_on(*store_, "SELECT key, value FROM app_storage WHERE app_id = ?1 ORDER BY key", {app_id},
                            [](const db::Row& row) -> db::DbResult<std::pair<std::string, std::string>> {
                                // A column that fails to read returns its error in place of the
                                // pair.
                                auto k = row.get_string(0);
                                if (!k) return std::unexpected(std::move(k.error()));
                                auto v = row.get_string(1);
                                if (!v) return std::unexpected(std::move(v.error()));
                                return std::pair{std::move(*k), std::move(*v)};
                            });
}

// A DELETE that matches no row is no error in SQL, which is why removing an absent key succeeds.
types::Result<void> AppStorage::remove(std::string_view app_id, std::string_view key) {
    return db::execute_on(*store_, "DELETE FROM app_storage WHERE app_id = ?1 AND key = ?2", {app_id, key});
}

}  // namespace orvo::server::apps
