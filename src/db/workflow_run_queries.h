#pragma once
// Workflow runs and what hangs off a run: one `workflow_runs` row per
// execution of a workflow, the per-activity results of a run, and the one
// approval suspension a parked run keeps.
//
// A run of one of an agent's own workflow bindings carries the workflow id
// "agent:" followed by the agent id (no `workflows` row has it). Time stamps
// are integer Unix seconds. Every operation takes one pooled connection;
// updates and deletes of a missing row succeed and change nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::core {
class JsonWriter;
}

namespace orvo::db {

// One row of `workflow_runs`, read by position in field order.
struct WorkflowRun {
    std::string id;
    std::string workflow_id;
    std::string trigger_type;
    std::optional<std::string> trigger_detail;
    std::string status;
    std::optional<std::string> inputs;  // JSON text as stored
    std::optional<std::string> current_activity;
    std::optional<std::int64_t> total_tokens_used;
    std::optional<std::string> error;
    std::optional<std::string> error_activity;
    std::optional<std::string> session_key;
    std::optional<std::string> output;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> completed_at;

    bool operator==(const WorkflowRun&) const = default;
};

// The columns every run statement selects, in field order.
inline constexpr std::string_view k_workflow_run_columns =
    "id, workflow_id, trigger_type, trigger_detail, status, inputs, current_activity, total_tokens_used, error, "
    "error_activity, session_key, output, started_at, completed_at";

DbResult<WorkflowRun> workflow_run_from_row(const Row& row);

// The client form: fourteen camelCase members in field order, absent
// values as null.
void write_json(core::JsonWriter& w, const WorkflowRun& run);
std::string to_json_text(const WorkflowRun& run);

// One failed run of an agent.
struct WorkflowRunFailure {
    std::string id;
    std::string error;
    std::optional<std::string> error_activity;
    std::int64_t started_at = 0;

    bool operator==(const WorkflowRunFailure&) const = default;
};

// The run statistics of an agent's own bindings.
struct WorkflowRunStats {
    std::int64_t total_runs = 0;
    std::int64_t completed = 0;  // "completed" and "exited"
    std::int64_t failed = 0;
    std::int64_t cancelled = 0;
    std::int64_t running = 0;
    std::int64_t total_tokens = 0;
    std::optional<std::int64_t> avg_duration;  // whole seconds
    std::optional<std::int64_t> last_run_at;
    std::optional<std::int64_t> last_success_at;
    std::optional<std::string> last_error;

    bool operator==(const WorkflowRunStats&) const = default;
};

// The workflow id of the runs of an agent's own bindings: "agent:{id}".
std::string agent_workflow_run_id(std::string_view agent_id);

// ---- runs ----

// A new run in status "running"; the stored row.
types::Result<WorkflowRun> create_workflow_run(const Store& store, std::string_view id, std::string_view workflow_id,
                                               std::string_view trigger_type,
                                               std::optional<std::string_view> trigger_detail,
                                               std::optional<std::string_view> inputs,
                                               std::optional<std::string_view> session_key);
types::Result<std::optional<WorkflowRun>> get_workflow_run(const Store& store, std::string_view id);
// Newest start first. Failures are logged with the labels
// "list_workflow_runs prepare", "... query" and "... collect".
types::Result<std::vector<WorkflowRun>> list_workflow_runs(const Store& store, std::string_view workflow_id,
                                                           std::int64_t limit, std::int64_t offset);
// Failures are logged with the label "count_workflow_runs".
types::Result<std::int64_t> count_workflow_runs(const Store& store, std::string_view workflow_id);
// Sets the given fields only (an empty text is a value); with none given
// nothing runs.
types::Result<void> update_workflow_run(const Store& store, std::string_view id,
                                        std::optional<std::string_view> status,
                                        std::optional<std::string_view> current_activity,
                                        std::optional<std::string_view> error);
// Records the end of a run: every given field overwritten (absent stores
// NULL) and `completed_at` stamped.
types::Result<void> complete_workflow_run(const Store& store, std::string_view id, std::string_view status,
                                          std::int64_t total_tokens_used, std::optional<std::string_view> error,
                                          std::optional<std::string_view> error_activity,
                                          std::optional<std::string_view> output);
// Ends a run with `status` and `error` (other columns kept) and stamps
// `completed_at` unless an earlier end already did.
types::Result<void> end_workflow_run(const Store& store, std::string_view id, std::string_view status,
                                     std::optional<std::string_view> error);
types::Result<void> delete_workflow_runs(const Store& store, std::string_view workflow_id);
// Start-up recovery: every run still "running" becomes "cancelled" with the
// error "server restart"; the number of runs changed.
types::Result<std::uint64_t> cancel_orphaned_workflow_runs(const Store& store);

// The agent's failed runs that carry an error, newest first.
types::Result<std::vector<WorkflowRunFailure>> list_agent_recent_failures(const Store& store,
                                                                          std::string_view agent_id,
                                                                          std::int64_t limit);
types::Result<WorkflowRunStats> get_agent_run_stats(const Store& store, std::string_view agent_id);

// ---- activity results ----

// One row of `workflow_activity_results` (without its output text).
struct ActivityResult {
    std::int64_t id = 0;
    std::string run_id;
    std::string activity_id;
    std::string status;
    std::optional<std::int64_t> tokens_used;
    std::optional<std::int64_t> attempts;
    std::optional<std::string> error;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> completed_at;

    bool operator==(const ActivityResult&) const = default;
};

DbResult<ActivityResult> activity_result_from_row(const Row& row);

types::Result<void> record_activity_result(const Store& store, std::string_view run_id, std::string_view activity_id,
                                           std::string_view status, std::int64_t tokens_used, std::int64_t attempts,
                                           std::optional<std::string_view> error, std::int64_t started_at,
                                           std::int64_t completed_at);
// Earliest start first.
types::Result<std::vector<ActivityResult>> list_activity_results(const Store& store, std::string_view run_id);
// Activity id to output of the run's completed activities; an output never
// set reads as the empty text; of several rows of one activity the last
// row read wins.
types::Result<std::unordered_map<std::string, std::string>> get_completed_activity_outputs(const Store& store,
                                                                                           std::string_view run_id);
// Sets the output on every row of the activity in the run.
types::Result<void> set_activity_result_content(const Store& store, std::string_view run_id,
                                                std::string_view activity_id, std::string_view content);

// ---- run suspensions ----

// The approval checkpoint of a parked run (keyed by the run id).
struct RunSuspension {
    std::string agent_id;
    std::string binding_name;
    std::string activity_id;
    std::optional<std::int64_t> step_index;
    std::string messages;      // JSON array of messages, opaque here
    std::string pending_tool;  // one tool call as JSON, opaque here
    std::string operation;
    std::string display;

    bool operator==(const RunSuspension&) const = default;
};

types::Result<std::optional<RunSuspension>> get_run_suspension(const Store& store, std::string_view run_id);
// Replaces any earlier suspension of the run.
types::Result<void> save_run_suspension(const Store& store, std::string_view run_id, const RunSuspension& suspension);
types::Result<void> delete_run_suspension(const Store& store, std::string_view run_id);
// Takes (deletes and returns) the suspension of a run still "awaiting_approval"
// whose agent and binding are the ones given; none when another caller took
// it first or nothing matches.
types::Result<std::optional<RunSuspension>> claim_run_suspension(const Store& store, std::string_view run_id,
                                                                 std::string_view agent_id,
                                                                 std::string_view binding_name);

}  // namespace orvo::db
