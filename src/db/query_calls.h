#pragma once
// One-statement query calls on a pooled connection: take the connection,
// run the statement, turn an access failure into the `Database` error
// (`lift`, query_support.h) and give the connection back.
//
//   auto row = query_opt_on(store, "SELECT ... WHERE id = ?1", {id}, read_thing);
//   auto ok = execute_on(store, "UPDATE ... WHERE id = ?1", {id});
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "db/query_support.h"
#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

// The number of rows the statement changed.
inline types::Result<std::uint64_t> changes_on(const Store& store, std::string_view sql,
                                               std::initializer_list<Param> params) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return lift((*conn)->execute(sql, params));
}

inline types::Result<void> execute_on(const Store& store, std::string_view sql, std::initializer_list<Param> params) {
    auto r = changes_on(store, sql, params);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

template <class F>
auto query_opt_on(const Store& store, std::string_view sql, std::initializer_list<Param> params, F&& map)
    -> types::Result<std::optional<typename std::invoke_result_t<F, const Row&>::value_type>> {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return lift((*conn)->query_opt(sql, params, std::forward<F>(map)));
}

template <class F>
auto query_one_on(const Store& store, std::string_view sql, std::initializer_list<Param> params, F&& map)
    -> types::Result<typename std::invoke_result_t<F, const Row&>::value_type> {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return lift((*conn)->query_one(sql, params, std::forward<F>(map)));
}

template <class F>
auto query_all_on(const Store& store, std::string_view sql, std::initializer_list<Param> params, F&& map)
    -> types::Result<std::vector<typename std::invoke_result_t<F, const Row&>::value_type>> {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return lift((*conn)->query_all(sql, params, std::forward<F>(map)));
}

// Runs `body(Connection&)` inside BEGIN IMMEDIATE … COMMIT on one pooled
// connection; a failure of the body (a `types::Result`) rolls back.
template <class F>
auto in_transaction(const Store& store, F&& body) -> std::invoke_result_t<F, Connection&> {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto tx = Transaction::begin_immediate(**conn);
    if (!tx) return std::unexpected(db_error(tx.error()));
    auto result = body(**conn);
    if (!result) return result;
    if (auto c = tx->commit(); !c) return std::unexpected(db_error(c.error()));
    return result;
}

}  // namespace orvo::db
