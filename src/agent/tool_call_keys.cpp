#include "agent/tool_call_keys.h"

#include <nlohmann/json.hpp>

#include "tools/registry.h"

namespace orvo::agent {

std::shared_ptr<const tools::CallRules> call_rules_of(const tools::ToolRegistry* registry, std::string_view name) {
    if (registry) {
        if (auto found = registry->resolve_tool(name)) {
            const tools::CallRules& rules = found->second->call_rules();
            return std::shared_ptr<const tools::CallRules>(std::move(found->second), &rules);
        }
    }
    return std::shared_ptr<const tools::CallRules>(std::shared_ptr<const tools::CallRules>(), &tools::no_call_rules());
}

void count_unproductive_call(std::unordered_map<std::string, std::uint32_t>& counts, const ai::ToolCall& call,
                             bool failed, bool repeated, bool reads_file) {
    if (!repeated && !(failed && !reads_file)) return;
    auto signature = call.name + ":" + tools::input_text(*call.input, "action").value_or("");
    ++counts[signature];
}

}  // namespace orvo::agent
