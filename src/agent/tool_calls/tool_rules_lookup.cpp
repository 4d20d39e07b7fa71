// The rules of the tool a call reaches, from the registry.
#include "agent/tool_calls/tool_call_keys.h"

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

}  // namespace orvo::agent
