/*
 * Opens stores and reads single values or a first column, turning an error into a recorded test
 * failure and a fallback value. No helper stops the test: the caller goes on with a null pointer,
 * -1, an empty text or an empty list. The pointer from the opening helper therefore has to be
 * checked before it is used.
 */
#pragma once
// Helpers shared by the database tests: a fresh store in a temporary folder
// and one-line readers over a raw connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/store.h"
#include "support/temp_dir.h"

namespace orvo::db::test {

inline std::shared_ptr<Store> must_open(const std::string& path, const StoreOptions& options = {}) {
    auto store = open_store(path, options);
    if (!store) ADD_FAILURE() << "open_store failed: " << store.error().to_string();
    return store ? *store : nullptr;
}

inline std::int64_t scalar_i64(Connection& conn, std::string_view sql, std::initializer_list<Param> params = {}) {
    auto r = conn.query_one(sql, params, [](const Row& row) { return row.get_i64(0); });
    if (!r) ADD_FAILURE() << sql << ": " << r.error().message;
    // A query may really yield -1, so only the recorded failure tells an error apart.
    return r ? *r : -1;
}

inline std::string scalar_text(Connection& conn, std::string_view sql, std::initializer_list<Param> params = {}) {
    auto r = conn.query_one(sql, params, [](const Row& row) { return row.get_string(0); });
    if (!r) ADD_FAILURE() << sql << ": " << r.error().message;
    return r ? *r : std::string();
}

inline std::vector<std::string> column_texts(Connection& conn, std::string_view sql,
                                             std::initializer_list<Param> params = {}) {
    auto r = conn.query_all(sql, params, [](const Row& row) -> DbResult<std::string> {
        auto v = row.get_opt_string(0);
        if (!v) return std::unexpected(v.error());
        // Nulls get a marker of their own, so a list comparison can tell them from empty texts.
        return v->value_or("<null>");
    });
    if (!r) ADD_FAILURE() << sql << ": " << r.error().message;
    return r ? *r : std::vector<std::string>{};
}

}  // namespace orvo::db::test
