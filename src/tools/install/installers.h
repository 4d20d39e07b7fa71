#pragma once
// The installers of the code kinds that bring agents, apps, workflows,
// plugins, connectors and account links: each takes the install services
// and the code as typed and gives the outcome or the text the user sees.
#include <expected>
#include <string>
#include <string_view>

#include "tools/install/code_installer.h"

namespace orvo::tools {

// "Installed agent: {}" with the artifact id; needs_auth when a plugin the
// agent requires still needs signing in (it is then not activated).
// "install agent '{}': {}" when its files or row cannot be made; an earlier
// install of the agent then stays as it was.
std::expected<InstallOutcome, std::string> install_agent_from_code(const InstallServices& services,
                                                                   std::string_view code);

// The agent install, then the installed apps' values refreshed:
// "Installed app: {}" ("unknown" without a name).
std::expected<InstallOutcome, std::string> install_app_from_code(const InstallServices& services,
                                                                 std::string_view code);

// "Installed workflow: {}"; the row (updated when the workflow is there
// already) and its files, or the first failure.
std::expected<InstallOutcome, std::string> install_workflow_from_code(const InstallServices& services,
                                                                      std::string_view code);

// "Installed plugin: {}": the marketplace record's plugins it depends on
// first, then its package, whose executable must match the record's digest
// and signature before it replaces anything.
std::expected<InstallOutcome, std::string> install_plugin_from_code(const InstallServices& services,
                                                                    std::string_view code);

// "Added MCP connection \"{}\": {} server(s)".
std::expected<InstallOutcome, std::string> install_connector_from_code(const InstallServices& services,
                                                                       std::string_view code);

// "Connected to OrvoAI (bot: {})" with the bot id's first eight characters.
std::expected<InstallOutcome, std::string> connect_with_code(const InstallServices& services, std::string_view code);

}  // namespace orvo::tools
