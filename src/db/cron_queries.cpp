/*
 * Stores cron jobs and the history of their runs, and writes both as JSON. Rows become records
 * through readers that look columns up by name, and the job and history queries share column lists
 * so that those names are present. A run's history row is opened by create_cron_history and closed
 * by finish_cron_history using the id the first returns; record_cron_run separately updates the
 * totals on the job row.
 */
#include "db/cron_queries.h"

#include "core/json_write.h"
#include "db/query_calls.h"
#include "db/query_support.h"

namespace orvo::db {

using types::CoreError;
using types::Result;

namespace {

std::string select_jobs(std::string_view rest) { return select_from(k_cron_job_columns, "cron_jobs", rest); }

// create_cron_job and upsert_cron_job both bind these ten values, so a change to the order here
// must be made in both argument lists. The id and the run fields are not listed and take the
// table's defaults.
constexpr std::string_view k_insert_job =
    "INSERT INTO cron_jobs (name, schedule, command, task_type, message, deliver, instructions, enabled, agent_id, "
    "channel_ctx_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// cron_history_from_row looks up each of these names, so a column dropped here must go from the
// reader too; their order is free.
constexpr std::string_view k_history_columns = "id, job_id, started_at, finished_at, success, output, error";

}  // namespace

// Lookup by name makes the column order irrelevant, but a query that uses this reader has to
// return each column named below. Columns read with the opt_ calls may be NULL and leave the field
// empty.
DbResult<CronJob> cron_job_from_row(const Row& row) {
    RowReader r(row);
    CronJob j;
    j.id = r.i64("id");
    j.name = r.string("name");
    j.schedule = r.string("schedule");
    j.command = r.string("command");
    j.task_type = r.string("task_type");
    j.message = r.opt_string("message");
    j.deliver = r.opt_string("deliver");
    j.enabled = r.opt_i64("enabled");
    j.last_run = r.opt_string("last_run");
    j.run_count = r.opt_i64("run_count");
    j.last_error = r.opt_string("last_error");
    j.created_at = r.opt_string("created_at");
    j.instructions = r.opt_string("instructions");
    j.agent_id = r.opt_string("agent_id");
    j.channel_ctx_json = r.opt_string("channel_ctx_json");
    return r.finish(std::move(j));
}

DbResult<CronHistoryRow> cron_history_from_row(const Row& row) {
    RowReader r(row);
    CronHistoryRow h;
    h.id = r.i64("id");
    h.job_id = r.i64("job_id");
    h.started_at = r.opt_string("started_at");
    h.finished_at = r.opt_string("finished_at");
    h.success = r.opt_i64("success");
    h.output = r.opt_string("output");
    h.error = r.opt_string("error");
    return r.finish(std::move(h));
}

void write_json(core::JsonWriter& w, const CronJob& j) {
    w.begin_object();
    w.key("id");
    w.value(j.id);
    w.key("name");
    w.value(j.name);
    w.key("schedule");
    w.value(j.schedule);
    w.key("command");
    w.value(j.command);
    w.key("taskType");
    w.value(j.task_type);
    member(w, "message", j.message);
    member(w, "deliver", j.deliver);
    w.key("enabled");
    // The JSON carries a plain boolean: NULL and 0 become false, any other number true.
    w.value(j.enabled.has_value() && *j.enabled != 0);
    member(w, "lastRun", j.last_run);
    member(w, "runCount", j.run_count);
    member(w, "lastError", j.last_error);
    member(w, "createdAt", j.created_at);
    member(w, "instructions", j.instructions);
    member(w, "agentId", j.agent_id);
    member(w, "channelCtxJson", j.channel_ctx_json);
    w.end_object();
}

void write_json(core::JsonWriter& w, const CronHistoryRow& h) {
    w.begin_object();
    w.key("id");
    w.value(h.id);
    w.key("jobId");
    w.value(h.job_id);
    member(w, "startedAt", h.started_at);
    member(w, "finishedAt", h.finished_at);
    w.key("success");
    // A NULL success is written as false too, so this key alone does not tell an unset result from
    // a failed run.
    w.value(h.success.has_value() && *h.success != 0);
    member(w, "output", h.output);
    member(w, "error", h.error);
    w.end_object();
}

std::string to_json_text(const CronJob& job) {
    core::JsonWriter w;
    write_json(w, job);
    return w.take();
}

std::string to_json_text(const CronHistoryRow& row) {
    core::JsonWriter w;
    write_json(w, row);
    return w.take();
}

Result<std::vector<CronJob>> list_cron_jobs(const Store& store, std::int64_t limit, std::int64_t offset) {
    // Newest jobs first; limit 20 with offset 40 skips the 40 newest and returns up to 20 after
    // them.
    static const std::string sql = select_jobs("ORDER BY created_at DESC LIMIT ?1 OFFSET ?2");
    return query_all_on(store, sql, {limit, offset}, cron_job_from_row);
}

Result<std::vector<CronJob>> list_enabled_cron_jobs(const Store& store) {
    // A job whose enabled is NULL does not satisfy `= 1` and stays out of the list.
    static const std::string sql = select_jobs("WHERE enabled = 1 ORDER BY name");
    return query_all_on(store, sql, {}, cron_job_from_row);
}

Result<std::optional<CronJob>> get_cron_job_by_name(const Store& store, std::string_view name) {
    static const std::string sql = select_jobs("WHERE name = ?1");
    // At most one row can match, since the upsert's ON CONFLICT(name) depends on name being
    // unique. An unknown name gives an empty optional, not an error.
    return query_opt_on(store, sql, {name}, cron_job_from_row);
}

Result<CronJob> create_cron_job(const Store& store, const NewCronJob& j) {
    // RETURNING hands back the stored row, with its new id and defaults, without a second query. A
    // name already in use fails here, where upsert_cron_job would update the job.
    static const std::string sql = std::string(k_insert_job) + " RETURNING " + std::string(k_cron_job_columns);
    return query_one_on(store, sql,
                        {j.name, j.schedule, j.command, j.task_type, j.message, j.deliver, j.instructions, j.enabled,
                         j.agent_id, j.channel_ctx_json},
                        cron_job_from_row);
}

Result<void> upsert_cron_job(const Store& store, const NewCronJob& j) {
    // On a name clash `excluded` holds the values that were to be inserted. The existing row keeps
    // its id, created_at, last_run, run_count and last_error, which a delete and re-insert would
    // lose. The other fields are all overwritten, so an empty optional clears the old value and
    // `enabled` replaces an earlier enable or disable.
    static const std::string sql =
        std::string(k_insert_job) +
        " ON CONFLICT(name) DO UPDATE SET schedule = excluded.schedule, command = excluded.command, "
        "task_type = excluded.task_type, message = excluded.message, deliver = excluded.deliver, "
        "instructions = excluded.instructions, enabled = excluded.enabled, agent_id = excluded.agent_id, "
        "channel_ctx_json = excluded.channel_ctx_json";
    return execute_on(store, sql,
                      {j.name, j.schedule, j.command, j.task_type, j.message, j.deliver, j.instructions, j.enabled,
                       j.agent_id, j.channel_ctx_json});
}

Result<void> enable_cron_job(const Store& store, std::string_view name) {
    // An unknown name changes no row and still counts as success.
    return execute_on(store, "UPDATE cron_jobs SET enabled = 1 WHERE name = ?1", {name});
}

Result<void> disable_cron_job(const Store& store, std::string_view name) {
    return execute_on(store, "UPDATE cron_jobs SET enabled = 0 WHERE name = ?1", {name});
}

Result<std::uint64_t> delete_cron_job_by_name(const Store& store, std::string_view name) {
    // The count tells the caller whether the job existed: 1 when deleted, 0 when no job had the
    // name.
    return changes_on(store, "DELETE FROM cron_jobs WHERE name = ?1", {name});
}

Result<std::uint64_t> delete_agent_cron_jobs(const Store& store, std::string_view agent_id, std::string_view task_type) {
    return changes_on(store, "DELETE FROM cron_jobs WHERE agent_id = ?1 AND task_type = ?2", {agent_id, task_type});
}

// Works on the caller's connection, so the delete can be part of a transaction the caller has
// open. The error stays a database error for the caller to convert.
DbResult<std::uint64_t> delete_all_agent_cron_jobs_on(Connection& conn, std::string_view agent_id) {
    return conn.execute("DELETE FROM cron_jobs WHERE agent_id = ?1", {agent_id});
}

Result<std::uint64_t> delete_cron_jobs_like(const Store& store, std::string_view name_prefix) {
    // An empty prefix would give the pattern "%" and compare an empty substring with an empty
    // string, which matches every named job and would delete them all.
    if (name_prefix.empty()) return std::unexpected(CoreError::validation("cron job name prefix is empty"));
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return lift(delete_cron_jobs_like_on(**conn, name_prefix));
}

// `name_prefix` must not be empty; delete_cron_jobs_like checks that before it calls this.
DbResult<std::uint64_t> delete_cron_jobs_like_on(Connection& conn, std::string_view name_prefix) {
    // The escaped LIKE finds the candidates; the exact comparison makes the
    // match case-sensitive.
    const std::string pattern = like_escape(name_prefix) + "%";
    // For the prefix "job_1" the pattern is "job\_1%", so "_" matches only itself and "jobA1" is
    // left out. LIKE ignores ASCII case and would accept "JOB_1x", which the substr comparison
    // then rejects.
    return conn.execute("DELETE FROM cron_jobs WHERE name LIKE ?1 ESCAPE '\\' AND substr(name, 1, length(?2)) = ?2",
                        {pattern, name_prefix});
}

Result<void> record_cron_run(const Store& store, std::int64_t id, std::optional<std::string_view> last_error,
                             std::optional<std::string_view> now) {
    // Without `now` the database clock is used. An empty `last_error` writes NULL, so a successful
    // run clears the previous error. The count is raised inside the statement, so overlapping runs
    // do not lose an increment.
    return execute_on(store,
                      "UPDATE cron_jobs SET last_run = COALESCE(?3, datetime('now')), run_count = run_count + 1, "
                      "last_error = ?2 WHERE id = ?1",
                      {id, last_error, now});
}

Result<std::vector<CronHistoryRow>> list_cron_history(const Store& store, std::int64_t job_id, std::int64_t limit,
                                                      std::int64_t offset) {
    // Most recent runs first. A `now` given to create_cron_history should have the same text form
    // as CURRENT_TIMESTAMP, or the two kinds of value sort wrongly against each other.
    static const std::string sql = "SELECT " + std::string(k_history_columns) +
                                   " FROM cron_history WHERE job_id = ?1 ORDER BY started_at DESC LIMIT ?2 OFFSET ?3";
    return query_all_on(store, sql, {job_id, limit, offset}, cron_history_from_row);
}

Result<CronHistoryRow> create_cron_history(const Store& store, std::int64_t job_id,
                                           std::optional<std::string_view> now) {
    static const std::string sql =
        "INSERT INTO cron_history (job_id, started_at) VALUES (?1, COALESCE(?2, CURRENT_TIMESTAMP)) RETURNING " +
        std::string(k_history_columns);
    // The returned row carries the id that finish_cron_history needs to close this run.
    return query_one_on(store, sql, {job_id, now}, cron_history_from_row);
}

Result<void> finish_cron_history(const Store& store, std::int64_t id, bool success,
                                 std::optional<std::string_view> output, std::optional<std::string_view> error,
                                 std::optional<std::string_view> now) {
    // Output and error are both written on each call, so an empty optional stores NULL over
    // whatever was there. The row is found by the history id, not the job id.
    return execute_on(store,
                      "UPDATE cron_history SET finished_at = COALESCE(?5, CURRENT_TIMESTAMP), success = ?2, "
                      "output = ?3, error = ?4 WHERE id = ?1",
                      {id, success, output, error, now});
}

}  // namespace orvo::db
