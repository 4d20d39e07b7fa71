#pragma once
// Handlers of the plugin routes: GET /plugins, GET /plugins/events, and of
// each /plugins/{slug}: DELETE itself, POST toggle, GET events, GET
// dependents, GET/PUT config, POST setup, GET help, POST help/chat, GET
// auth/status, POST auth/login and auth/logout, GET diagnostics, GET/DELETE
// accounts, POST accounts/login and any method on api/{*path}; and GET
// /plugins/oauth/relay, the cloud's relay of a plugin's OAuth callback. Every {slug} is checked first (400
// "validation error: invalid plugin slug").
#include <memory>

#include "server/http/api_routes.h"
#include "tools/events.h"

namespace orvo::agent {
class AgentLoader;
class SessionManager;
}  // namespace orvo::agent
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
namespace orvo::secrets {
class CredentialEncryptor;
}
namespace orvo::tools {
class SkillLoader;
class ToolRegistry;
}  // namespace orvo::tools

namespace orvo::server {

class EventHub;

struct PluginsRoutes {
    std::shared_ptr<qapp::PluginStore> plugins;
    std::shared_ptr<db::Store> store;
    // The process's cell in the program; it outlives the routes.
    const secrets::CredentialEncryptor* encryptor = nullptr;
    std::shared_ptr<tools::ToolRegistry> tools;  // may be empty
    std::shared_ptr<qapp::HookRegistry> hooks;   // may be empty
    std::shared_ptr<tools::SkillLoader> skills;  // may be empty
    std::shared_ptr<agent::AgentLoader> agents;  // may be empty
    // The help chat answers 501 without one.
    std::shared_ptr<agent::SessionManager> sessions;
    // "account.disconnected" goes nowhere without the bus.
    std::shared_ptr<tools::ToolEventSender> tool_events;
    // Where sign-ins report to the interface.
    std::shared_ptr<EventHub> hub;
    // The cloud's API address (the public OAuth callback's host).
    std::string cloud_api_url;
    // The agents' workers, restarted when a plugin they watch changes.
    std::shared_ptr<agent::worker::AgentWorkers> workers;
};

// Binds nothing without a plugin store, a store and an encryptor (the
// routes then answer 501).
void register_plugins_handlers(PluginsRoutes routes, ApiHandlers& api);

}  // namespace orvo::server
