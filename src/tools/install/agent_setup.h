#pragma once
// Making a freshly installed agent known to the running program: the
// definitions reloaded, the installed version recorded, the clients told,
// the definition's bindings stored once, and the agent's own settings
// seeded where the user has set none.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/install/code_installer.h"

namespace orvo::tools {

// The policy a marketplace agent starts with: every operation asks first.
inline constexpr std::string_view k_default_operation_policy = R"({"default":"approval","operations":{}})";

// Posts `name` on the tool event bus from `origin` (nothing without a bus).
void publish_install_event(const InstallServices& services, std::string name, std::string origin,
                           const nlohmann::json& payload);

// Registers the agent in the bot's personal Kinn in the background, only
// when the user exposed it to Kinns ("failed to register agent in kinn"
// logged on failure).
void register_agent_in_kinn(const InstallServices& services, const std::string& id);

// `version` is the marketplace's; "agent.installed" goes on the bus last. Nothing here fails the install: each
// failure is logged and the next step follows.
void on_agent_installed(const InstallServices& services, std::string_view id, std::string_view name,
                        std::string_view version);

}  // namespace orvo::tools
