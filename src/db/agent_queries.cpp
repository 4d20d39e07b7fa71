/*
 * Runs the SQL that reads, creates, changes and removes agents. Reads of whole agents select
 * `k_agent_columns` and end in `agent_from_row`, so the column list and the mapper have to change
 * together. Setters are single UPDATE statements that need no prior read. The clean-up statements
 * take a connection instead of a store, which lets the same code run alone through `cleanup` or as
 * one step of the transaction in `remove_agent`.
 */
#include "db/agent_queries.h"

#include "db/cron_queries.h"
#include "db/query_calls.h"
#include "db/query_support.h"
#include "db/workflow_run_queries.h"

namespace orvo::db {

using types::CoreError;
using types::Result;

namespace {

std::string select_agents(std::string_view rest) { return select_from(k_agent_columns, "agents", rest); }

// Tells a missing row from a real failure. Both the code and the text have to match, so a database
// error with another code is still reported as an error.
bool is_no_rows(const DbError& e) { return e.code == 0 && e.message == msg::no_rows; }

// A single-row read whose failures (not the missing row) carry `label`.
Result<std::optional<AgentRow>> labelled_agent_lookup(const Store& store, std::string_view sql, std::string_view key,
                                                      std::string_view label) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto row = query_one_agent(**conn, sql, {key});
    if (!row) {
        // `query_one_agent` reports a missing row as an error; here it becomes an empty optional,
        // and nothing is logged for it.
        if (is_no_rows(row.error())) return std::optional<AgentRow>{};
        return std::unexpected(log_db_error(label, row.error()));
    }
    return std::optional<AgentRow>(std::move(*row));
}

// An empty id would still produce usable patterns, such as "agent::%" for chats, and so could
// delete rows that belong to no particular agent. The callers run this check before they open a
// connection or a transaction.
Result<void> refuse_empty_agent_id(std::string_view agent_id) {
    if (agent_id.empty()) return std::unexpected(CoreError::validation("agent id is empty"));
    return {};
}

// ---- the clean-up statements, on a connection the caller holds ----

DbResult<std::uint64_t> delete_chats_on(Connection& conn, std::string_view agent_id) {
    // Two conditions work together. LIKE, with the id's wildcards escaped, ignores ASCII letter
    // case in SQLite by default; the substr comparison then demands the exact prefix. For the id
    // "sales", LIKE accepts both "agent:sales:1" and "agent:Sales:1", and substr drops the second.
    // The closing colon keeps the chats of "sales-eu" out.
    const std::string prefix = "agent:" + std::string(agent_id) + ":";
    const std::string pattern = "agent:" + like_escape(agent_id) + ":%";
    return conn.execute(
        "DELETE FROM chats WHERE session_name LIKE ?1 ESCAPE '\\' AND substr(session_name, 1, length(?2)) = ?2",
        {pattern, prefix});
}

DbResult<std::uint64_t> delete_sessions_on(Connection& conn, std::string_view agent_id) {
    return conn.execute("DELETE FROM sessions WHERE scope = 'agent' AND scope_id = ?1", {agent_id});
}

DbResult<std::uint64_t> delete_memories_on(Connection& conn, std::string_view agent_id) {
    // Each LIKE is again paired with a case-sensitive test on the unescaped text. For "sales", the
    // scope "u1:agent:sales" passes because its last 12 characters equal ":agent:sales" (a
    // negative start in substr counts from the end). "u1:agent:sales:ctx:c9" fails that test but
    // contains ":agent:sales:ctx:", which instr finds.
    const std::string escaped = like_escape(agent_id);
    const std::string own_like = "%:agent:" + escaped;
    const std::string ctx_like = "%:agent:" + escaped + ":ctx:%";
    const std::string own_suffix = ":agent:" + std::string(agent_id);
    const std::string ctx_infix = ":agent:" + std::string(agent_id) + ":ctx:";
    return conn.execute(
        "DELETE FROM memories WHERE (user_id LIKE ?1 ESCAPE '\\' AND substr(user_id, -length(?3)) = ?3) "
        "OR (user_id LIKE ?2 ESCAPE '\\' AND instr(user_id, ?4) > 0)",
        {own_like, ctx_like, own_suffix, ctx_infix});
}

DbResult<std::uint64_t> delete_runs_on(Connection& conn, std::string_view agent_id) {
    // The workflow id comes from the shared helper, so the equality test holds only while runs are
    // stored under the id that helper builds.
    const std::string workflow_id = agent_workflow_run_id(agent_id);
    return conn.execute("DELETE FROM workflow_runs WHERE workflow_id = ?1", {workflow_id});
}

// Staged learnings and parked runs carry the agent id without a foreign key.
DbResult<std::uint64_t> delete_staged_on(Connection& conn, std::string_view agent_id) {
    auto writes = conn.execute("DELETE FROM pending_writes WHERE agent_id = ?1", {agent_id});
    if (!writes) return writes;
    auto parked = conn.execute("DELETE FROM workflow_run_suspensions WHERE agent_id = ?1", {agent_id});
    if (!parked) return parked;
    // The count covers both tables. If the second delete fails, the first has already run, and
    // undoing it is up to the caller's transaction.
    return *writes + *parked;
}

// Stops at the first failure and leaves the earlier deletes in place, so it has to be called
// inside a transaction. Both callers, `delete_agent` and `remove_agent`, do that.
DbResult<void> delete_agent_rows_on(Connection& conn, std::string_view id) {
    if (auto r = conn.execute("DELETE FROM agents WHERE id = ?1", {id}); !r) return std::unexpected(r.error());
    if (auto r = conn.execute("DELETE FROM entity_config WHERE entity_id = ?1", {id}); !r)
        return std::unexpected(r.error());
    // The type is part of the condition because the table is keyed by a general artifact id: a
    // preference of another type with the same id must stay.
    if (auto r = conn.execute("DELETE FROM artifact_update_prefs WHERE artifact_id = ?1 AND artifact_type = 'agent'",
                              {id});
        !r)
        return std::unexpected(r.error());
    return {};
}

// Common frame of the `delete_agent_*` functions: refuse an empty id, take a connection, run one
// statement and turn its database error into the general error type. It opens no transaction of
// its own.
template <class F>
Result<std::uint64_t> cleanup(const Store& store, std::string_view agent_id, F&& statement) {
    if (auto ok = refuse_empty_agent_id(agent_id); !ok) return std::unexpected(std::move(ok.error()));
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return lift(statement(**conn, agent_id));
}

}  // namespace

