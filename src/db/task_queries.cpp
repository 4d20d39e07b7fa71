/*
 * Turns calls on the two tables `pending_tasks` and `pending_writes` into single SQL statements,
 * and their rows into structs and JSON. Reads and inserts that return a row pass it through one
 * row reader per table, so the stored values come back rather than the arguments. State lives only
 * in the database: status changes are plain UPDATEs, and where a change depends on the current
 * status the condition sits in the WHERE clause, so test and write are one step. Only the
 * tracking-list inserts need several statements to hold together, and these run in a transaction.
 * Times are Unix seconds from the database's clock.
 */
#include "db/task_queries.h"

#include "core/json_write.h"
#include "core/uuid.h"
#include "db/query_calls.h"

namespace orvo::db {

namespace {

// The field's type picks the overload. An absent value still writes its key, with null, which
// keeps the set of keys the same for every record.
void put(core::JsonWriter& w, std::string_view key, const std::optional<std::string>& v) {
    w.key(key);
    if (v) w.value(*v); else w.null_value();
}
void put(core::JsonWriter& w, std::string_view key, const std::optional<std::int64_t>& v) {
    w.key(key);
    if (v) w.value(*v); else w.null_value();
}
// A plain string binds here directly. With the optional overload alone it would still compile, but
// each call would build a temporary optional holding a copy of the text.
void put(core::JsonWriter& w, std::string_view key, const std::string& v) {
    w.key(key);
    w.value(v);
}
void put(core::JsonWriter& w, std::string_view key, std::int64_t v) {
    w.key(key);
    w.value(v);
}

// `?2` is bound once and used twice: the list id also serves as `session_key`, which the row
// reader takes as a required string. The other parameters are `?3` prompt, `?4` description and
// `?5` the position in the list.
constexpr std::string_view k_insert_tracking =
    "INSERT INTO pending_tasks (id, task_type, status, session_key, prompt, description, list_id, seq, created_at) "
    "VALUES (?1, 'tracking', 'pending', ?2, ?3, ?4, ?2, ?5, unixepoch()) RETURNING *";

}  // namespace

DbResult<PendingTask> pending_task_from_row(const Row& row) {
    // Columns are looked up by name, so `SELECT *` and `RETURNING *` both work whatever the column
    // order. A renamed column must be changed here too.
    RowReader r(row);
    // Designated initializers must follow the declaration order of `PendingTask`, so a new field
    // goes to the same place in both. The `opt_` readers match the optional fields of the struct.
    PendingTask t{
        .id = r.string("id"),
        .task_type = r.string("task_type"),
        .status = r.string("status"),
        .session_key = r.string("session_key"),
        .user_id = r.opt_string("user_id"),
        .prompt = r.string("prompt"),
        .system_prompt = r.opt_string("system_prompt"),
        .description = r.opt_string("description"),
        .lane = r.opt_string("lane"),
        .priority = r.opt_i64("priority"),
        .attempts = r.opt_i64("attempts"),
        .max_attempts = r.opt_i64("max_attempts"),
        .last_error = r.opt_string("last_error"),
        .created_at = r.i64("created_at"),
        .started_at = r.opt_i64("started_at"),
        .completed_at = r.opt_i64("completed_at"),
        .parent_task_id = r.opt_string("parent_task_id"),
        .output = r.opt_string("output"),
        .list_id = r.opt_string("list_id"),
        .seq = r.opt_i64("seq"),
        .tokens_input = r.opt_i64("tokens_input"),
        .tokens_output = r.opt_i64("tokens_output"),
        .metadata = r.opt_string("metadata"),
    };
    return r.finish(std::move(t));
}

// Keys are camelCase while the columns are snake_case, so a new field needs its JSON name spelled
// out here.
std::string pending_task_json(const PendingTask& t) {
    core::JsonWriter w;
    w.begin_object();
    put(w, "id", t.id);
    put(w, "taskType", t.task_type);
    put(w, "status", t.status);
    put(w, "sessionKey", t.session_key);
    put(w, "userId", t.user_id);
    put(w, "prompt", t.prompt);
    put(w, "systemPrompt", t.system_prompt);
    put(w, "description", t.description);
    put(w, "lane", t.lane);
    put(w, "priority", t.priority);
    put(w, "attempts", t.attempts);
    put(w, "maxAttempts", t.max_attempts);
    put(w, "lastError", t.last_error);
    put(w, "createdAt", t.created_at);
    put(w, "startedAt", t.started_at);
    put(w, "completedAt", t.completed_at);
    put(w, "parentTaskId", t.parent_task_id);
    put(w, "output", t.output);
    put(w, "listId", t.list_id);
    put(w, "seq", t.seq);
    put(w, "tokensInput", t.tokens_input);
    put(w, "tokensOutput", t.tokens_output);
    // Goes out the same way as the other text fields, so metadata that is itself JSON text is not
    // nested as an object.
    put(w, "metadata", t.metadata);
    w.end_object();
    return w.take();
}

types::Result<PendingTask> create_subagent_task(const Store& store, const NewSubagentTask& t) {
    // Each row gets lane 'subagent' and priority 0, whatever its `task_type`. `attempts` and
    // `max_attempts` are not in the column list and take the table's defaults; `RETURNING *`
    // brings them back with `created_at`.
    return query_one_on(store,
                        "INSERT INTO pending_tasks (id, task_type, status, session_key, user_id, prompt, "
                        "system_prompt, description, lane, priority, created_at) "
                        "VALUES (?1, ?2, 'pending', ?3, ?4, ?5, ?6, ?7, ?8, ?9, unixepoch()) RETURNING *",
                        {t.id, t.task_type, t.session_key, t.user_id, t.prompt, t.system_prompt, t.description,
                         "subagent", 0},
                        pending_task_from_row);
}

types::Result<void> mark_task_running(const Store& store, std::string_view id) {
    // The attempt is counted at the start, so a run that dies without reporting has still used
    // one, and `fail_task` compares a count that includes the current run.
    return execute_on(store,
                      "UPDATE pending_tasks SET status = 'running', started_at = unixepoch(), "
                      "attempts = attempts + 1 WHERE id = ?1",
                      {id});
}

types::Result<void> complete_task(const Store& store, std::string_view id, std::optional<std::string_view> output) {
    // An absent `output` is stored as NULL and replaces earlier output. `last_error` is not
    // touched, so the error of an earlier failed attempt stays readable on a completed task.
    return execute_on(store,
                      "UPDATE pending_tasks SET status = 'completed', completed_at = unixepoch(), output = ?2 "
                      "WHERE id = ?1",
                      {id, output});
}

types::Result<void> fail_task(const Store& store, std::string_view id, std::string_view error) {
    // With `max_attempts` 3, a failure at `attempts` 2 puts the row back to 'pending' with no
    // completion time, and one at 3 makes it 'failed' and stamps it. If either count is NULL the
    // comparison is not true, so the row goes back to 'pending'. Both CASEs must keep the same
    // condition, or status and `completed_at` would disagree.
    return execute_on(store,
                      "UPDATE pending_tasks SET "
                      "status = CASE WHEN attempts >= max_attempts THEN 'failed' ELSE 'pending' END, "
                      "last_error = ?2, "
                      "completed_at = CASE WHEN attempts >= max_attempts THEN unixepoch() ELSE NULL END "
                      "WHERE id = ?1",
                      {id, error});
}

types::Result<void> complete_live_task(const Store& store, std::string_view id,
                                       std::optional<std::string_view> output) {
    // The status test is part of the UPDATE, so a cancel cannot slip in between a check and the
    // write. A result arriving after the cancel matches no row.
    return execute_on(store,
                      "UPDATE pending_tasks SET status = 'completed', completed_at = unixepoch(), output = ?2 "
                      "WHERE id = ?1 AND status <> 'cancelled'",
                      {id, output});
}

types::Result<void> fail_live_task(const Store& store, std::string_view id, std::string_view error) {
    // Same retry rule as `fail_task`. Without the last condition, a failure reported after a
    // cancel could put the task back to 'pending' and so back in the queue.
    return execute_on(store,
                      "UPDATE pending_tasks SET "
                      "status = CASE WHEN attempts >= max_attempts THEN 'failed' ELSE 'pending' END, "
                      "last_error = ?2, "
                      "completed_at = CASE WHEN attempts >= max_attempts THEN unixepoch() ELSE NULL END "
                      "WHERE id = ?1 AND status <> 'cancelled'",
                      {id, error});
}

types::Result<void> cancel_task(const Store& store, std::string_view id) {
    // 'cancelled' is the status that `complete_live_task`, `fail_live_task` and `give_up_task`
    // refuse to overwrite.
    return execute_on(store,
                      "UPDATE pending_tasks SET status = 'cancelled', completed_at = unixepoch() WHERE id = ?1", {id});
}

types::Result<void> set_task_metadata(const Store& store, std::string_view id, std::string_view metadata) {
    // Replaces the whole text; nothing is merged with what was stored before.
    return execute_on(store, "UPDATE pending_tasks SET metadata = ?2 WHERE id = ?1", {id, metadata});
}

types::Result<void> set_task_parent(const Store& store, std::string_view id, std::string_view parent_id) {
    // `create_subagent_task` does not set the parent, so `cancel_child_tasks` finds a task only
    // after this call has linked it.
    return execute_on(store, "UPDATE pending_tasks SET parent_task_id = ?2 WHERE id = ?1", {id, parent_id});
}

types::Result<void> give_up_task(const Store& store, std::string_view id, std::string_view error) {
    return execute_on(store,
                      "UPDATE pending_tasks SET status = 'failed', last_error = ?2, completed_at = unixepoch() "
                      "WHERE id = ?1 AND status <> 'cancelled'",
                      {id, error});
}

types::Result<void> cancel_child_tasks(const Store& store, std::string_view parent_id) {
    // Reaches direct children only: a grandchild carries another parent id. Children that have
    // already ended keep their status and completion time.
    return execute_on(store,
                      "UPDATE pending_tasks SET status = 'cancelled', completed_at = unixepoch() "
                      "WHERE parent_task_id = ?1 AND status IN ('pending', 'running')",
                      {parent_id});
}

types::Result<std::optional<PendingTask>> get_task(const Store& store, std::string_view id) {
    return query_opt_on(store, "SELECT * FROM pending_tasks WHERE id = ?1", {id}, pending_task_from_row);
}

types::Result<std::vector<PendingTask>> list_tasks_by_status(const Store& store, std::string_view status) {
    // There is no filter on `task_type`, and tracking rows also start as 'pending', so both sorts
    // of row can come back. SQLite sorts NULL priorities last in descending order. `created_at`
    // has one-second steps, so rows of equal priority from the same second have no fixed order.
    return query_all_on(store,
                        "SELECT * FROM pending_tasks WHERE status = ?1 ORDER BY priority DESC, created_at ASC",
                        {status}, pending_task_from_row);
}

types::Result<std::vector<PendingTask>> create_tracking_tasks(const Store& store, std::string_view list_id,
                                                              const std::vector<std::string>& items) {
    // An empty list succeeds without opening a transaction.
    if (items.empty()) return std::vector<PendingTask>{};
    return in_transaction(store, [&](Connection& conn) -> types::Result<std::vector<PendingTask>> {
        std::vector<PendingTask> out;
        out.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::string id = core::new_uuid_v4();
            // The item's text is stored as both prompt and description. `seq` counts from 1, so
            // `items[0]` gets 1 and `items[2]` gets 3.
            auto row = conn.query_one(k_insert_tracking,
                                      {id, list_id, items[i], items[i], static_cast<std::int64_t>(i + 1)},
                                      pending_task_from_row);
            // The first failed insert ends the loop and hands its error to `in_transaction`; the
            // rows gathered so far are dropped with `out`.
            if (!row) return std::unexpected(db_error(row.error()));
            out.push_back(std::move(*row));
        }
        return out;
    });
}

