#include "server/agents/agent_dependencies.h"

#include <nlohmann/json.hpp>

#include "db/agent_workflow_queries.h"
#include "server/workflows/binding_sync.h"

namespace orvo::server {

using nlohmann::json;

bool is_marketplace_ref(std::string_view text) {
    if (text.starts_with("@")) return true;
    if (text.size() < 5) return false;
    for (std::string_view prefix : {"SKIL-", "WORK-", "AGNT-", "PLUG-"}) {
        if (text.starts_with(prefix)) return true;
    }
    return false;
}

std::vector<DepRef> agent_dependency_refs(const std::vector<std::string>& front_skills,
                                          const qapp::agent::AgentConfig* config) {
    std::vector<DepRef> out;
    auto skill = [&](const std::string& s) {
        if (is_marketplace_ref(s)) out.push_back({"Skill", s});
    };
    for (const auto& s : front_skills) skill(s);
    if (!config) return out;
    for (const auto& p : config->requires_.plugins) out.push_back({"Plugin", p});
    for (const auto& s : config->skills) skill(s);
    for (const auto& [name, binding] : config->workflows) {
        for (const auto& activity : binding.activities) {
            for (const auto& s : activity.skills) skill(s);
        }
    }
    return out;
}

json process_agent_bindings(const db::Store& store, const std::string& agent_id,
                            const qapp::agent::AgentConfig& config) {
    json report = json::array();
    if (config.workflows.empty()) return report;
    sync_agent_workflow_bindings(store, agent_id, config.workflows);
    auto rows = db::list_agent_workflows(store, agent_id);
    for (const auto& [name, binding] : config.workflows) {
        const db::AgentWorkflowRow* row = nullptr;
        if (rows) {
            for (const auto& r : *rows) {
                if (r.binding_name == name) row = &r;
            }
        }
        if (!row) {
            const std::string why = rows ? "the binding's row was not stored" : rows.error().to_string();
            report.push_back(json{{"binding", name}, {"error", why}, {"status", "error"}});
            continue;
        }
        report.push_back(json{{"binding", name},
                              {"hasActivities", !binding.activities.empty()},
                              {"status", "ok"},
                              {"triggerType", row->trigger_type}});
    }
    return report;
}

json start_dependency_cascade(const std::vector<DepRef>& refs) {
    json results = json::array();
    for (const auto& r : refs) {
        results.push_back(json{{"depType", r.type}, {"reference", r.reference}, {"status", "pending"}});
    }
    return json{{"failed_count", 0}, {"installed_count", 0}, {"pending_count", refs.size()}, {"results", results}};
}

}  // namespace orvo::server