// The indexes follow `k_agent_columns` exactly. A new column is best added at the end of that
// list, of this function and of `AgentRow`; anywhere else the later indexes have to move too.
DbResult<AgentRow> agent_from_row(const Row& row) {
    RowReader r(row);
    AgentRow a;
    a.id = r.string(0);
    a.kind = r.opt_string(1);
    a.name = r.string(2);
    a.description = r.string(3);
    a.agent_md = r.string(4);
    a.frontmatter = r.string(5);
    a.pricing_model = r.opt_string(6);
    a.pricing_cost = r.opt_f64(7);
    a.is_enabled = r.i64(8);
    a.installed_at = r.i64(9);
    a.updated_at = r.i64(10);
    a.qapp_path = r.opt_string(11);
    // Only NULL is replaced by "{}"; an empty string in the column would be passed on unchanged.
    a.input_values = r.opt_string(12).value_or("{}");
    a.is_app = r.opt_i64(13);
    a.app_ui_path = r.opt_string(14);
    a.app_binary_path = r.opt_string(15);
    a.app_window_config = r.opt_string(16);
    a.soul = r.opt_string(17);
    a.rules = r.opt_string(18);
    a.handle = r.opt_string(19);
    a.color = r.opt_string(20);
    a.kinn_exposed = r.i64(21);
    a.kinn_agent_id = r.opt_string(22);
    a.department = r.opt_string(23);
    a.voice = r.string(24);
    return r.finish(std::move(a));
}

// `sql` has to yield the columns of `k_agent_columns` in their order, whether from a SELECT or
// from a RETURNING clause.
DbResult<AgentRow> query_one_agent(Connection& conn, std::string_view sql, std::initializer_list<Param> params) {
    return conn.query_one(sql, params, agent_from_row);
}

