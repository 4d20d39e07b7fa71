#pragma once
// A plugin's own sign-in state: its status command run now (the answer
// kept in the plugin store's cache), and signing out through its logout
// command.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

#include "qapp/plugins/plugin_manifest.h"

#include "types/error.h"

namespace orvo::qapp {
class PluginStore;
}
namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::server {

inline constexpr std::chrono::seconds kLogoutTimeout{60};

struct SignInPlugin {
    std::filesystem::path executable;
    qapp::PluginAuth auth;
};

// The plugin's executable and sign-in section; NotFound for an unknown
// plugin, one without an executable or without a sign-in section.
types::Result<SignInPlugin> find_sign_in_plugin(const qapp::PluginStore& plugins, std::string_view slug);

// Probes the plugin and keeps the answer in the store (an inconclusive
// probe answers false and is kept a minute only).
bool check_plugin_auth_status(const std::shared_ptr<qapp::PluginStore>& plugins, std::string_view slug);

// NotFound for an unknown plugin, one without an executable or without a
// sign-in section.
types::Result<bool> plugin_auth_status(const std::shared_ptr<qapp::PluginStore>& plugins, std::string_view slug);

// NotFound as above; Validation "plugin has no auth logout command";
// Internal with the system's text when it cannot start, "logout timed out
// after 60s" (it is killed), or "logout failed: <standard error>". After a
// successful logout the status is probed again and the "plugin" tool's
// definition refreshed.
types::Result<void> plugin_logout(const std::shared_ptr<qapp::PluginStore>& plugins, tools::ToolRegistry* tools,
                                  std::string_view slug);

}  // namespace orvo::server