types::Result<PendingTask> add_tracking_task(const Store& store, std::string_view list_id, std::string_view prompt,
                                             std::optional<std::string_view> description) {
    return in_transaction(store, [&](Connection& conn) -> types::Result<PendingTask> {
        // MAX over no rows is NULL, which COALESCE turns into 0, so a new list starts at 1. With
        // rows 1 and 3 present the next is 4, where a row count plus one would give 3 again.
        auto seq = conn.query_one("SELECT COALESCE(MAX(seq), 0) + 1 FROM pending_tasks WHERE list_id = ?1",
                                  {list_id}, [](const Row& row) { return row.get_i64(0); });
        if (!seq) return std::unexpected(db_error(seq.error()));
        std::string id = core::new_uuid_v4();
        return lift(conn.query_one(k_insert_tracking, {id, list_id, prompt, description, *seq}, pending_task_from_row));
    });
}

types::Result<void> mark_task_in_progress(const Store& store, std::string_view id) {
    // Uses its own status, not 'running', and leaves `attempts` alone, so tracking rows stay
    // outside the retry count.
    return execute_on(store,
                      "UPDATE pending_tasks SET status = 'in_progress', started_at = unixepoch() WHERE id = ?1", {id});
}

types::Result<void> update_task_result(const Store& store, std::string_view id, std::string_view status,
                                       std::optional<std::string_view> output,
                                       std::optional<std::string_view> last_error, std::int64_t tokens_input,
                                       std::int64_t tokens_output) {
    // A status outside the three final ones keeps the `completed_at` already there. Output, error
    // and token counts are overwritten on each call, so an absent output or error clears the old
    // one.
    return execute_on(store,
                      "UPDATE pending_tasks SET status = ?2, output = ?3, last_error = ?4, tokens_input = ?5, "
                      "tokens_output = ?6, completed_at = CASE WHEN ?2 IN ('completed', 'failed', 'skipped') "
                      "THEN unixepoch() ELSE completed_at END WHERE id = ?1",
                      {id, status, output, last_error, tokens_input, tokens_output});
}

