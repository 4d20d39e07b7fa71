// The rules of the tool a call reaches, from the registry.
#include "agent/tool_calls/tool_call_keys.h"

#include "tools/registry.h"

namespace orvo::agent {
namespace {

std::shared_ptr<const tools::CallRules> rules_held_by(std::shared_ptr<tools::Tool> tool) {
    if (!tool)
        return std::shared_ptr<const tools::CallRules>(std::shared_ptr<const tools::CallRules>(),
                                                       &tools::no_call_rules());
    const tools::CallRules& rules = tool->call_rules();
    return std::shared_ptr<const tools::CallRules>(std::move(tool), &rules);
}

}  // namespace

std::shared_ptr<const tools::CallRules> call_rules_of(const tools::ToolRegistry* registry, std::string_view name) {
    if (!registry) return rules_held_by(nullptr);
    auto found = registry->resolve_tool(name);
    return rules_held_by(found ? std::move(found->second) : nullptr);
}

std::shared_ptr<const tools::CallRules> stored_call_rules_of(const tools::ToolRegistry* registry,
                                                             std::string_view name) {
    return rules_held_by(registry ? registry->resolve_stored_tool(name) : nullptr);
}

}  // namespace orvo::agent
