#include "tools/os/safeguard.h"

#include <nlohmann/json.hpp>

#include "tools/os/path_checks.h"
#include "tools/permissions.h"

namespace orvo::tools::os {

std::optional<std::string> FileToolSafeguard::check_tool_safeguards(std::string_view tool,
                                                                     const nlohmann::json& input) const {
    if (tool == "os") {
        // The same resource the os tool will route the call to.
        const std::string resource = os_call_resource(input);
        if (resource == "file") return check_path_safeguard(input);
        // The shell resource's command check joins here with the shell tool.
        return std::nullopt;
    }
    if (tool == "file" || tool == "system") return check_path_safeguard(input);
    return std::nullopt;
}

std::optional<std::string> FileToolSafeguard::check_path_scope(std::string_view tool, const nlohmann::json& input,
                                                               const std::vector<std::string>& allowed_paths) const {
    return os::check_path_scope(tool, input, allowed_paths);
}

std::shared_ptr<const ToolSafeguard> make_tool_safeguard() { return std::make_shared<FileToolSafeguard>(); }

}  // namespace orvo::tools::os
