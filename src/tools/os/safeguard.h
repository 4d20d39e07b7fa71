#pragma once
// The registry's hard limits: destructive shell commands, protected paths
// for writes and edits, and the agent's allowed directories.
#include <memory>

#include "tools/registry.h"

namespace orvo::tools::os {

class FileToolSafeguard : public ToolSafeguard {
public:
    std::optional<std::string> check_tool_safeguards(std::string_view tool, const nlohmann::json& input) const override;
    std::optional<std::string> check_path_scope(std::string_view tool, const nlohmann::json& input,
                                                const std::vector<std::string>& allowed_paths) const override;
};

std::shared_ptr<const ToolSafeguard> make_tool_safeguard();

}  // namespace orvo::tools::os
