/*
 * Keeps workflow runs from insert to end state, with the results of their activities and the state
 * saved while a run waits for approval. A run is inserted, changed in part while it goes on, and
 * closed by `complete_workflow_run` or `end_workflow_run`. An activity result is inserted first
 * and gets its content by a later update, which `get_completed_activity_outputs` then reads. A
 * suspension is saved under the run id and taken out by a claim that deletes the row as it reads
 * it. Agent statistics use the same run table, under a workflow id made from the agent id.
 */
#include "db/workflow_run_queries.h"

#include "core/json_write.h"
#include "db/query_calls.h"
#include "db/query_support.h"

namespace orvo::db {

using types::Result;

namespace {

std::string select_runs(std::string_view rest) { return select_from(k_workflow_run_columns, "workflow_runs", rest); }

DbResult<WorkflowRunFailure> failure_from_row(const Row& row) {
    RowReader r(row);
    WorkflowRunFailure f;
    f.id = r.string(0);
    // A plain string is enough here, since the query behind this reader leaves out rows whose
    // error is NULL.
    f.error = r.string(1);
    f.error_activity = r.opt_string(2);
    f.started_at = r.i64(3);
    return r.finish(std::move(f));
}

DbResult<WorkflowRunStats> stats_from_row(const Row& row) {
    RowReader r(row);
    WorkflowRunStats s;
    s.total_runs = r.i64(0);
    s.completed = r.i64(1);
    s.failed = r.i64(2);
    s.cancelled = r.i64(3);
    s.running = r.i64(4);
    s.total_tokens = r.i64(5);
    // From here on the values are optional: for an agent without runs AVG, MAX and the subquery
    // give NULL. The sums above are wrapped in COALESCE and give 0 instead.
    s.avg_duration = r.opt_i64(6);
    s.last_run_at = r.opt_i64(7);
    s.last_success_at = r.opt_i64(8);
    s.last_error = r.opt_string(9);
    return r.finish(std::move(s));
}

// Serves both the SELECT of `get_run_suspension` and the RETURNING list of `claim_run_suspension`;
// the two must name the same eight columns in the same order.
DbResult<RunSuspension> suspension_from_row(const Row& row) {
    RowReader r(row);
    RunSuspension s;
    s.agent_id = r.string(0);
    s.binding_name = r.string(1);
    s.activity_id = r.string(2);
    s.step_index = r.opt_i64(3);
    s.messages = r.string(4);
    s.pending_tool = r.string(5);
    s.operation = r.string(6);
    s.display = r.string(7);
    return r.finish(std::move(s));
}

}  // namespace

// The positions follow `k_workflow_run_columns`, which the SELECT statements and the RETURNING
// list of the insert share. A new column belongs at the end of that list, or the indexes after it
// must move too.
DbResult<WorkflowRun> workflow_run_from_row(const Row& row) {
    RowReader r(row);
    WorkflowRun run;
    run.id = r.string(0);
    run.workflow_id = r.string(1);
    run.trigger_type = r.string(2);
    run.trigger_detail = r.opt_string(3);
    run.status = r.string(4);
    run.inputs = r.opt_string(5);
    run.current_activity = r.opt_string(6);
    run.total_tokens_used = r.opt_i64(7);
    run.error = r.opt_string(8);
    run.error_activity = r.opt_string(9);
    run.session_key = r.opt_string(10);
    run.output = r.opt_string(11);
    run.started_at = r.i64(12);
    run.completed_at = r.opt_i64(13);
    return r.finish(std::move(run));
}

void write_json(core::JsonWriter& w, const WorkflowRun& run) {
    w.begin_object();
    w.key("id");
    w.value(run.id);
    w.key("workflowId");
    w.value(run.workflow_id);
    w.key("triggerType");
    w.value(run.trigger_type);
    member(w, "triggerDetail", run.trigger_detail);
    w.key("status");
    w.value(run.status);
    member(w, "inputs", run.inputs);
    member(w, "currentActivity", run.current_activity);
    member(w, "totalTokensUsed", run.total_tokens_used);
    member(w, "error", run.error);
    member(w, "errorActivity", run.error_activity);
    member(w, "sessionKey", run.session_key);
    member(w, "output", run.output);
    w.key("startedAt");
    w.value(run.started_at);
    member(w, "completedAt", run.completed_at);
    w.end_object();
}

std::string to_json_text(const WorkflowRun& run) {
    core::JsonWriter w;
    write_json(w, run);
    return w.take();
}

// "a1" becomes "agent:a1". The result is matched against the `workflow_id` column, not against a
// run's own id, so an agent's runs must be created with it as their workflow id for the failure
// list and the statistics to find them.
std::string agent_workflow_run_id(std::string_view agent_id) { return "agent:" + std::string(agent_id); }

Result<WorkflowRun> create_workflow_run(const Store& store, std::string_view id, std::string_view workflow_id,
                                        std::string_view trigger_type, std::optional<std::string_view> trigger_detail,
                                        std::optional<std::string_view> inputs,
                                        std::optional<std::string_view> session_key) {
    // Status and start time are not passed in; the table's defaults set them, and RETURNING hands
    // them back with the stored row.
    static const std::string sql =
        "INSERT INTO workflow_runs (id, workflow_id, trigger_type, trigger_detail, inputs, session_key) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) RETURNING " +
        std::string(k_workflow_run_columns);
    return query_one_on(store, sql, {id, workflow_id, trigger_type, trigger_detail, inputs, session_key},
                        workflow_run_from_row);
}

Result<std::optional<WorkflowRun>> get_workflow_run(const Store& store, std::string_view id) {
    static const std::string sql = select_runs("WHERE id = ?1");
    return query_opt_on(store, sql, {id}, workflow_run_from_row);
}

Result<std::vector<WorkflowRun>> list_workflow_runs(const Store& store, std::string_view workflow_id,
                                                    std::int64_t limit, std::int64_t offset) {
    // The statement is prepared, bound and stepped here by hand, so that each stage logs its
    // failure under its own label.
    static const std::string sql = select_runs("WHERE workflow_id = ?1 ORDER BY started_at DESC LIMIT ?2 OFFSET ?3");
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) return std::unexpected(log_db_error("list_workflow_runs prepare", stmt.error()));
    if (auto b = stmt->bind_params({workflow_id, limit, offset}); !b)
        return std::unexpected(log_db_error("list_workflow_runs query", b.error()));
    std::vector<WorkflowRun> out;
    while (true) {
        // A step has three outcomes: an error, false after the last row, or true with a row ready.
        // `row()` may be read only after true.
        auto more = stmt->step();
        if (!more) return std::unexpected(log_db_error("list_workflow_runs collect", more.error()));
        if (!*more) break;
        auto run = workflow_run_from_row(stmt->row());
        // One unreadable row fails the whole call; the rows collected so far are dropped, so
        // callers never get a partial list as a success.
        if (!run) return std::unexpected(log_db_error("list_workflow_runs collect", run.error()));
        out.push_back(std::move(*run));
    }
    return out;
}

