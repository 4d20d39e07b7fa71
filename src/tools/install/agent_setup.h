#pragma once
// Making a freshly installed agent known to the running program: the
// definitions reloaded, the installed version recorded, the clients told,
// the definition's bindings stored once, and the agent's own settings
// seeded where the user has set none.
#include <string_view>

#include "tools/install/code_installer.h"

namespace orvo::tools {

// The policy a marketplace agent starts with: every operation asks first.
inline constexpr std::string_view k_default_operation_policy = R"({"default":"approval","operations":{}})";

// `version` is the marketplace's. Nothing here fails the install: each
// failure is logged and the next step follows.
void on_agent_installed(const InstallServices& services, std::string_view id, std::string_view name,
                        std::string_view version);

}  // namespace orvo::tools
