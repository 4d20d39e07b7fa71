#pragma once
// An agent's named workflow bindings (`agent_workflows`, one row per agent
// and binding name): the workflow's activities and connections, the trigger
// that starts it, its inputs and the event it emits. The rows go with their
// agent by the foreign key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.h"
#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

// One row of `agent_workflows`, read by position 0 to 11 in field order.
struct AgentWorkflowRow {
    std::int64_t id = 0;
    std::string agent_id;
    std::string binding_name;
    std::string trigger_type;    // "schedule", "heartbeat", "event", "watch", "folder", "manual", ...
    std::string trigger_config;  // JSON object text
    std::optional<std::string> description;
    std::optional<std::string> inputs;  // JSON object text, not parsed
    std::int64_t is_active = 1;
    std::optional<std::string> emit;
    core::OptionalJson activities;             // absent when NULL or not JSON
    std::optional<std::string> last_fired;     // RFC 3339 text in UTC
    core::OptionalJson connections;            // absent when NULL or not JSON

    bool operator==(const AgentWorkflowRow&) const = default;
};

// The twelve columns, in field order, that `agent_workflow_from_row` reads.
inline constexpr std::string_view k_agent_workflow_columns =
    "id, agent_id, binding_name, trigger_type, trigger_config, description, inputs, is_active, emit, activities, "
    "last_fired, connections";

DbResult<AgentWorkflowRow> agent_workflow_from_row(const Row& row);

// An active binding of any agent that emits an event.
struct AgentWorkflowEmitter {
    std::string emit;
    std::string agent_name;
    std::string binding_name;
    std::optional<std::string> description;

    bool operator==(const AgentWorkflowEmitter&) const = default;
};

// The values `upsert_agent_workflow` stores; the JSON members are texts the
// caller serialised (an object, an object, an array and an array).
struct AgentWorkflowBinding {
    std::string_view agent_id;
    std::string_view binding_name;
    std::string_view trigger_type;
    std::string_view trigger_config;
    std::optional<std::string_view> description;
    std::optional<std::string_view> inputs;
    std::optional<std::string_view> emit;
    std::optional<std::string_view> activities;
    std::optional<std::string_view> connections;
};

// Every binding of the agent, active or not, in no set order.
types::Result<std::vector<AgentWorkflowRow>> list_agent_workflows(const Store& store, std::string_view agent_id);
// Inserts, or replaces the seven given values of the existing binding
// (absent clears); `id`, `is_active` and `last_fired` stay.
types::Result<void> upsert_agent_workflow(const Store& store, const AgentWorkflowBinding& binding);
// Flips the binding and returns its new state; a binding that does not
// exist fails with "Query returned no rows".
types::Result<bool> toggle_agent_workflow(const Store& store, std::string_view agent_id,
                                          std::string_view binding_name);
// True when the binding exists, is active and its agent is enabled.
types::Result<bool> is_agent_workflow_active(const Store& store, std::string_view agent_id,
                                             std::string_view binding_name);
types::Result<void> set_agent_workflow_last_fired(const Store& store, std::string_view agent_id,
                                                  std::string_view binding_name, std::string_view last_fired);
types::Result<void> delete_agent_workflow(const Store& store, std::string_view agent_id,
                                          std::string_view binding_name);
types::Result<void> delete_agent_workflows(const Store& store, std::string_view agent_id);
// Active bindings with a non-empty emit whose agent row exists.
types::Result<std::vector<AgentWorkflowEmitter>> list_agent_workflow_emitters(const Store& store);

}  // namespace orvo::db
