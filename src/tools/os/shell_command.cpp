#include "tools/os/shell_command.h"

#include "core/process.h"
#include "tools/os/git_guard.h"

namespace orvo::tools::os {

ShellCommand build_shell_command(std::string_view command, const std::optional<std::string>& cwd,
                                 const EnvPairs& extra_env, ShellMode mode,
                                 const std::optional<std::string>& plugin_path) {
    ShellCommand out;
    out.program = "bash";
    out.args = {"-c", guard_git_commands(command)};
    if (cwd) out.cwd = *cwd;
    out.mode = mode;
    for (auto& [name, value] : core::build_child_env()) out.env[name] = value;
    for (const auto& [name, value] : extra_env) out.env[name] = value;
    if (mode == ShellMode::Foreground && plugin_path) out.env["PATH"] = *plugin_path;
    return out;
}

}  // namespace orvo::tools::os
