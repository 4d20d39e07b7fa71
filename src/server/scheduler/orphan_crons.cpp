#include "server/scheduler/orphan_crons.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/schedule.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/cron_queries.h"
#include "workflow/schedule_triggers.h"

namespace orvo::server {

namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_server::migration");
    return l;
}

// At most this many agents and tasks are read.
constexpr std::int64_t kReadLimit = 1000;
// An agent whose name prefix is shorter than this takes no task.
constexpr std::size_t kMinPrefix = 4;

struct Candidate {
    const db::AgentRow* agent = nullptr;
    std::string full;   // the slug of its name
    std::string base;   // without a trailing "-agent"
    std::optional<bool> open;  // its bindings were read and it has none; read when a task first picks it
    std::vector<const db::CronJob*> jobs;
};

bool is_orphan(const db::CronJob& job) {
    if (job.task_type != "agent") return false;
    return !job.agent_id || job.agent_id->empty() || *job.agent_id == db::k_primary_agent_id;
}

// The length of the agent's prefix that `slug` starts with, 0 for none.
std::size_t matched_prefix(const Candidate& c, std::string_view slug) {
    if (slug.starts_with(c.full)) return c.full.size();
    if (slug.starts_with(c.base)) return c.base.size();
    return 0;
}

std::string binding_name_of(const Candidate& c, const std::string& slug) {
    std::string_view rest(slug);
    rest.remove_prefix(slug.starts_with(c.full) ? c.full.size() : c.base.size());
    while (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '-') rest.remove_suffix(1);
    return rest.empty() ? slug : std::string(rest);
}

// `name`, else `name-2`, `name-3`, ... the first not yet taken.
std::string unique_name(const std::string& name, std::set<std::string>& taken) {
    std::string candidate = name;
    for (int n = 2; taken.contains(candidate); ++n) candidate = name + "-" + std::to_string(n);
    taken.insert(candidate);
    return candidate;
}

// The agent's definition, an empty object when it is not JSON; none when it
// is JSON that cannot hold bindings (not an object, or "workflows" neither an
// object nor null): such an agent is left as it is.
std::optional<json> definition_of(const db::AgentRow& agent) {
    json def = json::parse(agent.frontmatter, nullptr, false);
    if (def.is_discarded()) return json::object();
    if (!def.is_object()) return std::nullopt;
    auto w = def.find("workflows");
    if (w == def.end() || w->is_null()) {
        def["workflows"] = json::object();
    } else if (!w->is_object()) {
        return std::nullopt;
    }
    return def;
}

void write_agent_json(const db::AgentRow& agent, const json& def) {
    if (!agent.qapp_path || agent.qapp_path->empty()) return;
    const auto path = std::filesystem::path(*agent.qapp_path) / "agent.json";
    if (auto r = core::write_file_atomic(path, def.dump(2) + "\n", 0644); !r) {
        log().warn("failed to write agent.json", {{"path", path}, {"error", r.error().message()}});
    }
}

void convert(const db::Store& store, const Candidate& c) {
    const db::AgentRow& agent = *c.agent;
    auto def = definition_of(agent);
    if (!def) {
        log().warn("agent definition cannot hold workflows, orphaned crons left in place", {{"agent", agent.name}});
        return;
    }
    // Entries the definition already has are not replaced either.
    std::set<std::string> taken;
    for (const auto& [existing, _] : (*def)["workflows"].items()) taken.insert(existing);
    std::size_t converted = 0;
    for (const db::CronJob* job : c.jobs) {
        const std::string slug = slugify_name(job->name);
        const std::string name = unique_name(binding_name_of(c, slug), taken);
        const std::string cron = core::parse_schedule_phrase(job->schedule);
        const std::string description = "Migrated from cron job '" + job->name + "'";
        const json activities =
            json::array({json{{"id", "run"}, {"intent", job->name}, {"steps", json::array({*job->message})}}});
        const std::string activities_text = activities.dump();
        auto stored = db::upsert_agent_workflow(store, {.agent_id = agent.id,
                                                        .binding_name = name,
                                                        .trigger_type = "schedule",
                                                        .trigger_config = cron,
                                                        .description = description,
                                                        .activities = activities_text});
        // Not stored: the task stays and is tried again at the next start.
        if (!stored) continue;
        (*def)["workflows"][name] = json{{"activities", activities},
                                         {"description", description},
                                         {"trigger", json{{"cron", cron}, {"type", "schedule"}}}};
        core::warn_if_failed(log(), "failed to delete migrated cron job",
                             db::delete_cron_job_by_name(store, job->name));
        ++converted;
    }
    if (converted == 0) return;
    const std::string frontmatter = def->dump();
    const db::AgentUpdate update{
        .name = agent.name,
        .description = agent.description,
        .agent_md = agent.agent_md,
        .frontmatter = frontmatter,
        .pricing_model = agent.pricing_model ? std::optional<std::string_view>(*agent.pricing_model) : std::nullopt,
        .pricing_cost = agent.pricing_cost};
    core::warn_if_failed(log(), "failed to store migrated agent definition", db::update_agent(store, agent.id, update));
    write_agent_json(agent, *def);
    if (auto bindings = db::list_agent_workflows(store, agent.id)) {
        workflow::register_agent_schedule_trigger(agent.id, *bindings, store);
    }
    log().info("migrated orphaned crons into agent workflows", {{"agent", agent.name}, {"converted", converted}});
}

}  // namespace

std::string slugify_name(std::string_view text) {
    std::string out;
    // Every byte of a multi-byte character is a separator; a run of them
    // gives one "-" like any other run.
    for (const char ch : text) {
        if (ch >= 'A' && ch <= 'Z') {
            out.push_back(static_cast<char>(ch - 'A' + 'a'));
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
            out.push_back(ch);
        } else if (!out.empty() && out.back() != '-') {
            out.push_back('-');
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

void migrate_orphaned_crons(const db::Store& store) {
    auto agents = db::list_agents(store, kReadLimit);
    if (!agents) return;
    auto jobs = db::list_cron_jobs(store, kReadLimit, 0);
    if (!jobs) return;

    std::vector<Candidate> candidates;
    for (const auto& agent : *agents) {
        if (agent.id == db::k_primary_agent_id) continue;
        Candidate c{.agent = &agent, .full = slugify_name(agent.name)};
        c.base = c.full.size() >= 6 && c.full.ends_with("-agent") ? c.full.substr(0, c.full.size() - 6) : c.full;
        if (c.base.size() < kMinPrefix) continue;
        candidates.push_back(std::move(c));
    }

    // Each task goes to one agent only, the one with the longest matching
    // prefix (the first read on a tie), so it never fires twice. When that
    // agent already has bindings the task stays where it is.
    for (const auto& job : *jobs) {
        if (!is_orphan(job) || !job.message || job.message->empty()) continue;
        const std::string slug = slugify_name(job.name);
        Candidate* best = nullptr;
        std::size_t best_len = 0;
        for (auto& c : candidates) {
            const std::size_t len = matched_prefix(c, slug);
            if (len > best_len) {
                best = &c;
                best_len = len;
            }
        }
        if (!best) continue;
        if (!best->open) {
            auto bindings = db::list_agent_workflows(store, best->agent->id);
            best->open = bindings && bindings->empty();
        }
        if (*best->open) best->jobs.push_back(&job);
    }
    for (const auto& c : candidates) {
        if (!c.jobs.empty()) convert(store, c);
    }
}

}  // namespace orvo::server
