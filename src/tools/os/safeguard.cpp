#include "tools/os/safeguard.h"

#include <nlohmann/json.hpp>

#include "tools/os/command_safeguard.h"
#include "tools/os/path_checks.h"
#include "tools/permissions.h"

namespace orvo::tools::os {

namespace {

// A notebook edit rewrites its notebook file: judged as a file edit of it.
nlohmann::json notebook_as_file_call(const nlohmann::json& input) {
    nlohmann::json call = nlohmann::json::object();
    if (!input.is_object()) return call;
    auto action = input.find("action");
    auto path = input.find("notebook_path");
    if (action != input.end() && action->is_string() && *action == "edit") call["action"] = "edit";
    if (path != input.end() && path->is_string()) call["path"] = *path;
    return call;
}

}  // namespace

std::optional<std::string> FileToolSafeguard::check_tool_safeguards(std::string_view tool,
                                                                    const nlohmann::json& input) const {
    if (tool == "os") {
        // The same resource the os tool will route the call to.
        const std::string resource = os_call_resource(input);
        if (resource == "file") return check_path_safeguard(input);
        // Every shell call with a command, whatever its action word and
        // however the resource was named: the shell runs the command.
        if (resource == "shell") return check_command_safeguard(input);
        return std::nullopt;
    }
    if (tool == "shell") return check_command_safeguard(input);
    if (tool == "file" || tool == "system") return check_path_safeguard(input);
    if (tool == "notebook") return check_path_safeguard(notebook_as_file_call(input));
    return std::nullopt;
}

std::optional<std::string> FileToolSafeguard::check_path_scope(std::string_view tool, const nlohmann::json& input,
                                                               const std::vector<std::string>& allowed_paths) const {
    if (tool == "notebook") return os::check_path_scope("file", notebook_as_file_call(input), allowed_paths);
    return os::check_path_scope(tool, input, allowed_paths);
}

std::shared_ptr<const ToolSafeguard> make_tool_safeguard() { return std::make_shared<FileToolSafeguard>(); }

}  // namespace orvo::tools::os
