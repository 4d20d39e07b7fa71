#pragma once
// The agents that use a plugin: the enabled agents (the 1000 most recently
// installed) with a binding whose trigger is "watch" and whose
// configuration's "plugin" is the slug exactly, or with an enabled channel
// binding of the plugin. Their workers are restarted when the plugin is
// signed in, switched off or removed, so that what runs of the plugin
// follows (a channel that stopped at a lost sign-in starts again).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::agent::worker {
class AgentWorkers;
}
namespace orvo::db {
class Store;
}

namespace orvo::server {

std::vector<std::string> agents_using_plugin(const db::Store& store, std::string_view slug);

// With `after_sign_in`, each agent's "auth-required" notice of the plugin
// goes first. Nothing without workers.
void restart_plugin_watchers(const db::Store& store, agent::worker::AgentWorkers* workers, std::string_view slug,
                             bool after_sign_in);

}  // namespace orvo::server
