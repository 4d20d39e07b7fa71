#pragma once
// The rules of the `plugin` tool's calls, through which a model runs the
// operations of installed plugins' services: a call that names an
// operation passes the owner's operation policy (and never the capability
// gate); its documentation actions are cached per plugin.
#include <string_view>

#include "tools/call_rules.h"

namespace orvo::tools {

// The tool's name: a run given plugins to work with asks for it.
inline constexpr std::string_view plugin_tool_name = "plugin";

class PluginCallRules final : public CallRules {
public:
    // "plugin:{resource or name}:{action}" for help, schema and services.
    std::optional<std::string> reference_key(const nlohmann::json& input) const override;
    ApprovalRule approval(const ToolContext& ctx, const nlohmann::json& input) const override;
};

const CallRules& plugin_call_rules();

}  // namespace orvo::tools
