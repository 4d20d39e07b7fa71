#include "workflow/schedule_triggers.h"

#include <string>

#include "core/log.h"
#include "db/agent_workflow_queries.h"
#include "db/cron_queries.h"

namespace orvo::workflow {

namespace {

const core::Logger& triggers_log() {
    static const core::Logger log("orvo_workflow::triggers");
    return log;
}

std::string binding_row_name(std::string_view agent_id, std::string_view binding) {
    return "agent-" + std::string(agent_id) + "-" + std::string(binding);
}

}  // namespace

void register_agent_schedule_trigger(std::string_view agent_id, const std::vector<db::AgentWorkflowRow>& bindings,
                                     const db::Store& store) {
    for (const auto& b : bindings) {
        if (b.trigger_type != "schedule" || b.is_active != 1) continue;
        const std::string name = binding_row_name(agent_id, b.binding_name);
        const std::string command = "agent:" + std::string(agent_id) + ":" + b.binding_name;
        db::NewCronJob job{.name = name,
                           .schedule = b.trigger_config,
                           .command = command,
                           .task_type = agent_workflow_task_type,
                           .agent_id = agent_id};
        // The owner may have switched the schedule off; registering again
        // (a worker restart, an update of the binding) keeps that.
        if (auto existing = db::get_cron_job_by_name(store, name); existing && *existing && (*existing)->enabled)
            job.enabled = *(*existing)->enabled != 0;
        if (auto ok = db::upsert_cron_job(store, job); !ok) {
            triggers_log().warn("failed to register agent schedule trigger",
                                {{"agent", agent_id}, {"binding", b.binding_name}, {"error", ok.error().to_string()}});
            continue;
        }
        triggers_log().info("registered agent schedule trigger",
                            {{"agent", agent_id}, {"binding", b.binding_name}, {"cron", b.trigger_config}});
    }
}

void unregister_agent_trigger(std::string_view agent_id, std::string_view binding_name, const db::Store& store) {
    auto deleted = db::delete_cron_job_by_name(store, binding_row_name(agent_id, binding_name));
    if (!deleted)
        triggers_log().warn("failed to unregister single agent trigger",
                            {{"agent", agent_id}, {"binding", binding_name}, {"error", deleted.error().to_string()}});
    else if (*deleted > 0)
        triggers_log().info("unregistered single agent trigger", {{"agent", agent_id}, {"binding", binding_name}});
}

void unregister_agent_triggers(std::string_view agent_id, const db::Store& store) {
    auto deleted = db::delete_agent_cron_jobs(store, agent_id, agent_workflow_task_type);
    if (!deleted)
        triggers_log().warn("failed to unregister agent triggers", {{"agent", agent_id}, {"error", deleted.error().to_string()}});
    else if (*deleted > 0)
        triggers_log().info("unregistered agent triggers", {{"agent", agent_id}, {"deleted", *deleted}});
}

void unregister_workflow_triggers(std::string_view workflow_id, const db::Store& store) {
    auto deleted = db::delete_cron_job_by_name(store, "workflow-" + std::string(workflow_id));
    if (!deleted)
        triggers_log().warn("failed to unregister triggers",
                            {{"workflow", workflow_id}, {"error", deleted.error().to_string()}});
    else if (*deleted > 0)
        triggers_log().info("unregistered schedule trigger", {{"workflow", workflow_id}});
}

}  // namespace orvo::workflow
