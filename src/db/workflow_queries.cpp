/*
 * Stores installed workflows and the tools bound to their interface names, writes both as JSON,
 * and asks whether a run is still going. Rows are read by position, so a column list, its reader
 * and the struct change together. Simple calls are one statement on the store; creating a workflow
 * takes a connection itself to use the shared single-row reader, and replacing bindings runs
 * several statements in a transaction. The running check looks at `workflow_runs` and matches on
 * the text of the trigger detail.
 */
#include "db/workflow_queries.h"

#include "core/json_write.h"
#include "db/query_calls.h"
#include "db/query_support.h"

namespace orvo::db {

using types::Result;

namespace {

// `rest` becomes part of the SQL text, so callers pass fixed clauses and bind their values. Both
// keep the result in a local static, built on the first call.
std::string select_workflows(std::string_view rest) { return select_from(k_workflow_columns, "workflows", rest); }

// The positions follow the SELECT in `list_workflow_tool_bindings`, which spells out its own
// columns.
DbResult<WorkflowToolBinding> tool_binding_from_row(const Row& row) {
    RowReader r(row);
    WorkflowToolBinding b;
    b.id = r.i64(0);
    b.workflow_id = r.string(1);
    b.interface_name = r.string(2);
    b.tool_code = r.string(3);
    return r.finish(std::move(b));
}

}  // namespace

DbResult<WorkflowRow> workflow_from_row(const Row& row) {
    RowReader r(row);
    WorkflowRow w;
    w.id = r.string(0);
    w.code = r.opt_string(1);
    w.name = r.string(2);
    w.version = r.string(3);
    w.definition = r.string(4);
    w.skill_md = r.opt_string(5);
    w.manifest = r.opt_string(6);
    w.is_enabled = r.i64(7);
    w.installed_at = r.i64(8);
    w.updated_at = r.i64(9);
    w.qapp_path = r.opt_string(10);
    return r.finish(std::move(w));
}

DbResult<WorkflowRow> query_one_workflow(Connection& conn, std::string_view sql, std::initializer_list<Param> params) {
    return conn.query_one(sql, params, workflow_from_row);
}

void write_json(core::JsonWriter& w, const WorkflowRow& wf) {
    w.begin_object();
    w.key("id");
    w.value(wf.id);
    member(w, "code", wf.code);
    w.key("name");
    w.value(wf.name);
    w.key("version");
    w.value(wf.version);
    // The definition goes through the same call as the name, so the client gets its JSON text as
    // one string, not as a nested object.
    w.key("definition");
    w.value(wf.definition);
    member(w, "skillMd", wf.skill_md);
    member(w, "manifest", wf.manifest);
    w.key("isEnabled");
    w.value(wf.is_enabled);
    w.key("installedAt");
    w.value(wf.installed_at);
    w.key("updatedAt");
    w.value(wf.updated_at);
    member(w, "qappPath", wf.qapp_path);
    w.end_object();
}

std::string to_json_text(const WorkflowRow& workflow) {
    core::JsonWriter w;
    write_json(w, workflow);
    return w.take();
}

Result<std::optional<WorkflowRow>> get_workflow(const Store& store, std::string_view id) {
    static const std::string sql = select_workflows("WHERE id = ?1");
    return query_opt_on(store, sql, {id}, workflow_from_row);
}

Result<std::vector<WorkflowRow>> list_workflows(const Store& store, std::int64_t limit, std::int64_t offset) {
    // SQLite reads a negative limit as no limit and a negative offset as 0.
    static const std::string sql = select_workflows("ORDER BY installed_at DESC LIMIT ?1 OFFSET ?2");
    return query_all_on(store, sql, {limit, offset}, workflow_from_row);
}

Result<WorkflowRow> create_workflow(const Store& store, std::string_view id, std::optional<std::string_view> code,
                                    std::string_view name, std::string_view version, std::string_view definition,
                                    std::optional<std::string_view> skill_md,
                                    std::optional<std::string_view> manifest) {
    // Flag, time stamps and package path are not in the insert list, so the table's defaults fill
    // them, and RETURNING reads them back without a second query. With no conflict clause, a row
    // that breaks a unique rule is an error and replaces nothing.
    static const std::string sql =
        "INSERT INTO workflows (id, code, name, version, definition, skill_md, manifest) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING " +
        std::string(k_workflow_columns);
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // The first `*` unwraps the result, the second the connection handle. `lift` turns the
    // database result into the `Result` callers expect.
    return lift(query_one_workflow(**conn, sql, {id, code, name, version, definition, skill_md, manifest}));
}

Result<void> update_workflow(const Store& store, std::string_view id, std::string_view name, std::string_view version,
                             std::string_view definition, std::optional<std::string_view> skill_md,
                             std::optional<std::string_view> manifest) {
    // Values are bound by number, not in the order of the signature: the id comes first there but
    // last here, as ?6.
    return execute_on(store,
                      "UPDATE workflows SET name = ?1, version = ?2, definition = ?3, skill_md = ?4, manifest = ?5, "
                      "updated_at = unixepoch() WHERE id = ?6",
                      {name, version, definition, skill_md, manifest, id});
}

Result<void> toggle_workflow(const Store& store, std::string_view id) {
    // The flip is done inside the statement, with no earlier read that could be out of date: 1
    // becomes 0 and 0 becomes 1.
    return execute_on(store, "UPDATE workflows SET is_enabled = NOT is_enabled, updated_at = unixepoch() WHERE id = ?1",
                      {id});
}

Result<void> delete_workflow(const Store& store, std::string_view id) {
    return execute_on(store, "DELETE FROM workflows WHERE id = ?1", {id});
}

Result<void> set_workflow_qapp_path(const Store& store, std::string_view id, std::string_view qapp_path) {
    return execute_on(store, "UPDATE workflows SET qapp_path = ?1, updated_at = unixepoch() WHERE id = ?2",
                      {qapp_path, id});
}

namespace {

// A running run of `workflow_id` whose trigger detail begins with `prefix`
// and ":" or, with `or_bare`, is `prefix` itself (ASCII case ignored both
// ways). The prefix is escaped: a binding name with '%' or '_' must not
// match the runs of other bindings.
Result<bool> running_run_of(const Store& store, std::string_view workflow_id, std::string_view prefix, bool or_bare,
                            std::string_view label) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // Escaping comes before ":%" is added, so that the last '%' stays the one wildcard. For
    // "daily_sync" the pattern is "daily\_sync:%", which matches "daily_sync:8" but not
    // "dailyXsync:8".
    const std::string bare = like_escape(prefix);
    const std::string pattern = bare + ":%";
    // COUNT gives one row even when nothing matches, so no running run reads as false and not as a
    // missing row. A NULL trigger detail makes both LIKE tests NULL and is not counted. With ?4 as
    // 0 the bare comparison cannot match.
    auto found = (*conn)->query_one(
        "SELECT COUNT(*) > 0 FROM workflow_runs WHERE workflow_id = ?1 AND status = 'running' "
        "AND (trigger_detail LIKE ?2 ESCAPE '\\' OR (?4 AND trigger_detail LIKE ?3 ESCAPE '\\'))",
        {workflow_id, pattern, bare, or_bare ? 1 : 0}, [](const Row& row) { return row.get_bool(0); });
    if (!found) return std::unexpected(log_db_error(label, found.error()));
    return *found;
}

}  // namespace