// Uses the same filter as `list_workflow_runs` but no limit, which makes it the total to page
// against.
Result<std::int64_t> count_workflow_runs(const Store& store, std::string_view workflow_id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto n = (*conn)->query_one("SELECT COUNT(*) FROM workflow_runs WHERE workflow_id = ?1", {workflow_id},
                                [](const Row& row) { return row.get_i64(0); });
    if (!n) return std::unexpected(log_db_error("count_workflow_runs", n.error()));
    return *n;
}

// Builds the SET list from the values that are present. An absent value leaves its column as it
// is, so this call cannot set a column to NULL; an empty string is present and gets stored. With
// status and error given, the text is "status = ?1, error = ?2" and the id becomes ?3.
Result<void> update_workflow_run(const Store& store, std::string_view id, std::optional<std::string_view> status,
                                 std::optional<std::string_view> current_activity,
                                 std::optional<std::string_view> error) {
    std::string assignments;
    std::vector<Param> values;
    int next = 1;
    // Number and value are added in the same step, which keeps placeholder n and the n-th entry of
    // `values` together. The column name goes into the SQL text, so it must be a literal.
    auto add = [&](std::string_view column, const std::optional<std::string_view>& value) {
        if (!value) return;
        if (!assignments.empty()) assignments += ", ";
        assignments += column;
        assignments += " = ?" + std::to_string(next++);
        values.emplace_back(*value);
    };
    add("status", status);
    add("current_activity", current_activity);
    add("error", error);
    // An empty SET list would not be valid SQL. Nothing to change counts as success, and no
    // connection is taken.
    if (values.empty()) return {};

    std::string sql = "UPDATE workflow_runs SET " + assignments + " WHERE id = ?" + std::to_string(next);
    // The id goes in last because its placeholder got the number left over after the assignments.
    values.emplace_back(id);
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    if (auto b = stmt->bind_params(std::span<const Param>(values)); !b) return std::unexpected(db_error(b.error()));
    if (auto n = stmt->execute(); !n) return std::unexpected(db_error(n.error()));
    return {};
}