// The statement is stepped by hand so that preparing, binding and collecting can each log under
// their own label. The offset is fixed at 0, and SQLite treats a negative limit as no limit.
Result<std::vector<AgentRow>> list_agents(const Store& store, std::int64_t limit) {
    static const std::string sql = select_agents("ORDER BY installed_at DESC LIMIT ?1 OFFSET ?2");
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) return std::unexpected(log_db_error("list_agents prepare", stmt.error()));
    if (auto b = stmt->bind_params({limit, 0}); !b) return std::unexpected(log_db_error("list_agents query", b.error()));
    std::vector<AgentRow> out;
    while (true) {
        auto more = stmt->step();
        if (!more) return std::unexpected(log_db_error("list_agents collect", more.error()));
        if (!*more) break;
        auto agent = agent_from_row(stmt->row());
        // One row that cannot be mapped fails the whole call; the agents collected before it are
        // discarded, so a caller does not mistake a partial list for a full one.
        if (!agent) return std::unexpected(log_db_error("list_agents collect", agent.error()));
        out.push_back(std::move(*agent));
    }
    return out;
}

Result<std::optional<AgentRow>> get_agent(const Store& store, std::string_view id) {
    static const std::string sql = select_agents("WHERE id = ?1");
    return labelled_agent_lookup(store, sql, id, "get_agent");
}

Result<std::optional<AgentRow>> get_agent_by_name(const Store& store, std::string_view name) {
    static const std::string sql = select_agents("WHERE LOWER(name) = LOWER(?1)");
    return query_opt_on(store, sql, {name}, agent_from_row);
}

Result<std::optional<AgentRow>> get_agent_by_folded_name(const Store& store, std::string_view folded) {
    // Only the stored name is folded here: "Sales-EU_team" becomes "sales eu team". The argument
    // is compared as given, so an unfolded one such as "Sales-EU" finds nothing. SQLite uses an
    // index on an expression only when the query repeats that expression, so a change to the
    // nested calls has to be made in the index as well.
    static const std::string sql = select_agents(
        "WHERE REPLACE(REPLACE(LOWER(name), '-', ' '), '_', ' ') = ?1 ORDER BY installed_at DESC LIMIT 1");
    return query_opt_on(store, sql, {folded}, agent_from_row);
}

Result<std::optional<AgentRow>> get_agent_by_kinn_agent_id(const Store& store, std::string_view kinn_agent_id) {
    static const std::string sql = select_agents("WHERE kinn_agent_id = ?1");
    return labelled_agent_lookup(store, sql, kinn_agent_id, "get_agent_by_kinn_agent_id");
}

Result<std::optional<std::string>> get_agent_id_by_kinn_conv_id(const Store& store, std::string_view kinn_conv_id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // Selects the id alone, since `kinn_conv_id` is not among `k_agent_columns` and `AgentRow` has
    // no field for it.
    auto id = (*conn)->query_opt("SELECT id FROM agents WHERE kinn_conv_id = ?1", {kinn_conv_id},
                                 [](const Row& row) { return row.get_string(0); });
    if (!id) return std::unexpected(log_db_error("get_agent_id_by_kinn_conv_id", id.error()));
    return std::move(*id);
}

Result<AgentRow> create_agent(const Store& store, std::string_view id, std::optional<std::string_view> kind,
                              std::string_view name, std::string_view description, std::string_view agent_md,
                              std::string_view frontmatter, std::optional<std::string_view> pricing_model,
                              std::optional<double> pricing_cost) {
    // RETURNING hands back the inserted row, with the defaults the table filled in, so no second
    // query is needed and no other writer can slip in between.
    static const std::string sql =
        "INSERT INTO agents (id, kind, name, description, agent_md, frontmatter, pricing_model, pricing_cost) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) RETURNING " +
        std::string(k_agent_columns);
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return lift(query_one_agent(**conn, sql,
                                {id, kind, name, description, agent_md, frontmatter, pricing_model, pricing_cost}));
}

