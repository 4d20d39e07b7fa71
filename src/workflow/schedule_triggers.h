#pragma once
// The cron_jobs rows that stand for the schedule triggers of agents'
// workflow bindings ("agent-{agent}-{binding}", task type
// "agent_workflow"), and the removal of a standalone workflow's schedule
// row ("workflow-{id}"). Failures are logged, never passed on.
#include <string_view>
#include <vector>

namespace orvo::db {
class Store;
struct AgentWorkflowRow;
}  // namespace orvo::db

namespace orvo::workflow {

inline constexpr std::string_view agent_workflow_task_type = "agent_workflow";

// One row per active binding whose trigger type is "schedule". A row that
// exists keeps its id, history and the owner's enabled switch.
void register_agent_schedule_trigger(std::string_view agent_id, const std::vector<db::AgentWorkflowRow>& bindings,
                                     const db::Store& store);
void unregister_agent_trigger(std::string_view agent_id, std::string_view binding_name, const db::Store& store);
// Every binding row of the agent (matched by its agent id and task type).
void unregister_agent_triggers(std::string_view agent_id, const db::Store& store);
void unregister_workflow_triggers(std::string_view workflow_id, const db::Store& store);

}  // namespace orvo::workflow
