/*
 * Stores, lists and switches agent workflow bindings in SQL and turns result rows into structs. A
 * full row goes through agent_workflow_from_row, which parses the two JSON columns on the way;
 * writes bind the caller's text as it is. A binding is addressed by agent id and binding name
 * together, and the upsert relies on that pair being unique. The toggle needs two statements on
 * one connection, while the other calls each run a single statement through the shared helpers.
 */
#include "db/agent_workflow_queries.h"

#include <nlohmann/json.hpp>

#include "db/query_calls.h"
#include "db/query_support.h"

namespace orvo::db {

using types::Result;

namespace {

// One whole JSON value, white space around it allowed; absent otherwise.
std::optional<nlohmann::json> parse_json(const std::optional<std::string>& text) {
    // SQL NULL and broken JSON both end as absent, so a caller can't tell them apart. The text
    // "null" is valid JSON and gives a present value holding JSON null.
    if (!text) return std::nullopt;
    auto v = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

}  // namespace

// The numbers are places in k_agent_workflow_columns, not the order of these assignments:
// activities is 9 and connections is 11, with last_fired between them. A change to that column
// list must be matched here. Broken JSON in 9 or 11 leaves the member absent and does not fail the
// row.
DbResult<AgentWorkflowRow> agent_workflow_from_row(const Row& row) {
    RowReader r(row);
    AgentWorkflowRow w;
    w.activities = parse_json(r.opt_string(9));
    w.connections = parse_json(r.opt_string(11));
    w.id = r.i64(0);
    w.is_active = r.i64(7);
    w.agent_id = r.string(1);
    w.binding_name = r.string(2);
    w.trigger_type = r.string(3);
    w.trigger_config = r.string(4);
    w.description = r.opt_string(5);
    w.inputs = r.opt_string(6);
    w.emit = r.opt_string(8);
    w.last_fired = r.opt_string(10);
    return r.finish(std::move(w));
}

Result<std::vector<AgentWorkflowRow>> list_agent_workflows(const Store& store, std::string_view agent_id) {
    // Built on the first call and reused afterwards; the column list is shared with the row reader
    // so that the positions agree.
    static const std::string sql =
        "SELECT " + std::string(k_agent_workflow_columns) + " FROM agent_workflows WHERE agent_id = ?1";
    return query_all_on(store, sql, {agent_id}, agent_workflow_from_row);
}

// The conflict target needs a unique index on (agent_id, binding_name), or SQLite rejects the
// statement. is_active is not in the insert list, so a new binding starts with the column's
// default, and an update keeps a binding that was switched off switched off.
Result<void> upsert_agent_workflow(const Store& store, const AgentWorkflowBinding& b) {
    return execute_on(store,
                      "INSERT INTO agent_workflows (agent_id, binding_name, trigger_type, trigger_config, description, "
                      "inputs, emit, activities, connections) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                      "ON CONFLICT(agent_id, binding_name) DO UPDATE SET trigger_type = excluded.trigger_type, "
                      "trigger_config = excluded.trigger_config, description = excluded.description, "
                      "inputs = excluded.inputs, emit = excluded.emit, activities = excluded.activities, "
                      "connections = excluded.connections",
                      {b.agent_id, b.binding_name, b.trigger_type, b.trigger_config, b.description, b.inputs, b.emit,
                       b.activities, b.connections});
}

Result<bool> toggle_agent_workflow(const Store& store, std::string_view agent_id, std::string_view binding_name) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // NOT turns 1 into 0 and 0 into 1. An UPDATE that matches no row is no error in SQL, so a
    // missing binding shows up only in the SELECT below.
    if (auto r = (*conn)->execute(
            "UPDATE agent_workflows SET is_active = NOT is_active WHERE agent_id = ?1 AND binding_name = ?2",
            {agent_id, binding_name});
        !r)
        return std::unexpected(db_error(r.error()));
    // Reads the state back, since the UPDATE does not return it: a binding that was at 1 now reads
    // 0 and the call returns false.
    auto v = (*conn)->query_one("SELECT is_active FROM agent_workflows WHERE agent_id = ?1 AND binding_name = ?2",
                                {agent_id, binding_name}, [](const Row& row) { return row.get_i64(0); });
    if (!v) return std::unexpected(db_error(v.error()));
    return *v != 0;
}

Result<bool> is_agent_workflow_active(const Store& store, std::string_view agent_id, std::string_view binding_name) {
    // COUNT gives one row even when nothing matches, so an unknown binding or a disabled agent
    // yields 0 and false, not the error that toggle_agent_workflow gives for a missing row.
    auto n = query_one_on(store,
                          "SELECT COUNT(*) FROM agent_workflows aw JOIN agents a ON aw.agent_id = a.id "
                          "WHERE aw.agent_id = ?1 AND aw.binding_name = ?2 AND aw.is_active = 1 AND a.is_enabled = 1",
                          {agent_id, binding_name}, [](const Row& row) { return row.get_i64(0); });
    if (!n) return std::unexpected(std::move(n.error()));
    return *n > 0;
}

Result<void> set_agent_workflow_last_fired(const Store& store, std::string_view agent_id,
                                           std::string_view binding_name, std::string_view last_fired) {
    // Here the time is ?1 and the key follows as ?2 and ?3, unlike the other statements keyed by
    // this pair, so the value list starts with last_fired.
    return execute_on(store, "UPDATE agent_workflows SET last_fired = ?1 WHERE agent_id = ?2 AND binding_name = ?3",
                      {last_fired, agent_id, binding_name});
}

Result<void> delete_agent_workflow(const Store& store, std::string_view agent_id, std::string_view binding_name) {
    return execute_on(store, "DELETE FROM agent_workflows WHERE agent_id = ?1 AND binding_name = ?2",
                      {agent_id, binding_name});
}

Result<void> delete_agent_workflows(const Store& store, std::string_view agent_id) {
    return execute_on(store, "DELETE FROM agent_workflows WHERE agent_id = ?1", {agent_id});
}

Result<std::vector<AgentWorkflowEmitter>> list_agent_workflow_emitters(const Store& store) {
    // The agent's is_enabled is not tested here, unlike in is_agent_workflow_active. The WHERE
    // clause rules out a NULL emit, which is why column 0 can be read as a plain string while
    // description stays optional.
    return query_all_on(store,
                        "SELECT aw.emit, a.name AS agent_name, aw.binding_name, aw.description FROM agent_workflows aw "
                        "JOIN agents a ON aw.agent_id = a.id WHERE aw.emit IS NOT NULL AND aw.emit != '' "
                        "AND aw.is_active = 1",
                        {}, [](const Row& row) -> DbResult<AgentWorkflowEmitter> {
                            RowReader r(row);
                            AgentWorkflowEmitter e;
                            e.emit = r.string(0);
                            e.agent_name = r.string(1);
                            e.binding_name = r.string(2);
                            e.description = r.opt_string(3);
                            return r.finish(std::move(e));
                        });
}

}  // namespace orvo::db