// The join drops bindings that have no agent row. The filter looks at the binding's own
// `is_active`, not at the agent's `is_enabled`, so a caller that cares about the latter has to
// check it separately.
Result<std::vector<WatchBindingRow>> list_active_watch_bindings(const Store& store) {
    return query_all_on(store,
                        "SELECT a.name, aw.binding_name, aw.trigger_config FROM agent_workflows aw "
                        "JOIN agents a ON aw.agent_id = a.id WHERE aw.trigger_type = 'watch' AND aw.is_active = 1",
                        {}, [](const Row& row) -> DbResult<WatchBindingRow> {
                            RowReader r(row);
                            WatchBindingRow w{r.string(0), r.string(1), r.string(2)};
                            return r.finish(std::move(w));
                        });
}

// ---- updates ----

Result<void> update_agent(const Store& store, std::string_view id, const AgentUpdate& u) {
    return execute_on(store,
                      "UPDATE agents SET name = ?1, description = ?2, agent_md = ?3, frontmatter = ?4, "
                      "pricing_model = ?5, pricing_cost = ?6, soul = COALESCE(?7, soul), rules = COALESCE(?8, rules), "
                      "handle = COALESCE(?9, handle), color = COALESCE(?10, color), "
                      "kinn_exposed = COALESCE(?11, kinn_exposed), voice = COALESCE(?12, voice), "
                      "updated_at = unixepoch() WHERE id = ?13",
                      {u.name, u.description, u.agent_md, u.frontmatter, u.pricing_model, u.pricing_cost, u.soul,
                       u.rules, u.handle, u.color, u.kinn_exposed, u.voice, id});
}

// The flip happens inside the statement, so two calls in a row cancel out even when they come from
// different callers. Use `set_agent_enabled` where repeating the call must not change the result.
Result<void> toggle_agent(const Store& store, std::string_view id) {
    return execute_on(store, "UPDATE agents SET is_enabled = NOT is_enabled, updated_at = unixepoch() WHERE id = ?1",
                      {id});
}

Result<void> set_agent_enabled(const Store& store, std::string_view id, bool enabled) {
    return execute_on(store, "UPDATE agents SET is_enabled = ?1, updated_at = unixepoch() WHERE id = ?2", {enabled, id});
}

Result<void> set_agent_kinn_exposed(const Store& store, std::string_view id, bool exposed) {
    // Here the id is ?1 and the value ?2, the reverse of `set_agent_enabled`; the parameter list
    // follows the numbers, so change both together.
    return execute_on(store, "UPDATE agents SET kinn_exposed = ?2, updated_at = unixepoch() WHERE id = ?1",
                      {id, exposed});
}

// Text and frontmatter are written by one statement, so a reader does not see the new one beside
// the old.
Result<void> set_agent_md_frontmatter(const Store& store, std::string_view id, std::string_view agent_md,
                                      std::string_view frontmatter) {
    return execute_on(store,
                      "UPDATE agents SET agent_md = ?1, frontmatter = ?2, updated_at = unixepoch() WHERE id = ?3",
                      {agent_md, frontmatter, id});
}

Result<void> set_agent_qapp_path(const Store& store, std::string_view id, std::string_view qapp_path) {
    return execute_on(store, "UPDATE agents SET qapp_path = ?1, updated_at = unixepoch() WHERE id = ?2",
                      {qapp_path, id});
}

Result<void> rename_agent(const Store& store, std::string_view id, std::string_view name,
                          std::string_view description) {
    // The test is on the empty string, not on NULL, because both arguments are plain views. With
    // name "" and description "New", only the description changes; with both empty, `updated_at`
    // still moves.
    return execute_on(store,
                      "UPDATE agents SET name = CASE WHEN ?2 != '' THEN ?2 ELSE name END, "
                      "description = CASE WHEN ?3 != '' THEN ?3 ELSE description END, updated_at = unixepoch() "
                      "WHERE id = ?1",
                      {id, name, description});
}