types::Result<std::vector<PendingTask>> list_tracking_tasks(const Store& store, std::string_view list_id) {
    return query_all_on(store,
                        "SELECT * FROM pending_tasks WHERE list_id = ?1 AND task_type = 'tracking' ORDER BY seq ASC",
                        {list_id}, pending_task_from_row);
}

// ---- pending writes ----

DbResult<PendingWrite> pending_write_from_row(const Row& row) {
    RowReader r(row);
    PendingWrite w{
        .id = r.string("id"),
        .agent_id = r.string("agent_id"),
        .kind = r.string("kind"),
        .action = r.string("action"),
        .target = r.string("target"),
        .content = r.opt_string("content"),
        .gist = r.string("gist"),
        .target_hash = r.string("target_hash"),
        .status = r.string("status"),
        .created_at = r.i64("created_at"),
        .resolved_at = r.opt_i64("resolved_at"),
    };
    return r.finish(std::move(w));
}

std::string pending_write_json(const PendingWrite& p) {
    core::JsonWriter w;
    w.begin_object();
    put(w, "id", p.id);
    put(w, "agentId", p.agent_id);
    put(w, "kind", p.kind);
    put(w, "action", p.action);
    put(w, "target", p.target);
    put(w, "content", p.content);
    put(w, "gist", p.gist);
    put(w, "targetHash", p.target_hash);
    put(w, "status", p.status);
    put(w, "createdAt", p.created_at);
    put(w, "resolvedAt", p.resolved_at);
    w.end_object();
    return w.take();
}

