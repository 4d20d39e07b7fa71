/*
 * Stores an agent's workflow bindings and then gives each usable schedule among them a cron task.
 * The bindings are synced first, and the tasks are built from the rows read back, so the loop
 * covers the agent's stored rows and not just the map passed in. If the rows cannot be read back,
 * no task is registered.
 */
#include "server/agents/agent_automations.h"

#include "core/log.h"
#include "core/schedule.h"
#include "db/agent_workflow_queries.h"
#include "db/cron_queries.h"
#include "server/workflows/binding_sync.h"

namespace orvo::server {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::agent_automations");
    return l;
}

}  // namespace

void register_agent_workflows(const db::Store& store, std::string_view agent_id,
                              const std::map<std::string, qapp::agent::WorkflowBinding>& workflows) {
    // A copy, because the caller's map is const and the schedule phrases are rewritten to cron
    // text before they are stored.
    auto normalised = workflows;
    for (auto& [name, binding] : normalised) {
        if (auto* s = std::get_if<qapp::agent::ScheduleTrigger>(&binding.trigger))
            s->cron = core::parse_schedule_phrase(s->cron);
    }
    sync_agent_workflow_bindings(store, agent_id, normalised);
    auto rows = db::list_agent_workflows(store, agent_id);
    if (!rows) return;
    for (const auto& row : *rows) {
        if (row.trigger_type != "schedule") continue;
        // A schedule the scheduler could never evaluate gets no task row to
        // warn about at every tick; it is named here once instead.
        if (auto read = core::CronSchedule::parse(core::parse_schedule_phrase(row.trigger_config)); !read) {
            log().warn("schedule trigger not registered: the schedule reads as nothing",
                       {{"agent", std::string(agent_id)},
                        {"binding", row.binding_name},
                        {"schedule", row.trigger_config},
                        {"error", read.error().message}});
            continue;
        }
        // Both texts are built from the agent id and the binding name: agent "a1" with binding
        // "daily" gives the name "agent-a1-daily" and the command "agent:a1:daily". The name is
        // the key for finding the task again, so changing its form would leave existing tasks
        // behind under the old one.
        const std::string name = "agent-" + std::string(agent_id) + "-" + row.binding_name;
        const std::string command = "agent:" + std::string(agent_id) + ":" + row.binding_name;
        // A new task starts enabled. For an existing one the stored switch is carried into the
        // upsert, and a NULL there counts as on.
        bool enabled = true;
        if (auto existing = db::get_cron_job_by_name(store, name); existing && *existing)
            enabled = (*existing)->enabled.value_or(1) != 0;
        db::NewCronJob job{.name = name,
                           .schedule = row.trigger_config,
                           .command = command,
                           .task_type = "agent_workflow",
                           .enabled = enabled,
                           .agent_id = agent_id};
        if (auto r = db::upsert_cron_job(store, job); !r)
            log().warn("failed to register schedule trigger",
                       {{"agent", std::string(agent_id)}, {"binding", row.binding_name}, {"error", r.error().to_string()}});
    }
}

}  // namespace orvo::server
