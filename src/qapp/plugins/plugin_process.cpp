#include "qapp/plugins/plugin_process.h"

namespace orvo::qapp {

std::expected<PluginProcess, std::error_code> spawn_plugin_process(const PluginRunner& runner,
                                                                   std::vector<std::string> args) {
    core::ProcessOptions command = build_plugin_command(runner, std::move(args));
    if (command.program.empty()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    core::SpawnOptions spawn;
    spawn.program = std::move(command.program);
    spawn.args = std::move(command.args);
    spawn.env = command.env ? std::move(*command.env) : core::allowlisted_environment();
    spawn.cwd = std::move(command.cwd);
    // Standard input, output and error are always new pipes here.
    auto child = core::spawn_process(spawn);
    if (!child) return std::unexpected(child.error());
    const pid_t pid = child->pid();
    return PluginProcess{PluginChildRegistration(pid), std::move(*child)};
}

}  // namespace orvo::qapp