// Unlike the optional fields in `update_agent`, an absent value here overwrites with NULL, so pass
// all three values each time, including those that should stay.
Result<void> set_agent_app_info(const Store& store, std::string_view id, std::optional<std::string_view> app_ui_path,
                                std::optional<std::string_view> app_binary_path,
                                std::optional<std::string_view> app_window_config) {
    return execute_on(store,
                      "UPDATE agents SET is_app = ?1, app_ui_path = ?2, app_binary_path = ?3, app_window_config = ?4, "
                      "updated_at = unixepoch() WHERE id = ?5",
                      {1, app_ui_path, app_binary_path, app_window_config, id});
}

// An absent department clears the column; there is no "keep" case.
Result<void> set_agent_department(const Store& store, std::string_view id,
                                  std::optional<std::string_view> department) {
    return execute_on(store, "UPDATE agents SET department = ?1, updated_at = unixepoch() WHERE id = ?2",
                      {department, id});
}

Result<void> set_agent_kinn_conv_id(const Store& store, std::string_view id, std::string_view kinn_conv_id) {
    return execute_on(store, "UPDATE agents SET kinn_conv_id = ?1 WHERE id = ?2", {kinn_conv_id, id});
}

Result<void> set_agent_kinn_agent_id(const Store& store, std::string_view id,
                                     std::optional<std::string_view> kinn_agent_id) {
    return execute_on(store, "UPDATE agents SET kinn_agent_id = ?1 WHERE id = ?2", {kinn_agent_id, id});
}

// The text is stored without a check that it is a JSON object, which leaves that to the caller.
Result<void> set_agent_input_values(const Store& store, std::string_view id, std::string_view input_values) {
    return execute_on(store, "UPDATE agents SET input_values = ?1, updated_at = unixepoch() WHERE id = ?2",
                      {input_values, id});
}

// ---- removal ----

Result<void> delete_agent(const Store& store, std::string_view id) {
    return in_transaction(store, [&](Connection& conn) { return lift(delete_agent_rows_on(conn, id)); });
}

// This and the next three calls each commit on their own. Running them one after another can stop
// halfway, whereas `remove_agent` runs the same statements as a unit.
Result<std::uint64_t> delete_agent_chats(const Store& store, std::string_view agent_id) {
    return cleanup(store, agent_id, delete_chats_on);
}

Result<std::uint64_t> delete_agent_sessions(const Store& store, std::string_view agent_id) {
    return cleanup(store, agent_id, delete_sessions_on);
}

Result<std::uint64_t> delete_agent_memories(const Store& store, std::string_view agent_id) {
    return cleanup(store, agent_id, delete_memories_on);
}

Result<std::uint64_t> delete_agent_workflow_runs(const Store& store, std::string_view agent_id) {
    return cleanup(store, agent_id, delete_runs_on);
}

std::string agent_cron_job_prefix(std::string_view agent_id) { return "agent-" + std::string(agent_id) + "-"; }

Result<void> remove_agent(const Store& store, std::string_view agent_id) {
    // Checked before the transaction starts, so a refused call touches no data.
    if (auto ok = refuse_empty_agent_id(agent_id); !ok) return ok;
    return in_transaction(store, [&](Connection& conn) -> Result<void> {
        // By the owning agent's id: a name prefix of "sales" would also
        // take "sales-eu"'s tasks.
        if (auto r = delete_all_agent_cron_jobs_on(conn, agent_id); !r)
            return std::unexpected(db_error(r.error()));
        // Each error is returned from the callback rather than swallowed, since that is what tells
        // `in_transaction` to give up the work done so far. Ignoring one would let a partly
        // removed agent be committed.
        if (auto r = delete_agent_rows_on(conn, agent_id); !r) return std::unexpected(db_error(r.error()));
        // The five functions share one signature, which lets a plain list of pointers drive the
        // loop. Their row counts are not used. A new table that holds agent data needs its own
        // statement added here.
        for (auto statement : {delete_chats_on, delete_sessions_on, delete_memories_on, delete_runs_on,
                               delete_staged_on}) {
            if (auto r = statement(conn, agent_id); !r) return std::unexpected(db_error(r.error()));
        }
        return {};
    });
}

}  // namespace orvo::db
