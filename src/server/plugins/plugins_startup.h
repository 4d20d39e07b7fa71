#pragma once
// The plugins once the agent workers run: the plugin routes, and each
// plugin's sign-in answer known soon after start-up (a plugin signed in may
// bring skills that were held back, so the skills load again). The check is
// returned; nothing is checked without a plugin store.
#include <memory>

#include "server/http/subsystem_registries.h"
#include "server/plugins/plugins_handlers.h"

namespace orvo::qapp {
class PluginAuthWarmup;
}

namespace orvo::server {

std::unique_ptr<qapp::PluginAuthWarmup> start_plugins(PluginsRoutes routes, SubsystemRegistries into);

}  // namespace orvo::server
