// The registry's repair: every stored schedule of an agent brought to the
// seven-field form (its binding rows, its tasks, its definition, agent.json
// and its loaded entry), and the automation tasks of agents that are gone
// removed. A task belongs to the agent of its `agent_id` (or, for a task
// stored without one, of the id inside its name); it is removed only when
// no agents row has that id, so no live agent loses a schedule.
#include <nlohmann/json.hpp>

#include "agent/definitions/active_agents.h"
#include "agent/definitions/agent_loader.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/schedule.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/cron_queries.h"
#include "server/agents/agent_registry_service.h"

namespace orvo::server {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::agent_registry");
    return l;
}

// Turns an optional JSON column back into the text the upsert takes; an absent value stays absent
// rather than becoming the text "null".
std::optional<std::string> json_text(const core::OptionalJson& v) {
    if (!v) return std::nullopt;
    return v->dump();
}

// Rewrites the schedule bindings of one agent and, for each one changed, the task that runs it.
// The outcome goes to `out` as one line per binding; a list that cannot be read leaves the agent's
// bindings untouched and adds no line.
void repair_bindings(const db::Store& store, const db::AgentRow& agent, std::vector<std::string>& out) {
    auto rows = db::list_agent_workflows(store, agent.id);
    if (!rows) return;
    for (const auto& row : *rows) {
        if (row.trigger_type != "schedule") continue;
        const std::string cron = core::parse_schedule_phrase(row.trigger_config);
        // A phrase read as nothing has no expression to put in its place.
        if (cron == row.trigger_config || !core::CronSchedule::parse(cron)) continue;
        // The upsert is given the binding's other fields as well, so they are carried over from
        // the row and only the trigger text differs.
        const auto activities = json_text(row.activities);
        const auto connections = json_text(row.connections);
        if (auto r = db::upsert_agent_workflow(store, {.agent_id = agent.id,
                                                       .binding_name = row.binding_name,
                                                       .trigger_type = "schedule",
                                                       .trigger_config = cron,
                                                       .description = row.description,
                                                       .inputs = row.inputs,
                                                       .emit = row.emit,
                                                       .activities = activities,
                                                       .connections = connections});
            !r) {
            // The task is left alone when the binding could not be stored, so the two do not end
            // up with different schedules.
            out.push_back("FAILED " + agent.name + "/" + row.binding_name + ": " + cron + " (" + r.error().to_string() + ")");
            continue;
        }
        // The task's name is its key and is built from agent id and binding name; it must match
        // the existing task's name, or a second task would be made beside it.
        const std::string name = "agent-" + agent.id + "-" + row.binding_name;
        // Written again in place, so a task the user switched off stays off.
        bool enabled = true;
        // A missing task, or one whose flag is null, is written as enabled.
        if (auto existing = db::get_cron_job_by_name(store, name); existing && *existing)
            enabled = (*existing)->enabled.value_or(1) != 0;
        core::warn_if_failed(log(), "failed to write agent schedule",
                             db::upsert_cron_job(store, {.name = name,
                                                         .schedule = cron,
                                                         .command = "agent:" + agent.id + ":" + row.binding_name,
                                                         .task_type = "agent_workflow",
                                                         .enabled = enabled,
                                                         .agent_id = agent.id}));
        out.push_back("fixed " + agent.name + "/" + row.binding_name + ": '" + row.trigger_config + "' \xE2\x86\x92 '" +
                      cron + "'");
    }
}

// The definition text after its schedules are normalised (the stored one
// when nothing changed or it does not read).
std::string repair_definition(const db::Store& store, const std::filesystem::path& user_dir, const db::AgentRow& agent,
                              std::vector<std::string>& out) {
    // Neither an empty text nor an empty object holds a schedule. The caller tells them apart: an
    // empty text leaves the loaded entry as it is.
    if (agent.frontmatter.empty() || agent.frontmatter == "{}") return agent.frontmatter;
    auto config = qapp::agent::parse_agent_config(agent.frontmatter);
    if (!config) return agent.frontmatter;
    bool changed = false;
    for (auto& [name, binding] : config->workflows) {
        // Null for a binding with another kind of trigger, which is left as it was.
        auto* s = std::get_if<qapp::agent::ScheduleTrigger>(&binding.trigger);
        if (!s) continue;
        const std::string cron = core::parse_schedule_phrase(s->cron);
        if (cron == s->cron || !core::CronSchedule::parse(cron)) continue;
        out.push_back("fixed " + agent.name + "/" + name + " frontmatter: '" + s->cron + "' \xE2\x86\x92 '" + cron + "'");
        // Changed in place through the reference, so the text written below holds every binding,
        // repaired or not.
        s->cron = cron;
        changed = true;
    }
    if (!changed) return agent.frontmatter;
    // The text is written anew from the parsed config, so its layout is the writer's and not that
    // of the stored text.
    const std::string text = qapp::agent::write_agent_config_json(*config);
    core::warn_if_failed(log(), "failed to store repaired definition",
                         db::update_agent(store, agent.id,
                                          {.name = agent.name,
                                           .description = agent.description,
                                           .agent_md = agent.agent_md,
                                           .frontmatter = text,
                                           .pricing_model = agent.pricing_model,
                                           .pricing_cost = agent.pricing_cost}));
    // The name is about to be used as one path component below the user folder. A name such as
    // "..", "a/b" or an empty one would lead to some other place, so for those only the row is
    // repaired.
    const bool one_name = !agent.name.empty() && agent.name != "." && agent.name != ".." &&
                          agent.name.find('/') == std::string::npos;
    std::error_code ec;
    // Only an agent.json that is already there is rewritten, none is created. The error code
    // overload makes an unreadable path count as no file instead of throwing.
    if (one_name && std::filesystem::is_regular_file(user_dir / agent.name / "agent.json", ec)) {
        if (auto w = core::write_file_atomic(user_dir / agent.name / "agent.json", text, 0644); !w)
            log().warn("failed to write agent file", {{"agent", agent.id}, {"error", w.error().message()}});
    }
    // The repaired text is returned even when storing it failed, so the loaded entry still gets
    // the readable schedules.
    return text;
}

