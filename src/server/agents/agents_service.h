#pragma once
// The agents as the /agents routes read and change them: the list of the
// agents defined on disk joined with their rows, one agent's detail, the
// switches (activation, deactivation, removal), the active agents, setup,
// input values, the prompt, runs and statistics and the theme stylesheet.
//
//   AgentsService agents({store, state.agents, hub, run_registry, run_starter(state)});
//   auto answer = agents.activate(id);
//   if (!answer) return core_error_response(answer.error());
//
// Activation, deactivation and removal of one agent are serialised by a
// per-agent lock; none holds the active-agent table's lock across other work.
// Failures are the store's (Database), NotFound where a row is required, and
// Validation for a refused request.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "agent/definitions/agent_activation.h"
#include "server/agents/agents_bundle.h"
#include "server/agents/kinn_presence.h"
#include "server/chat/chat_run.h"
#include "tools/events.h"
#include "types/error.h"
#include "wire/answers.h"

namespace orvo::qapp {
class PluginStore;
}  // namespace orvo::qapp

namespace orvo::db {
class Store;
}
namespace orvo::server::apps {
class AppLifecycle;
}
namespace orvo::tools {
class InstallServicesSlot;
}
namespace orvo::agent::worker {
class AgentWorkers;
}

namespace orvo::server {

class EventHub;
class RunRegistry;

// What the agents routes work on.
struct AgentsServiceParts {
    std::shared_ptr<db::Store> store;
    AgentsBundle agents;
    std::shared_ptr<EventHub> hub;
    std::shared_ptr<RunRegistry> run_registry;
    RunStarter runs;  // the prompt's run
    std::shared_ptr<qapp::PluginStore> plugins;  // who still needs a sign-in
    std::shared_ptr<agent::worker::AgentWorkers> workers;  // the agents' triggers; none before start-up made them
    std::shared_ptr<apps::AppLifecycle> apps;  // an app's sidecar follows its activation; none: no apps
    // What a new agent's dependencies are installed with, once the program is up.
    std::shared_ptr<const tools::InstallServicesSlot> installs;
    // The agents' entries in the bot's Kinn (no store: left alone).
    KinnPresence kinn;
    // Where "account.connected" and "agent.uninstalling" go; none: nowhere.
    std::shared_ptr<tools::ToolEventSender> tool_events;
};

// An agent just taken out of the loaded agents.
struct DeactivatedAgent {
    std::string id;
    std::string name;
};

// The stylesheet of an agent's package, when it has one.
struct ThemeCss {
    std::optional<std::string> text;
};

class AgentsService {
public:
    explicit AgentsService(AgentsServiceParts parts) : parts_(std::move(parts)) {}

    // A summary of each loaded agent; never fails.
    wire::answers::ListAgentsAnswer list() const;
    // The detail answer; an app's leaves out what only the others carry.
    types::Result<wire::answers::GetAgentAnswer> detail(const std::string& id) const;
    // Loads the agent and announces "agent_activated".
    types::Result<agent::ActivatedAgent> activate(const std::string& id) const;
    // Unloads the agent and announces "agent_deactivated"; NotFound when not active.
    types::Result<DeactivatedAgent> deactivate(const std::string& id) const;
    // Uninstalls the agent; the primary agent is refused.
    types::Result<void> remove(const std::string& id) const;
    // {agents: [...], count}; never fails.
    wire::answers::ActiveAgentsAnswer active() const;
    // Sends "agent_setup".
    types::Result<void> request_setup(const std::string& id) const;
    // Stores the value as compact sorted JSON text.
    types::Result<void> set_input_values(const std::string& id, const nlohmann::json& values) const;
    // Queues the prompt on the agent's web session; the session key.
    types::Result<std::string> prompt(const std::string& id, const std::string& prompt) const;
    // {runs, total}.
    types::Result<wire::answers::AgentRunsAnswer> runs(const std::string& id, std::int64_t limit,
                                                       std::int64_t offset) const;
    // {stats, recentErrors}.
    types::Result<wire::answers::AgentStatsAnswer> stats(const std::string& id) const;
    ThemeCss theme_css(const std::string& id) const;

private:
    AgentsServiceParts parts_;
};

// The next firing of a heartbeat binding: the grid base + k * interval
// (base from `last_fired` as RFC 3339 or Unix seconds, else 0) strictly
// after `now`; none for an interval of 0 seconds.
std::optional<std::int64_t> next_heartbeat_fire(const std::string& trigger_config,
                                                const std::optional<std::string>& last_fired, std::int64_t now);

}  // namespace orvo::server
