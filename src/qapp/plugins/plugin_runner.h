#pragma once
// The command of one plugin process: its own executable run by path (never
// a shell, never a PATH search), the words of a command line as arguments,
// its data folder (0700) as working folder, and an environment composed
// here and nothing else:
//
//   1. the manifest's auth "env";
//   2. the inherited part: our allow-listed environment without the blocked
//      names (never the server's own variables), narrowed by the plugin's
//      envAllow and envDeny when permissions are enforced (a plugin whose
//      manifest is not found then inherits only PATH, HOME, LANG, TMPDIR);
//   3. <SLUG>_BIN, ORVO_DATA_DIR (its data folder), the dependencies'
//      <NAME>_BIN when asked for, PATH (ours, then the plugins' folders);
//   4. the user's stored values, HOME when asked for, the runner's extras.
// A later pair of the same name replaces an earlier one.
//
//   auto runner = qapp::plugin_runner_new(slug, exe, store);
//   runner.enforce_permissions = true;
//   auto opts = qapp::build_plugin_command_line(runner, "pre-send --mode 'a b'");
//   opts.timeout = qapp::effective_plugin_timeout(runner, 500ms);
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/process.h"
#include "qapp/plugins/plugin_store.h"

namespace orvo::qapp {

// At most this much of each output stream of a plugin process is kept.
inline constexpr std::size_t kPluginOutputCap = 4u << 20;
inline constexpr std::chrono::seconds kDefaultPluginTimeoutCap{300};

struct PluginRunner {
    std::string slug;
    std::filesystem::path executable;
    PluginStoreHandle store;
    std::vector<std::pair<std::string, std::string>> extra_env;
    std::optional<EnvMap> env_map;
    bool dependency_bins = false;
    bool inherit_home = false;
    bool enforce_permissions = false;
};

PluginRunner plugin_runner_new(std::string slug, std::filesystem::path executable, PluginStoreHandle store);
PluginRunner add_runner_env(PluginRunner runner, std::string name, std::string value);

// The requested time-out, capped by the plugin's maxTimeoutSeconds (300 s
// when its manifest or permissions are not found) when permissions are
// enforced.
std::chrono::milliseconds effective_plugin_timeout(const PluginRunner& runner, std::chrono::milliseconds requested);

// The pairs of the environment, in the order they are applied. Creates the
// plugin's data folder on the way (a failure is logged).
std::vector<std::pair<std::string, std::string>> build_plugin_env(const PluginRunner& runner);

// The process options: program, arguments, environment, working folder,
// the per-stream output cap, and the child guard's registration of the
// process for as long as it runs; streams and time-out are the caller's.
core::ProcessOptions build_plugin_command(const PluginRunner& runner, std::vector<std::string> args);
core::ProcessOptions build_plugin_command_line(const PluginRunner& runner, std::string_view line);

// "exit status: N" or "signal: N (SIGNAME)".
std::string exit_text(const core::ProcessResult& result);

}  // namespace orvo::qapp
