#pragma once
// Carrying out an install code: one core that runs the installer of the
// code's kind over the few services an install needs, and the policy of
// who may install which kind. The front ends (the interface's chat, the
// tools and channels, the HTTP routes) word their own events and replies.
//
//   auto outcome = tools::run_code_installer(services, code->kind, code->text);
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"
#include "core/rwlock.h"

#include "qapp/install_code.h"
#include "tools/events.h"
#include "tools/install/deps_ref.h"
#include "tools/install/install_error.h"

namespace orvo::db {
class Store;
}
namespace orvo::comm {
class CloudClient;
}
namespace orvo::qapp::agent {
struct AgentConfig;
}
namespace orvo::qapp {
class PluginStore;
}

namespace orvo::tools {

class SkillLoader;
class InstallTasks;

// Sends one client event; may be empty.
using CodeEventSink = std::function<void(std::string_view type, const nlohmann::json& data)>;

// The running program's side of an agent install; each may be empty (then
// that step is left out).
struct AgentInstallHooks {
    // The agent definitions read again from disk.
    std::function<void()> reload;
    // The agent's running state taken down: its worker, its active entry,
    // its schedule tasks and event subscriptions.
    std::function<void(std::string_view agent_id)> stop;
    // The definition's workflow bindings stored (with the schedule rows of
    // its schedule bindings).
    std::function<void(std::string_view agent_id, const qapp::agent::AgentConfig& config)> register_bindings;
    // The agent loaded for work from its row, "agent_activated" announced.
    std::function<void(std::string_view agent_id)> activate;
    // How many of the plugins this agent requires still need setting up or
    // signing in.
    std::function<std::size_t(std::string_view agent_id)> setup_needs;
    // The app values of the installed agents read again.
    std::function<void()> refresh_apps;
};

// The connections side of a connector install.
struct ConnectorInstallHooks {
    // Stores one integration per server of `config` tagged with the
    // connector id (an earlier set of that connector updated by server
    // name) and gives how many were stored, or why not.
    std::function<std::expected<std::size_t, InstallError>(const nlohmann::json& config, std::string_view connector_id)>
        add_servers;
};

// The running program's side of a plugin install or update, told the
// plugin's slug once its new version is in place; each may be empty (then
// that step is left out). They run in this order.
struct PluginInstallHooks {
    // The plugin tool's definition, which names the plugins, offered anew.
    std::function<void(std::string_view slug)> refresh_tool;
    // The plugin's hooks registered again from the new version.
    std::function<void(std::string_view slug)> reload_hooks;
    // Its shared channel process ended, so that it starts again with the
    // new executable.
    std::function<void(std::string_view slug)> stop_shared_bridge;
    // The workers of the agents that use it started again.
    std::function<void(std::string_view slug)> restart_agents;
};

// Links this installation to an account with a connect code: the bot id.
using ConnectCodeRedeemer = std::function<std::expected<std::string, InstallError>(std::string_view code)>;

struct InstallServices {
    std::shared_ptr<db::Store> store;
    std::string api_base_url;
    // Where marketplace skills are written (the data directory's orvo/skills).
    std::filesystem::path skills_root;
    // The data directory's orvo folder (agents, workflows); empty: the
    // configured data directory's.
    std::filesystem::path orvo_root;
    // Loaded again after a skill lands; may be empty.
    std::shared_ptr<SkillLoader> skills;
    // Where plugins are installed and found; none: plugin codes are
    // refused and no plugin counts as present.
    std::shared_ptr<qapp::PluginStore> plugins;
    // The clients' events of the installs and their background work.
    CodeEventSink events;
    AgentInstallHooks agents;
    ConnectorInstallHooks connectors;
    PluginInstallHooks plugin_hooks;
    ConnectCodeRedeemer connect;
    // Where the background work of an install runs (install_tasks.h); none:
    // detached tasks.
    std::shared_ptr<InstallTasks> background;
    // Cancelled when the background work is to end: a dependency cascade
    // takes up no further reference.
    core::CancellationToken cancel = core::CancellationToken::none();
    // The tool event bus ("agent.installed", "agent.updated"); may be null.
    std::shared_ptr<ToolEventSender> tool_events;
    // The remembered personal Kinn, shared with the account link; may be null.
    std::shared_ptr<core::RwLock<std::optional<std::string>>> personal_kinn_id;
};

struct InstallOutcome {
    std::string message;  // "Installed skill: Web Search"
    std::optional<std::string> artifact_name;
    std::optional<std::string> artifact_id;
    std::optional<std::string> artifact_type;  // none: the kind's code type stands in
    // The id of the row the install stored, for a caller that reads it back
    // (not part of the clients' events).
    std::optional<std::string> stored_id;
    bool needs_auth = false;
};

// The services' orvo folder, else the configured data directory's; or
// "orvo_dir: {}" (Failed).
std::expected<std::filesystem::path, InstallError> orvo_root_of(const InstallServices& services);

// The linked account's cloud client: "not connected to OrvoAI", "no bot_id
// configured" (NotConnected) when there is none, the settings' fault
// (Failed) when they cannot be read.
std::expected<std::shared_ptr<comm::CloudClient>, InstallError> linked_cloud_client(const InstallServices& services);

struct RedeemedCode {
    std::shared_ptr<comm::CloudClient> client;
    std::string id;
    std::string name;
};

// The client and the artifact the redeem call names (no product-list
// fallback), or "{what}: {error}" (Network) when the redeem fails.
std::expected<RedeemedCode, InstallError> redeem_with_account(const InstallServices& services, std::string_view code,
                                                              std::string_view what);

// The installer of `kind` on `code` (as typed): its outcome, or why not, its
// message the text the user sees ("not connected to OrvoAI",
// "install_skill: code not found: ...").
std::expected<InstallOutcome, InstallError> run_code_installer(const InstallServices& services,
                                                               qapp::InstallCodeKind kind, std::string_view code);

// Where a code came from.
enum class CodeSource : std::uint8_t { interface, http, cloud_install_event, channel, cloud_conversation, tool };

// Why a code of `kind` from `source` is not installed, or none: account
// links only from this machine's user, and the kinds that run code or act
// for the user only from the Orvo app itself.
std::optional<std::string> install_code_refusal(CodeSource source, qapp::InstallCodeKind kind);

// The skill kind's installer: the code redeemed (or found in the product
// list), the skill written, its version recorded and the skills reloaded.
std::expected<InstallOutcome, InstallError> install_skill_from_code(const InstallServices& services,
                                                                    std::string_view code);

// The Kinn join kind's installer: the code sent to the cloud, the Kinn
// joined reported ("Joined kinn k1"); nothing is stored here.
std::expected<InstallOutcome, InstallError> join_kinn_from_code(const InstallServices& services, std::string_view code);

}  // namespace orvo::tools
