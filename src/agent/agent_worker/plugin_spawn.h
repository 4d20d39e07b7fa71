#pragma once
// The start of a channel or watch plugin's long-running process, one at a
// time in the whole program: under the spawn permit, earlier copies of the
// plugin's executable that the child guard does not hold (left by an
// earlier run of the program) are ended, then the process starts. The
// permit is held for those two steps only, never across a caller's wait,
// so one plugin that cannot start never holds up the others. Copies are
// looked for only when the executable lies inside the plugin folders: a
// program elsewhere is never ended for a plugin.
//
//   auto process = spawn_plugin_child(runner, args);  // then read it; back-off waits hold no permit
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "qapp/plugins/plugin_process.h"

namespace orvo::qapp {
class PluginStore;
}

namespace orvo::agent {

// Whether `executable` lies inside the store's user or installed plugin folder.
bool inside_plugin_folders(const qapp::PluginStore& store, const std::filesystem::path& executable);

std::expected<qapp::PluginProcess, std::error_code> spawn_plugin_child(const qapp::PluginRunner& runner,
                                                                       std::vector<std::string> args);

}  // namespace orvo::agent