void remove_orphan_tasks(const db::Store& store, std::vector<std::string>& out) {
    // One call looks at no more than 1000 tasks.
    auto jobs = db::list_cron_jobs(store, 1000, 0);
    if (!jobs) return;
    constexpr std::string_view prefix = "agent-";
    for (const auto& job : *jobs) {
        // Both the type and the prefix must fit, so tasks of other kinds are left out of the
        // sweep.
        if (job.task_type != "agent_workflow" || !job.name.starts_with(prefix)) continue;
        std::string owner;
        if (job.agent_id && !job.agent_id->empty()) {
            owner = *job.agent_id;
        } else if (job.name.size() > prefix.size() + 36) {
            // 36 is the length of a UUID in its usual text form. The name must be longer than 6 +
            // 36 = 42 characters, since a hyphen and the binding name follow the id.
            owner = job.name.substr(prefix.size(), 36);
        } else {
            // No owner can be told from this task, so it is kept.
            continue;
        }
        auto agent = db::get_agent(store, owner);
        // A failed lookup keeps the task just as a found row does; only a lookup that succeeded
        // and found nothing counts as proof that the agent is gone.
        if (!agent || *agent) continue;
        core::warn_if_failed(log(), "failed to delete orphan schedule", db::delete_cron_job_by_name(store, job.name));
        out.push_back("removed orphan cron job: " + job.name + " (agent deleted)");
    }
}

}  // namespace

// Repairs one named agent, or all listed ones, and returns a line for each thing done. Only a
// missing store or loader and an unknown name are errors; trouble with a single agent is logged or
// put among the lines.
std::expected<std::vector<std::string>, std::string> AgentRegistryService::repair(const std::optional<std::string>& name) {
    if (!parts_.store || !parts_.agents.loader) return std::unexpected(std::string("Agent registry not configured"));
    const db::Store& store = *parts_.store;
    std::vector<db::AgentRow> targets;
    // Records whether the agents table could be read at all. If it could not, the orphan sweep at
    // the end is skipped, as a database in trouble is no ground for deleting tasks.
    bool rows_read = true;
    if (name) {
        auto row = tools::find_agent_row(store, *name);
        if (row && !*row) return std::unexpected("Agent '" + *name + "' not found.");
        if (row) targets.push_back(**row);
        rows_read = row.has_value();
    } else if (auto rows = db::list_agents(store, -1)) {
        targets = std::move(*rows);
    } else {
        rows_read = false;
    }
    std::vector<std::string> out;
    for (const auto& agent : targets) {
        repair_bindings(store, agent, out);
        const std::string definition = repair_definition(store, parts_.agents.loader->user_dir(), agent, out);
        if (!parts_.agents.active || definition.empty()) continue;
        // The lifecycle lock is taken before the map's write lock, the same order as in
        // refresh_loaded and unload; taking them the other way round could deadlock.
        auto lock = parts_.agents.active->lifecycle_lock(agent.id);
        std::lock_guard lk(*lock);
        auto agents = parts_.agents.active->agents.write();
        if (auto it = agents->find(agent.id); it != agents->end()) {
            auto config = qapp::agent::parse_agent_config(definition);
            // The entry is set from the definition text even when nothing was repaired; a text
            // that does not parse leaves the entry without a config.
            it->second.config = config ? std::optional(std::move(*config)) : std::nullopt;
        }
    }
    // The sweep covers the tasks of all agents, even when the repair was asked for one name.
    if (rows_read) remove_orphan_tasks(store, out);
    return out;
}

}  // namespace orvo::server
