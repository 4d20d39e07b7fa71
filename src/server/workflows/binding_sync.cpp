/*
 * Writes an agent's bindings into its stored rows and brings its schedule rows in line with them.
 * sync_agent_workflow_bindings only adds or replaces rows; replace_agent_workflow_bindings calls
 * it first, then lists what is stored and removes what the definition lacks. Failures are logged
 * and not returned, so a caller cannot tell from the call that a row was missed.
 */
#include "server/workflows/binding_sync.h"

#include <optional>
#include <variant>
#include <vector>

#include "core/log.h"
#include "db/agent_workflow_queries.h"
#include "qapp/agent/binding_rows.h"
#include "workflow/schedule_triggers.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::agents");
    return l;
}

// Emptiness is passed in because the text cannot show it: an empty list written as JSON is still
// "[]". The view points into the text, which must outlive it.
std::optional<std::string_view> unless_empty(const std::string& text, bool empty) {
    if (empty) return std::nullopt;
    return std::string_view(text);
}

}  // namespace

void sync_agent_workflow_bindings(const db::Store& store, std::string_view agent_id,
                                  const std::map<std::string, qapp::agent::WorkflowBinding>& workflows) {
    for (const auto& [name, binding] : workflows) {
        const auto trigger = qapp::agent::trigger_row_fields(binding.trigger);
        // Named locals, since the row is filled from views of these texts and they must last until
        // the upsert.
        const std::string inputs = core::write_json(binding.inputs);
        const std::string activities = core::write_json(binding.activities);
        const std::string connections = core::write_json(binding.connections);
        db::AgentWorkflowBinding row{
            .agent_id = agent_id,
            .binding_name = name,
            .trigger_type = trigger.type,
            .trigger_config = trigger.config,
            .description = unless_empty(binding.description, binding.description.empty()),
            .inputs = unless_empty(inputs, binding.inputs.empty()),
            .emit = binding.emit ? std::optional<std::string_view>(*binding.emit) : std::nullopt,
            .activities = unless_empty(activities, binding.activities.empty()),
            .connections = unless_empty(connections, binding.connections.empty()),
        };
        if (auto r = db::upsert_agent_workflow(store, row); !r) {
            log().warn("failed to store workflow binding",
                       {{"agent_id", agent_id}, {"workflow", name}, {"error", r.error().to_string()}});
        }
    }
}

void replace_agent_workflow_bindings(const db::Store& store, std::string_view agent_id,
                                     const std::map<std::string, qapp::agent::WorkflowBinding>& workflows) {
    sync_agent_workflow_bindings(store, agent_id, workflows);
    auto rows = db::list_agent_workflows(store, agent_id);
    // Without the list there is nothing to compare with, so no row is removed and no schedule row
    // is touched.
    if (!rows) {
        log().warn("failed to list workflow bindings", {{"agent_id", agent_id}, {"error", rows.error().to_string()}});
        return;
    }
    std::vector<db::AgentWorkflowRow> kept;
    for (auto& row : *rows) {
        const auto binding = workflows.find(row.binding_name);
        const bool schedule =
            binding != workflows.end() && std::holds_alternative<qapp::agent::ScheduleTrigger>(binding->second.trigger);
        // Also done for a binding that stays but is no longer on a schedule. With rows a
        // (schedule), b (now another trigger) and c (gone), b and c are unregistered, c is
        // deleted, and a and b are kept.
        if (!schedule) workflow::unregister_agent_trigger(agent_id, row.binding_name, store);
        if (binding != workflows.end()) {
            kept.push_back(std::move(row));
            continue;
        }
        if (auto r = db::delete_agent_workflow(store, agent_id, row.binding_name); !r) {
            log().warn("failed to remove workflow binding",
                       {{"agent_id", agent_id}, {"workflow", row.binding_name}, {"error", r.error().to_string()}});
        }
    }
    workflow::register_agent_schedule_trigger(agent_id, kept, store);
}

}  // namespace orvo::server