Result<bool> has_running_run(const Store& store, std::string_view workflow_id, std::string_view detail_prefix) {
    return running_run_of(store, workflow_id, detail_prefix, false, "has_running_run");
}

// For the binding "heartbeat" a detail of "heartbeat" or "heartbeat:x" counts here;
// `has_running_run` counts just the second. Both log under the same label.
Result<bool> has_running_binding_run(const Store& store, std::string_view workflow_id, std::string_view binding) {
    return running_run_of(store, workflow_id, binding, true, "has_running_run");
}

// ---- tool bindings ----

void write_json(core::JsonWriter& w, const WorkflowToolBinding& b) {
    w.begin_object();
    w.key("id");
    w.value(b.id);
    w.key("workflowId");
    w.value(b.workflow_id);
    w.key("interfaceName");
    w.value(b.interface_name);
    w.key("tool");
    w.value(b.tool_code);
    w.end_object();
}

std::string to_json_text(const WorkflowToolBinding& binding) {
    core::JsonWriter w;
    write_json(w, binding);
    return w.take();
}

Result<std::vector<WorkflowToolBinding>> list_workflow_tool_bindings(const Store& store,
                                                                     std::string_view workflow_id) {
    // No ORDER BY is given, so callers must not rely on the order of the bindings.
    return query_all_on(store,
                        "SELECT id, workflow_id, interface_name, tool_code FROM workflow_tool_bindings "
                        "WHERE workflow_id = ?1",
                        {workflow_id}, tool_binding_from_row);
}

Result<void> delete_workflow_tool_bindings(const Store& store, std::string_view workflow_id) {
    return execute_on(store, "DELETE FROM workflow_tool_bindings WHERE workflow_id = ?1", {workflow_id});
}

Result<void> replace_workflow_tool_bindings(const Store& store, std::string_view workflow_id,
                                            const std::vector<ToolBindingEntry>& bindings) {
    // Delete and inserts use the one connection of the transaction. Each failure has to be
    // returned from the lambda, as that is how `in_transaction` learns of it. An empty list is
    // valid and leaves the workflow with no bindings.
    return in_transaction(store, [&](Connection& conn) -> Result<void> {
        if (auto r = conn.execute("DELETE FROM workflow_tool_bindings WHERE workflow_id = ?1", {workflow_id}); !r)
            return std::unexpected(db_error(r.error()));
        for (const auto& b : bindings) {
            // The old rows are already gone, so a conflict comes from a name repeated in the list:
            // ("search", "a") followed by ("search", "b") leaves one row with "b". SQLite accepts
            // this conflict target only with a unique index on these two columns.
            if (auto r = conn.execute("INSERT INTO workflow_tool_bindings (workflow_id, interface_name, tool_code) "
                                      "VALUES (?1, ?2, ?3) ON CONFLICT (workflow_id, interface_name) DO UPDATE "
                                      "SET tool_code = excluded.tool_code",
                                      {workflow_id, b.interface_name, b.tool_code});
                !r)
                return std::unexpected(db_error(r.error()));
        }
        return {};
    });
}

}  // namespace orvo::db
