#include "workflow/tool_proxies.h"

#include <nlohmann/json.hpp>

#include "tools/registry.h"
#include "tools/tool.h"

namespace orvo::workflow {

namespace {

class RegistryToolProxy final : public tools::Tool {
public:
    RegistryToolProxy(tools::ToolDefinition def, std::shared_ptr<const tools::ToolRegistry> registry)
        : def_(std::move(def)), registry_(std::move(registry)) {
        if (auto found = registry_->resolve_tool(def_.name)) tool_ = std::move(found->second);
    }

    std::string_view name() const override { return def_.name; }
    std::string description() const override { return def_.description; }
    nlohmann::json input_schema() const override { return *def_.input_schema; }
    tools::ToolResult execute(const tools::ToolContext& ctx, nlohmann::json input) const override {
        return tools::execute_tool(*registry_, def_.name, std::move(input), ctx);
    }
    // The registered tool's own rules (held with it, as listed).
    const tools::CallRules& call_rules() const override { return tool_ ? tool_->call_rules() : tools::no_call_rules(); }

private:
    tools::ToolDefinition def_;
    std::shared_ptr<const tools::ToolRegistry> registry_;
    std::shared_ptr<tools::Tool> tool_;
};

}  // namespace

std::vector<std::shared_ptr<tools::Tool>> registry_tool_proxies(std::shared_ptr<const tools::ToolRegistry> registry) {
    std::vector<std::shared_ptr<tools::Tool>> out;
    for (auto& def : registry->list_tool_definitions())
        out.push_back(std::make_shared<RegistryToolProxy>(std::move(def), registry));
    return out;
}

}  // namespace orvo::workflow
