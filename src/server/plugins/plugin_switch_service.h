#pragma once
// Switching a plugin on or off (its registry row, made switched off when the
// plugin had none) and taking it away: its folders, its registry row with
// its settings, its update preference and its hooks.
#include <memory>
#include <string_view>

#include "qapp/qapp_error.h"
#include "types/error.h"

namespace orvo::agent::worker {
class AgentWorkers;
}
namespace orvo::db {
class Store;
}
namespace orvo::qapp {
class HookRegistry;
class PluginStore;
}  // namespace orvo::qapp
namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::server {

struct PluginSwitchParts {
    std::shared_ptr<qapp::PluginStore> plugins;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<qapp::HookRegistry> hooks;  // may be empty
    std::shared_ptr<tools::ToolRegistry> tools;  // may be empty
    // The agents that watch the plugin restart after a switch or a removal.
    std::shared_ptr<agent::worker::AgentWorkers> workers;  // may be empty
};

// The new state. No row counts as switched on.
types::Result<bool> toggle_plugin(const PluginSwitchParts& parts, std::string_view slug);

// PluginNotFound ("plugin '<slug>' not found") when neither folder holds
// it, or Io ("IO error: ...") when a folder cannot be deleted (the rest then
// stays). Failures of the later steps are logged and the removal still
// succeeds.
qapp::QappStatus remove_plugin(const PluginSwitchParts& parts, std::string_view slug);

}  // namespace orvo::server