types::Result<void> insert_pending_write(const Store& store, const NewPendingWrite& p) {
    // `status` and `created_at` are left to the table's defaults; `resolve_pending_write` later
    // acts only on rows whose status is 'pending'.
    return execute_on(store,
                      "INSERT INTO pending_writes (id, agent_id, kind, action, target, content, gist, target_hash) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                      {p.id, p.agent_id, p.kind, p.action, p.target, p.content, p.gist, p.target_hash});
}

types::Result<std::optional<PendingWrite>> get_pending_write(const Store& store, std::string_view id) {
    return query_opt_on(store, "SELECT * FROM pending_writes WHERE id = ?1", {id}, pending_write_from_row);
}

types::Result<std::int64_t> count_recent_pending_writes(const Store& store, std::string_view agent_id,
                                                        std::string_view kind, std::int64_t window_secs) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // The bound is strict: at time 1000 with a window of 60, a write created at 941 counts and one
    // at 940 does not.
    auto n = (*conn)->query_one(
        "SELECT COUNT(*) FROM pending_writes WHERE agent_id = ?1 AND kind = ?2 AND created_at > unixepoch() - ?3",
        {agent_id, kind, window_secs}, [](const Row& row) { return row.get_i64(0); });
    // The access-layer error is logged and prefixed with the function's name here, while the error
    // from `get_conn` above is already a `CoreError` and is passed on as it is.
    if (!n) return std::unexpected(log_db_error("count_recent_pending_writes", n.error()));
    return *n;
}

types::Result<bool> resolve_pending_write(const Store& store, std::string_view id, std::string_view status) {
    // The condition on 'pending' decides between competing callers: the first to resolve with
    // another status changes one row, and a later call changes none. Here `?1` is the status and
    // `?2` the id, the reverse of the task updates.
    auto n = changes_on(store,
                        "UPDATE pending_writes SET status = ?1, resolved_at = unixepoch() "
                        "WHERE id = ?2 AND status = 'pending'",
                        {status, id});
    if (!n) return std::unexpected(std::move(n.error()));
    // False covers both an unknown id and a write that was already resolved; neither is an error.
    return *n > 0;
}

}  // namespace orvo::db
