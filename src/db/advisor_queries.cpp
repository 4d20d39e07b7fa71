/*
 * Reads advisors through one shared SELECT head, to which each query adds its own clause, and maps
 * the rows with `advisor_from_row`.
 */
#include "db/advisor_queries.h"

#include "db/query_calls.h"

namespace orvo::db {

using types::Result;

namespace {

// The column order is the contract with `advisor_from_row`, which reads by position: a column
// added in the middle shifts each later index.
constexpr std::string_view k_select_advisors =
    "SELECT id, name, role, description, priority, enabled, memory_access, persona, timeout_seconds, created_at, "
    "updated_at FROM advisors ";

}  // namespace

DbResult<AdvisorRow> advisor_from_row(const Row& row) {
    RowReader r(row);
    AdvisorRow a;
    a.id = r.i64(0);
    a.name = r.string(1);
    a.role = r.string(2);
    a.description = r.string(3);
    a.priority = r.i64(4);
    a.enabled = r.i64(5);
    a.memory_access = r.i64(6);
    a.persona = r.string(7);
    a.timeout_seconds = r.i64(8);
    a.created_at = r.i64(9);
    a.updated_at = r.i64(10);
    return r.finish(std::move(a));
}

Result<std::vector<AdvisorRow>> list_advisors(const Store& store) {
    // Equal priorities come back in no fixed order, as nothing else is sorted on.
    static const std::string sql = std::string(k_select_advisors) + "ORDER BY priority DESC";
    return query_all_on(store, sql, {}, advisor_from_row);
}

Result<std::optional<AdvisorRow>> get_advisor_by_name(const Store& store, std::string_view name) {
    static const std::string sql = std::string(k_select_advisors) + "WHERE name = ?1";
    return query_opt_on(store, sql, {name}, advisor_from_row);
}

}  // namespace orvo::db