// Overwrites all the listed columns, unlike `update_workflow_run`: an absent error, activity or
// output is stored as NULL and clears what was there. The end time is set anew on each call.
Result<void> complete_workflow_run(const Store& store, std::string_view id, std::string_view status,
                                   std::int64_t total_tokens_used, std::optional<std::string_view> error,
                                   std::optional<std::string_view> error_activity,
                                   std::optional<std::string_view> output) {
    return execute_on(store,
                      "UPDATE workflow_runs SET status = ?1, total_tokens_used = ?2, error = ?3, error_activity = ?4, "
                      "output = ?5, completed_at = unixepoch() WHERE id = ?6",
                      {status, total_tokens_used, error, error_activity, output, id});
}

// Closes a run without touching its tokens or output. COALESCE keeps an end time that is already
// set: a run completed at 1000 and ended again at 1060 still shows 1000. The error is replaced
// even when absent, which clears it.
Result<void> end_workflow_run(const Store& store, std::string_view id, std::string_view status,
                              std::optional<std::string_view> error) {
    return execute_on(store,
                      "UPDATE workflow_runs SET status = ?1, error = ?2, completed_at = COALESCE(completed_at, "
                      "unixepoch()) WHERE id = ?3",
                      {status, error, id});
}

Result<void> delete_workflow_runs(const Store& store, std::string_view workflow_id) {
    return execute_on(store, "DELETE FROM workflow_runs WHERE workflow_id = ?1", {workflow_id});
}

// Cancels every row marked 'running', whichever workflow it belongs to, so it must run before this
// process starts runs of its own, or those would be cancelled too. Runs in 'awaiting_approval' are
// not touched and can still be claimed. The result is the number of runs changed.
Result<std::uint64_t> cancel_orphaned_workflow_runs(const Store& store) {
    return changes_on(store,
                      "UPDATE workflow_runs SET status = 'cancelled', error = 'server restart', "
                      "completed_at = unixepoch() WHERE status = 'running'",
                      {});
}

Result<std::vector<WorkflowRunFailure>> list_agent_recent_failures(const Store& store, std::string_view agent_id,
                                                                   std::int64_t limit) {
    const std::string workflow_id = agent_workflow_run_id(agent_id);
    return query_all_on(store,
                        "SELECT id, error, error_activity, started_at FROM workflow_runs WHERE workflow_id = ?1 "
                        "AND status = 'failed' AND error IS NOT NULL ORDER BY started_at DESC LIMIT ?2",
                        {workflow_id, limit}, failure_from_row);
}

