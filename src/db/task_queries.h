#pragma once
// `pending_tasks`: the persistent queue of run tasks (sub-agent and task
// graph runs, resumed after a restart) and the tracking lists (rows of type
// 'tracking' sharing one `list_id`, ordered by `seq`); and `pending_writes`,
// the staged self-improvement writes waiting for the owner's decision.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

struct PendingTask {
    std::string id;
    std::string task_type;
    std::string status;
    std::string session_key;
    std::optional<std::string> user_id;
    std::string prompt;
    std::optional<std::string> system_prompt;
    std::optional<std::string> description;
    std::optional<std::string> lane;
    std::optional<std::int64_t> priority;
    std::optional<std::int64_t> attempts;
    std::optional<std::int64_t> max_attempts;
    std::optional<std::string> last_error;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> completed_at;
    std::optional<std::string> parent_task_id;
    std::optional<std::string> output;
    std::optional<std::string> list_id;
    std::optional<std::int64_t> seq;
    std::optional<std::int64_t> tokens_input;
    std::optional<std::int64_t> tokens_output;
    std::optional<std::string> metadata;

    bool operator==(const PendingTask&) const = default;
};
DbResult<PendingTask> pending_task_from_row(const Row& row);
// The JSON object of the record: every key present, absent values null.
std::string pending_task_json(const PendingTask& task);

struct NewSubagentTask {
    std::string_view id;
    std::string_view task_type;  // "subagent" or "dag"
    std::string_view session_key;
    std::optional<std::string_view> user_id;
    std::string_view prompt;
    std::optional<std::string_view> system_prompt;
    std::optional<std::string_view> description;
};

// ---- run tasks ----
types::Result<PendingTask> create_subagent_task(const Store& store, const NewSubagentTask& task);
types::Result<void> mark_task_running(const Store& store, std::string_view id);
types::Result<void> complete_task(const Store& store, std::string_view id, std::optional<std::string_view> output);
// Back to 'pending' while attempts remain, else 'failed'.
types::Result<void> fail_task(const Store& store, std::string_view id, std::string_view error);
// The same two, leaving a cancelled row alone: a cancelled task stays so.
types::Result<void> complete_live_task(const Store& store, std::string_view id,
                                       std::optional<std::string_view> output);
types::Result<void> fail_live_task(const Store& store, std::string_view id, std::string_view error);
types::Result<void> cancel_task(const Store& store, std::string_view id);
types::Result<void> set_task_metadata(const Store& store, std::string_view id, std::string_view metadata);
types::Result<void> set_task_parent(const Store& store, std::string_view id, std::string_view parent_id);
// 'failed' for good, whatever attempts remain (a task nobody will run again).
types::Result<void> give_up_task(const Store& store, std::string_view id, std::string_view error);
// The pending and running rows whose parent is `parent_id`.
types::Result<void> cancel_child_tasks(const Store& store, std::string_view parent_id);
types::Result<std::optional<PendingTask>> get_task(const Store& store, std::string_view id);
// Highest priority first, then oldest first.
types::Result<std::vector<PendingTask>> list_tasks_by_status(const Store& store, std::string_view status);

// ---- tracking lists ----
// One row per item, numbered 1, 2, 3 … in item order, in one transaction.
types::Result<std::vector<PendingTask>> create_tracking_tasks(const Store& store, std::string_view list_id,
                                                              const std::vector<std::string>& items);
// Appends at the list's next `seq`; the read and the insert hold together.
types::Result<PendingTask> add_tracking_task(const Store& store, std::string_view list_id, std::string_view prompt,
                                             std::optional<std::string_view> description);
types::Result<void> mark_task_in_progress(const Store& store, std::string_view id);
// Stamps `completed_at` for 'completed', 'failed' and 'skipped'.
types::Result<void> update_task_result(const Store& store, std::string_view id, std::string_view status,
                                       std::optional<std::string_view> output,
                                       std::optional<std::string_view> last_error, std::int64_t tokens_input,
                                       std::int64_t tokens_output);
types::Result<std::vector<PendingTask>> list_tracking_tasks(const Store& store, std::string_view list_id);

// ---- pending writes ----

struct PendingWrite {
    std::string id;
    std::string agent_id;
    std::string kind;  // 'skill' or 'workflow'
    std::string action;
    std::string target;
    std::optional<std::string> content;
    std::string gist;
    std::string target_hash;  // '' when the write creates the target
    std::string status;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> resolved_at;

    bool operator==(const PendingWrite&) const = default;
};
DbResult<PendingWrite> pending_write_from_row(const Row& row);
std::string pending_write_json(const PendingWrite& write);

struct NewPendingWrite {
    std::string_view id;
    std::string_view agent_id;
    std::string_view kind;
    std::string_view action;
    std::string_view target;
    std::optional<std::string_view> content;
    std::string_view gist;
    std::string_view target_hash;
};

types::Result<void> insert_pending_write(const Store& store, const NewPendingWrite& write);
types::Result<std::optional<PendingWrite>> get_pending_write(const Store& store, std::string_view id);
// The agent's writes of `kind`, of every status, created within the last
// `window_secs` seconds of the database's clock.
types::Result<std::int64_t> count_recent_pending_writes(const Store& store, std::string_view agent_id,
                                                        std::string_view kind, std::int64_t window_secs);
// Moves a pending write to `status` once; true when this call did.
types::Result<bool> resolve_pending_write(const Store& store, std::string_view id, std::string_view status);

}  // namespace orvo::db
