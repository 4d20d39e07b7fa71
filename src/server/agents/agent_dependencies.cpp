#include "server/agents/agent_dependencies.h"

#include <nlohmann/json.hpp>

#include "db/agent_workflow_queries.h"
#include "qapp/dep_refs.h"
#include "tools/install/deps_extract.h"
#include "tools/install/install_services_slot.h"
#include "server/workflows/binding_sync.h"

namespace orvo::server {

using nlohmann::json;

std::vector<tools::DepRef> agent_dependency_refs(const std::vector<std::string>& front_skills,
                                                 const qapp::agent::AgentConfig* config) {
    std::vector<tools::DepRef> out;
    for (const auto& s : front_skills) {
        if (qapp::is_marketplace_ref(s)) out.push_back({.type = tools::DepType::skill, .reference = s});
    }
    if (!config) return out;
    for (auto& ref : tools::agent_config_dep_refs(*config)) out.push_back(std::move(ref));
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

json run_dependency_cascade(const tools::InstallServicesSlot* installs, const std::vector<tools::DepRef>& refs) {
    return tools::cascade_result_json(tools::cascade_with_slot(installs, refs));
}

}  // namespace orvo::server
