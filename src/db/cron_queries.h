#pragma once
// Scheduled tasks (`cron_jobs`, each addressed by its unique name) and the
// history of their executions (`cron_history`, removed with the task).
//
// Time stamps of these tables are UTC date-time texts ("YYYY-MM-DD
// HH:MM:SS") from the database clock. Rows are read by column name, so other
// callers' statements over these tables may use the readers too.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::core {
class JsonWriter;
}

namespace orvo::db {

// One row of `cron_jobs`.
struct CronJob {
    std::int64_t id = 0;
    std::string name;
    std::string schedule;
    std::string command;
    std::string task_type;
    std::optional<std::string> message;
    std::optional<std::string> deliver;
    std::optional<std::int64_t> enabled;
    std::optional<std::string> last_run;
    std::optional<std::int64_t> run_count;
    std::optional<std::string> last_error;
    std::optional<std::string> created_at;
    std::optional<std::string> instructions;
    std::optional<std::string> agent_id;
    std::optional<std::string> channel_ctx_json;  // JSON object text as stored

    bool operator==(const CronJob&) const = default;
};

// One row of `cron_history`.
struct CronHistoryRow {
    std::int64_t id = 0;
    std::int64_t job_id = 0;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    std::optional<std::int64_t> success;
    std::optional<std::string> output;
    std::optional<std::string> error;

    bool operator==(const CronHistoryRow&) const = default;
};

// The fifteen task columns every task statement selects.
inline constexpr std::string_view k_cron_job_columns =
    "id, name, schedule, command, task_type, message, deliver, instructions, enabled, last_run, run_count, "
    "last_error, created_at, agent_id, channel_ctx_json";

DbResult<CronJob> cron_job_from_row(const Row& row);
DbResult<CronHistoryRow> cron_history_from_row(const Row& row);

// The client forms, camelCase members in field order; "enabled" and
// "success" are booleans (true only for a present value other than 0).
void write_json(core::JsonWriter& w, const CronJob& job);
void write_json(core::JsonWriter& w, const CronHistoryRow& row);
std::string to_json_text(const CronJob& job);
std::string to_json_text(const CronHistoryRow& row);

// The values of a task that `create_cron_job` and `upsert_cron_job` write.
struct NewCronJob {
    std::string_view name;
    std::string_view schedule;
    std::string_view command;
    std::string_view task_type;
    std::optional<std::string_view> message;
    std::optional<std::string_view> deliver;
    std::optional<std::string_view> instructions;
    bool enabled = true;
    std::optional<std::string_view> agent_id;
    std::optional<std::string_view> channel_ctx_json;
};

// ---- tasks ----

// Newest `created_at` first.
types::Result<std::vector<CronJob>> list_cron_jobs(const Store& store, std::int64_t limit, std::int64_t offset);
// The tasks whose `enabled` is 1, by name (byte order).
types::Result<std::vector<CronJob>> list_enabled_cron_jobs(const Store& store);
types::Result<std::optional<CronJob>> get_cron_job_by_name(const Store& store, std::string_view name);
// Fails on a name already taken; the stored row.
types::Result<CronJob> create_cron_job(const Store& store, const NewCronJob& job);
// Inserts, or replaces the nine given columns of the task with that name;
// id, created_at and the run bookkeeping stay.
types::Result<void> upsert_cron_job(const Store& store, const NewCronJob& job);
types::Result<void> enable_cron_job(const Store& store, std::string_view name);
types::Result<void> disable_cron_job(const Store& store, std::string_view name);
// The number of rows deleted (0 or 1); the task's history goes with it.
types::Result<std::uint64_t> delete_cron_job_by_name(const Store& store, std::string_view name);
// Removes the agent's tasks of one task type (by the `agent_id` column, so
// another agent whose id begins with this one keeps its rows); the number
// deleted.
types::Result<std::uint64_t> delete_agent_cron_jobs(const Store& store, std::string_view agent_id,
                                                    std::string_view task_type);
// Removes every task of the agent (by the `agent_id` column, whatever its
// task type), on a connection the caller holds; the number deleted.
DbResult<std::uint64_t> delete_all_agent_cron_jobs_on(Connection& conn, std::string_view agent_id);
// Removes every task whose name begins with `name_prefix` (exactly: '%' and
// '_' are plain characters, letter case counts); the number deleted. An
// empty prefix would name every task and is refused (Validation).
types::Result<std::uint64_t> delete_cron_jobs_like(const Store& store, std::string_view name_prefix);
// The same delete on a connection the caller holds (inside its transaction).
DbResult<std::uint64_t> delete_cron_jobs_like_on(Connection& conn, std::string_view name_prefix);
// Stamps `last_run`, counts the run and replaces `last_error` (absent clears).
// The stamps of these calls are `now` when given (the caller's clock, in the
// tables' text form), else the database clock's.
types::Result<void> record_cron_run(const Store& store, std::int64_t id, std::optional<std::string_view> last_error,
                                    std::optional<std::string_view> now = std::nullopt);

// ---- history ----

// Latest start first.
types::Result<std::vector<CronHistoryRow>> list_cron_history(const Store& store, std::int64_t job_id,
                                                             std::int64_t limit, std::int64_t offset);
// Opens an execution of the task; the new row.
types::Result<CronHistoryRow> create_cron_history(const Store& store, std::int64_t job_id,
                                                  std::optional<std::string_view> now = std::nullopt);
// Closes an execution (absent texts store NULL).
types::Result<void> finish_cron_history(const Store& store, std::int64_t id, bool success,
                                        std::optional<std::string_view> output, std::optional<std::string_view> error,
                                        std::optional<std::string_view> now = std::nullopt);

}  // namespace orvo::db
