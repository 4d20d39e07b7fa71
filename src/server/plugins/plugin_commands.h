#pragma once
// The plugin commands the interface runs directly: a route the plugin
// declares under its API path (the request body on standard input), and a
// generate step of its setup wizard (the wizard's values filled into the
// step's arguments). Both run the plugin's own executable with the
// plugin's environment, never a shell.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "types/error.h"

namespace orvo::qapp {
class PluginStore;
}

namespace orvo::server {

inline constexpr std::chrono::seconds kRouteTimeout{30};
inline constexpr std::chrono::seconds kSetupStepTimeout{300};

struct PluginRouteCall {
    std::string method;  // as received; compared ignoring ASCII case
    std::string path;    // after /api/, without the query
    std::string body;
};

// The route command's standard output (UTF-8, invalid bytes replaced).
// NotFound for an unknown plugin, one without capabilities or without a
// matching route; Internal "plugin binary not found", "spawn: ...", "route
// handler timed out" (the command is killed) or "route handler failed:
// <trimmed standard error>". The body is written while the output is read,
// both under the time limit (30 s, or the plugin's smaller maximum).
types::Result<std::string> call_plugin_route(const std::shared_ptr<qapp::PluginStore>& plugins,
                                             std::string_view slug, const PluginRouteCall& call);

struct SetupStepOutcome {
    bool ok = false;
    std::string output;         // when ok
    std::string output_format;  // when ok
    std::string stderr_text;    // when not ok
    int exit_code = -1;         // when not ok; -1 for an end by a signal
};

// "{{key}}" in one argument template replaced by values[key], in one pass
// from left to right; the values are inserted as they are, and an unknown
// key keeps its braces.
std::string fill_setup_placeholders(std::string_view text, const std::map<std::string, std::string>& values);

// NotFound for an unknown plugin; Internal "plugin '<slug>' has no setup
// wizard declared", "step index <i> out of range (have <n> steps)", "step
// <i> is not a Generate step", or "setup command failed: ..." (failed to
// start, timed out after 300s).
types::Result<SetupStepOutcome> run_plugin_setup_step(const std::shared_ptr<qapp::PluginStore>& plugins,
                                                      std::string_view slug, std::uint64_t step_index,
                                                      const std::map<std::string, std::string>& values);

}  // namespace orvo::server