// Aggregates without GROUP BY give exactly one row, even for an agent with no runs, so reading a
// single row cannot come up empty. The total also counts runs in states without a column of their
// own, such as 'awaiting_approval', and can exceed the sum of the four counts.
Result<WorkflowRunStats> get_agent_run_stats(const Store& store, std::string_view agent_id) {
    const std::string workflow_id = agent_workflow_run_id(agent_id);
    // Take a completed run from 100 to 110, an exited one from 200 to 215 and one running since
    // 400. That gives 3 runs, 2 completed and 1 running. The open run has no end time and drops
    // out of the average, and the cast cuts 12.5 to 12. The last run is 400, but the last success
    // is 100: 'exited' counts as completed, not as a success time. The last error comes from the
    // newest failed run and is NULL if that run stored none.
    return query_one_on(
        store,
        "SELECT COUNT(*) AS total_runs, "
        "COALESCE(SUM(CASE WHEN status IN ('completed', 'exited') THEN 1 ELSE 0 END), 0) AS completed, "
        "COALESCE(SUM(CASE WHEN status = 'failed' THEN 1 ELSE 0 END), 0) AS failed, "
        "COALESCE(SUM(CASE WHEN status = 'cancelled' THEN 1 ELSE 0 END), 0) AS cancelled, "
        "COALESCE(SUM(CASE WHEN status = 'running' THEN 1 ELSE 0 END), 0) AS running, "
        "COALESCE(SUM(total_tokens_used), 0) AS total_tokens, "
        "CAST(AVG(CASE WHEN completed_at IS NOT NULL AND started_at IS NOT NULL THEN completed_at - started_at "
        "ELSE NULL END) AS INTEGER) AS avg_duration, "
        "MAX(started_at) AS last_run_at, "
        "MAX(CASE WHEN status = 'completed' THEN started_at ELSE NULL END) AS last_success_at, "
        "(SELECT error FROM workflow_runs WHERE workflow_id = ?1 AND status = 'failed' ORDER BY started_at DESC "
        "LIMIT 1) AS last_error "
        "FROM workflow_runs WHERE workflow_id = ?1",
        {workflow_id}, stats_from_row);
}

// ---- activity results ----

DbResult<ActivityResult> activity_result_from_row(const Row& row) {
    // The positions follow the SELECT in `list_activity_results`. The result content is not among
    // them; it is read by `get_completed_activity_outputs`.
    RowReader r(row);
    ActivityResult a;
    a.id = r.i64(0);
    a.run_id = r.string(1);
    a.activity_id = r.string(2);
    a.status = r.string(3);
    a.tokens_used = r.opt_i64(4);
    a.attempts = r.opt_i64(5);
    a.error = r.opt_string(6);
    a.started_at = r.i64(7);
    a.completed_at = r.opt_i64(8);
    return r.finish(std::move(a));
}

