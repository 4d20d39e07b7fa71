#pragma once
// A plugin's long-running child process (a watch command, a channel
// plugin): the plugin runner's command with all three standard streams on
// pipes for the caller, held by the child guard for as long as the caller
// keeps it, so the shutdown ends it too.
//
//   auto p = qapp::spawn_plugin_process(runner, {"watch", "--json"});
//   if (!p) return p.error();                  // nothing was started
//   auto out = p->child.take_stdout();         // line-delimited JSON, say
//   ...                                        // dropping `p` kills and reaps it
#include <string>
#include <system_error>
#include <vector>

#include "core/process.h"
#include "qapp/child_guard.h"
#include "qapp/plugins/plugin_runner.h"

namespace orvo::qapp {

struct PluginProcess {
    // Declared first so that it outlives the child: the child is killed and
    // reaped (when never waited for) before the guard lets its id go.
    PluginChildRegistration registration;
    core::ChildProcess child;
};

// Starts the runner's executable with `args` (build_plugin_command: its
// folder, environment and working folder) and registers it with the child
// guard. The operating system's error when it cannot be started (ENOENT
// also for a runner that resolves to no program); nothing is registered
// then.
std::expected<PluginProcess, std::error_code> spawn_plugin_process(const PluginRunner& runner,
                                                                   std::vector<std::string> args);

}  // namespace orvo::qapp
