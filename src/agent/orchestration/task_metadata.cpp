#include "agent/orchestration/task_metadata.h"

#include <nlohmann/json.hpp>

#include "tools/operation_policy_json.h"

namespace orvo::agent::orchestration {
namespace {

using nlohmann::json;

std::string_view level_name(tools::OperationLevel level) {
    switch (level) {
        case tools::OperationLevel::always: return "always";
        case tools::OperationLevel::approval: return "approval";
        case tools::OperationLevel::blocked: return "blocked";
    }
    return "approval";
}

}  // namespace

std::string task_metadata_json(std::string_view mode, const tools::SubagentInheritance& in) {
    json j = {{"mode", mode},
              {"origin", static_cast<int>(in.origin)},
              {"unattended", in.unattended},
              {"full_access", in.full_access},
              {"agent_id", in.agent_id},
              {"allowed_paths", in.allowed_paths}};
    if (!in.working_folder.empty()) j["working_folder"] = in.working_folder;
    if (in.permissions) j["permissions"] = *in.permissions;
    if (in.resource_grants) j["resource_grants"] = *in.resource_grants;
    if (in.operation_policy) {
        json ops = json::object();
        for (const auto& [name, level] : in.operation_policy->operations) ops[name] = level_name(level);
        j["operation_policy"] = {{"default", level_name(in.operation_policy->default_policy)}, {"operations", ops}};
    }
    return j.dump();
}

std::optional<TaskMetadata> read_task_metadata(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const json j = json::parse(*text, nullptr, false);
    if (!j.is_object() || !j.contains("mode") || !j["mode"].is_string()) return std::nullopt;
    TaskMetadata m;
    try {
        m.mode = j["mode"].get<std::string>();
        const int origin = j.value("origin", 0);
        if (origin >= 0 && origin <= static_cast<int>(tools::Origin::Workflow))
            m.inherit.origin = static_cast<tools::Origin>(origin);
        m.inherit.unattended = j.value("unattended", false);
        m.inherit.full_access = j.value("full_access", false);
        m.inherit.agent_id = j.value("agent_id", std::string());
        m.inherit.allowed_paths = j.value("allowed_paths", std::vector<std::string>{});
        m.inherit.working_folder = j.value("working_folder", std::string());
        if (j.contains("permissions")) m.inherit.permissions = j["permissions"].get<std::map<std::string, bool>>();
        if (j.contains("resource_grants"))
            m.inherit.resource_grants = j["resource_grants"].get<std::map<std::string, std::string>>();
        if (j.contains("operation_policy")) {
            auto policy = tools::parse_operation_policies(j["operation_policy"].dump());
            if (!policy) return std::nullopt;
            m.inherit.operation_policy = std::move(*policy);
        }
    } catch (const json::exception&) {
        return std::nullopt;
    }
    return m;
}

}  // namespace orvo::agent::orchestration