// Each call adds a row. The content column is not set here, so `set_activity_result_content` has
// to come after this call; before it, the update would find no row and still report success. Both
// time stamps come from the caller, not from the database clock.
Result<void> record_activity_result(const Store& store, std::string_view run_id, std::string_view activity_id,
                                    std::string_view status, std::int64_t tokens_used, std::int64_t attempts,
                                    std::optional<std::string_view> error, std::int64_t started_at,
                                    std::int64_t completed_at) {
    return execute_on(store,
                      "INSERT INTO workflow_activity_results (run_id, activity_id, status, tokens_used, attempts, "
                      "error, started_at, completed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                      {run_id, activity_id, status, tokens_used, attempts, error, started_at, completed_at});
}

Result<std::vector<ActivityResult>> list_activity_results(const Store& store, std::string_view run_id) {
    return query_all_on(store,
                        "SELECT id, run_id, activity_id, status, tokens_used, attempts, error, started_at, "
                        "completed_at FROM workflow_activity_results WHERE run_id = ?1 ORDER BY started_at ASC",
                        {run_id}, activity_result_from_row);
}

Result<std::unordered_map<std::string, std::string>> get_completed_activity_outputs(const Store& store,
                                                                                    std::string_view run_id) {
    // A completed activity without content gets an empty string and stays in the result, so a key
    // in the map means "completed", whether or not there was output.
    auto rows = query_all_on(store,
                             "SELECT activity_id, COALESCE(result_content, '') FROM workflow_activity_results "
                             "WHERE run_id = ?1 AND status = 'completed'",
                             {run_id}, [](const Row& row) -> DbResult<std::pair<std::string, std::string>> {
                                 RowReader r(row);
                                 std::pair<std::string, std::string> p{r.string(0), r.string(1)};
                                 return r.finish(std::move(p));
                             });
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::unordered_map<std::string, std::string> out;
    // If an activity has several completed rows, the one read later replaces the earlier. The rows
    // are local to this call, so their strings can be moved out.
    for (auto& [activity, content] : *rows) out.insert_or_assign(std::move(activity), std::move(content));
    return out;
}

// Matches on run and activity alone: if the activity has more than one result row in this run,
// they all get the content, whatever their status.
Result<void> set_activity_result_content(const Store& store, std::string_view run_id, std::string_view activity_id,
                                         std::string_view content) {
    return execute_on(store,
                      "UPDATE workflow_activity_results SET result_content = ?3 WHERE run_id = ?1 AND activity_id = ?2",
                      {run_id, activity_id, content});
}

// ---- run suspensions ----

Result<std::optional<RunSuspension>> get_run_suspension(const Store& store, std::string_view run_id) {
    // Reads the suspension and leaves it in place, so it gives no right to resume the run; that
    // takes `claim_run_suspension`.
    return query_opt_on(store,
                        "SELECT agent_id, binding_name, activity_id, step_index, messages, pending_tool, operation, "
                        "display FROM workflow_run_suspensions WHERE run_id = ?1",
                        {run_id}, suspension_from_row);
}

// OR REPLACE removes a row that collides on a unique key and inserts the new one whole, so nothing
// of an older suspension is mixed in. The run's status is not changed here; a claim succeeds only
// once the run is set to 'awaiting_approval'.
Result<void> save_run_suspension(const Store& store, std::string_view run_id, const RunSuspension& s) {
    return execute_on(store,
                      "INSERT OR REPLACE INTO workflow_run_suspensions (run_id, agent_id, binding_name, activity_id, "
                      "step_index, messages, pending_tool, operation, display) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                      {run_id, s.agent_id, s.binding_name, s.activity_id, s.step_index, s.messages, s.pending_tool,
                       s.operation, s.display});
}

// Returns nothing, and deletes nothing, when the run has no suspension, when agent or binding
// differ, or when the run is not awaiting approval. On success the returned value is the only copy
// left: a caller that then cannot resume must save it again before another claim can work. The
// run's status stays 'awaiting_approval' until the caller changes it.
Result<std::optional<RunSuspension>> claim_run_suspension(const Store& store, std::string_view run_id,
                                                          std::string_view agent_id, std::string_view binding_name) {
    // One statement: of two approvals at once, only one gets the row.
    return query_opt_on(store,
                        "DELETE FROM workflow_run_suspensions WHERE run_id = ?1 AND agent_id = ?2 AND "
                        "binding_name = ?3 AND EXISTS (SELECT 1 FROM workflow_runs WHERE id = ?1 AND "
                        "status = 'awaiting_approval') RETURNING agent_id, binding_name, activity_id, step_index, "
                        "messages, pending_tool, operation, display",
                        {run_id, agent_id, binding_name}, suspension_from_row);
}

// Checks neither owner nor status, unlike the claim, and succeeds when there is no row.
Result<void> delete_run_suspension(const Store& store, std::string_view run_id) {
    return execute_on(store, "DELETE FROM workflow_run_suspensions WHERE run_id = ?1", {run_id});
}

}  // namespace orvo::db
