#pragma once
// Installed workflows: one `workflows` row per workflow with its definition
// (JSON text, stored as given), the tool bindings of its interface names,
// and the check whether a run of an agent's binding is still going.
//
// Time stamps are integer Unix seconds. Updates and deletes of a missing id
// succeed and change nothing.
#include <cstdint>
#include <initializer_list>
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

// One row of `workflows`, read by position in field order.
struct WorkflowRow {
    std::string id;
    std::optional<std::string> code;  // the marketplace code, unique when present
    std::string name;
    std::string version;
    std::string definition;  // JSON text
    std::optional<std::string> skill_md;
    std::optional<std::string> manifest;
    std::int64_t is_enabled = 1;
    std::int64_t installed_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::string> qapp_path;

    bool operator==(const WorkflowRow&) const = default;
};

// The columns every workflow statement selects, in field order.
inline constexpr std::string_view k_workflow_columns =
    "id, code, name, version, definition, skill_md, manifest, is_enabled, installed_at, updated_at, qapp_path";

DbResult<WorkflowRow> workflow_from_row(const Row& row);
// Prepares `sql` on `conn`, binds `params` and reads the first row ("Query
// returned no rows" when there is none). Serves lookups of other callers
// that select `k_workflow_columns` (by marketplace code, for one).
DbResult<WorkflowRow> query_one_workflow(Connection& conn, std::string_view sql, std::initializer_list<Param> params);

// The client form: eleven camelCase members in field order; "isEnabled"
// stays 1 or 0; absent texts as null.
void write_json(core::JsonWriter& w, const WorkflowRow& workflow);
std::string to_json_text(const WorkflowRow& workflow);

types::Result<std::optional<WorkflowRow>> get_workflow(const Store& store, std::string_view id);
// Latest install first.
types::Result<std::vector<WorkflowRow>> list_workflows(const Store& store, std::int64_t limit, std::int64_t offset);
// A new, enabled workflow; the stored row.
types::Result<WorkflowRow> create_workflow(const Store& store, std::string_view id, std::optional<std::string_view> code,
                                           std::string_view name, std::string_view version,
                                           std::string_view definition, std::optional<std::string_view> skill_md,
                                           std::optional<std::string_view> manifest);
// Replaces the content (absent texts store NULL); code, flag, install time
// and package path stay.
types::Result<void> update_workflow(const Store& store, std::string_view id, std::string_view name,
                                    std::string_view version, std::string_view definition,
                                    std::optional<std::string_view> skill_md, std::optional<std::string_view> manifest);
// Flips `is_enabled`.
types::Result<void> toggle_workflow(const Store& store, std::string_view id);
// Removes the row and, by the foreign key, its tool bindings; runs stay
// (`delete_workflow_runs`).
types::Result<void> delete_workflow(const Store& store, std::string_view id);
// Where the installed workflow's package or files live.
types::Result<void> set_workflow_qapp_path(const Store& store, std::string_view id, std::string_view qapp_path);

// True when a run of `workflow_id` is 'running' and its trigger detail
// begins with `detail_prefix` and ":" (ASCII case ignored; '%' and '_' in the
// prefix are plain characters). Failures are logged with the label
// "has_running_run".
types::Result<bool> has_running_run(const Store& store, std::string_view workflow_id, std::string_view detail_prefix);
// The same, also counting a run whose trigger detail is `binding` itself
// (a heartbeat's runs carry the bare binding name): whether a run of the
// binding is still going.
types::Result<bool> has_running_binding_run(const Store& store, std::string_view workflow_id,
                                            std::string_view binding);

// ---- tool bindings ----

// One row of `workflow_tool_bindings`.
struct WorkflowToolBinding {
    std::int64_t id = 0;
    std::string workflow_id;
    std::string interface_name;
    std::string tool_code;

    bool operator==(const WorkflowToolBinding&) const = default;
};

// The client form: "id", "workflowId", "interfaceName", "tool".
void write_json(core::JsonWriter& w, const WorkflowToolBinding& binding);
std::string to_json_text(const WorkflowToolBinding& binding);

types::Result<std::vector<WorkflowToolBinding>> list_workflow_tool_bindings(const Store& store,
                                                                            std::string_view workflow_id);
types::Result<void> delete_workflow_tool_bindings(const Store& store, std::string_view workflow_id);
// One interface name and the tool code bound to it.
struct ToolBindingEntry {
    std::string interface_name;
    std::string tool_code;
};

// Replaces the workflow's whole binding set in one transaction; an interface
// named twice keeps the later tool code. On failure the old set stays.
types::Result<void> replace_workflow_tool_bindings(const Store& store, std::string_view workflow_id,
                                                   const std::vector<ToolBindingEntry>& bindings);

}  // namespace orvo::db
