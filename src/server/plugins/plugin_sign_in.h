#pragma once
// Signing a plugin in: its login command runs in a background thread of its
// own (the request answers at once); the first authorization URL either
// output stream shows goes to the interface once as "plugin_auth_url", and
// the outcome as "plugin_auth_complete" or "plugin_auth_error". An account
// sign-in hands the plugin its profile folder and records the account when
// the command succeeds.
//
// With ORVOAI_PUBLIC_OAUTH "true" or "1" and a bot id the redirect goes
// through the cloud: a loopback port is reserved and a nonce registered
// with the relay, and the command gets ORVO_OAUTH_REDIRECT_URI,
// ORVO_OAUTH_STATE and ORVO_OAUTH_PORT.
//
// The login command is registered with the child guard, stopped after
// 600 s, and a new sign-in of the same plugin and account ends the earlier
// one.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tools/events.h"
#include "types/error.h"

namespace orvo::agent::worker {
class AgentWorkers;
}
namespace orvo::db {
class Store;
}
namespace orvo::qapp {
class PluginStore;
}
namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::server {

class EventHub;

inline constexpr std::chrono::seconds kLoginTimeout{600};

struct SignInParts {
    std::shared_ptr<qapp::PluginStore> plugins;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<EventHub> hub;                     // may be empty
    std::shared_ptr<tools::ToolEventSender> events;    // may be empty
    std::shared_ptr<tools::ToolRegistry> tools;        // may be empty
    // The cloud's API address; its host serves the public OAuth callback.
    std::string cloud_api_url;
    // The agents that watch the plugin restart after a sign-in.
    std::shared_ptr<agent::worker::AgentWorkers> workers;  // may be empty
};

struct AccountContext {
    std::string agent_id;
    std::string account_label;
    std::string profile_dir_env;
    std::string profile_dir;
};

struct SignInRequest {
    std::string slug;
    std::string login_command;
    std::filesystem::path executable;
    std::string auth_label;
    std::optional<AccountContext> account;
};

// Logs the start, sends "plugin_auth_started" {"plugin","label"} and starts
// the sign-in thread; returns at once.
void start_plugin_auth_login(const SignInParts& parts, SignInRequest request);

// The plain sign-in of the plugin's own credentials; NotFound for a plugin
// that cannot sign in.
types::Result<void> begin_plugin_sign_in(const SignInParts& parts, const std::string& slug);

// The sign-in of one more account of a multi-account plugin: its profile
// folder made first. Internal "plugin '<slug>' does not support multiple
// accounts (no profile_dir_env declared)"; Validation for a label that
// names no folder, or "account label collides with an existing account"
// when another recorded label of the agent already uses that folder;
// Internal "failed to create profile dir: ...".
types::Result<void> begin_account_sign_in(const SignInParts& parts, const std::string& slug,
                                          const std::string& agent_id, const std::string& account_label);

}  // namespace orvo::server
