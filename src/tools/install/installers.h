#pragma once
// The installers of the code kinds that bring agents, apps, workflows,
// plugins, connectors and account links: each takes the install services
// and the code as typed and gives the outcome or the text the user sees.
#include <expected>
#include <string>
#include <string_view>

#include "qapp/qapp_error.h"
#include "tools/install/agent_artifact.h"
#include "tools/install/code_installer.h"

namespace orvo::tools {

// "Installed agent: {}" with the artifact id; needs_auth when a plugin the
// agent requires still needs signing in (it is then not activated).
// "install agent '{}': {}" when its files or row cannot be made; an earlier
// install of the agent then stays as it was.
std::expected<InstallOutcome, InstallError> install_agent_from_code(const InstallServices& services,
                                                                    std::string_view code);

// The agent install, then the installed apps' values refreshed:
// "Installed app: {}" ("unknown" without a name).
std::expected<InstallOutcome, InstallError> install_app_from_code(const InstallServices& services,
                                                                  std::string_view code);

// "Installed workflow: {}"; the row (updated when the workflow is there
// already) and its files, or the first failure.
std::expected<InstallOutcome, InstallError> install_workflow_from_code(const InstallServices& services,
                                                                       std::string_view code);

// "Installed plugin: {}": the marketplace record's plugins it depends on
// first, then its package, whose executable must match the record's digest
// and signature before it replaces anything.
std::expected<InstallOutcome, InstallError> install_plugin_from_code(const InstallServices& services,
                                                                     std::string_view code);

// "Added MCP connection \"{}\": {} server(s)".
std::expected<InstallOutcome, InstallError> install_connector_from_code(const InstallServices& services,
                                                                        std::string_view code);

// What a connector's marketplace detail brought.
struct ConnectorServers {
    bool has_config = false;  // the detail had an MCP configuration
    std::size_t stored = 0;   // servers added or updated by name
    std::string version;      // the detail's version, recorded when some were stored
};

// The MCP servers of marketplace connector `id` stored from its detail
// (an earlier set updated by server name, a changed command line pending
// approval again): "fetch connector {}: {}", "connector config is not
// valid JSON: {}", "create MCP integration(s): {}".
std::expected<ConnectorServers, InstallError> install_connector_artifact(const InstallServices& services,
                                                                         const comm::CloudClient& client,
                                                                         const std::string& id);

// The plugin `slug` from its marketplace record (the plugins it depends on
// first, its executable checked against the record), swapped in for any
// earlier version and taking effect in the running program. Needs
// services.plugins.
std::expected<void, InstallError> install_plugin_artifact(const InstallServices& services,
                                                          const comm::CloudClient& client, const std::string& slug,
                                                          const std::string& name);

// The running program following a plugin's new version: the plugin tool
// offered anew, its hooks registered again, its shared channel process
// ended and the agents using it restarted.
void plugin_takes_effect(const InstallServices& services, std::string_view slug);

// What the plugin registry keeps of an installed plugin.
struct PluginRegistration {
    std::string slug;
    std::string name;
    std::string version;  // the package's own when its plugin.json names one
    std::string author;
    std::string sha256;  // of its executable, as its record declares
};

// A plugin package's bytes installed as `plugin.version` of `plugin.slug`
// (qapp::install_plugin_package: its envelope or, for a plain archive, its
// executable's signature checked first; the skills paused meanwhile), its
// registry row written and the running program following the new version.
// The installed executable, or the package's refusal.
qapp::QappResult<std::filesystem::path> install_plugin_bytes(const InstallServices& services,
                                                             const PluginRegistration& plugin, std::string_view bytes);

// Marketplace agent `id` installed (or installed again) under `name`, its
// row keeping `kind`: the new version published first, then the earlier
// install's running state, bindings and folder taken away, the post-install
// setup, its dependencies in the background and its activation. The
// outcome of install_agent_from_code.
std::expected<InstallOutcome, InstallError> install_marketplace_agent(const InstallServices& services,
                                                                      const comm::CloudClient& client,
                                                                      const std::string& id, const std::string& name,
                                                                      std::string_view kind);

// An earlier install of an agent, as its row recorded it.
struct EarlierAgent {
    std::optional<std::string> qapp_path;
};

// An agent just published under {root}/agents taking its place in the
// running program: the earlier install's running state, bindings and
// folder taken away, the post-install setup, its dependencies in the
// background and its activation (deferred while a plugin it requires needs
// signing in). "Installed agent: {}".
InstallOutcome take_agent_into_use(const InstallServices& services, const std::filesystem::path& root,
                                   const std::string& id, const std::string& name,
                                   const std::optional<EarlierAgent>& old, const InstalledAgent& installed);

// "Connected to OrvoAI (bot: {})" with the bot id's first eight characters.
std::expected<InstallOutcome, InstallError> connect_with_code(const InstallServices& services, std::string_view code);

}  // namespace orvo::tools
