#pragma once
// The agent workers: one per active agent, holding what its bindings
// started (heartbeat, watch and folder tasks, event subscriptions, channel
// bridges) under one cancellation token; it owns its channel bridges and
// its place in the shared channel processes. Starting a worker reads the
// agent's bindings and registers each; stopping it cancels the token, joins
// the tasks, drops the subscriptions and cancels the agent's runs.
//
//   auto workers = std::make_shared<agent::worker::AgentWorkers>(services);
//   workers->restart("sales");   // INFO "agent worker started" bindings=N
//   workers->remove("sales");
//   workers->set_channel_chat(chat);  // once: channel bindings start from now on
//
// Restart and remove of one agent are serialised; a worker that is
// replaced or dropped cancels and joins its tasks. Nothing here fails to a
// caller: a binding that cannot be registered is logged and skipped.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/agent_worker/channel_types.h"
#include "agent/agent_worker/worker_clock.h"
#include "core/cancellation.h"
#include "core/json_value.h"

namespace orvo::db {
class Store;
}
namespace orvo::qapp {
class PluginStore;
}

namespace orvo::agent {
class SharedBridgeRegistry;
}

namespace orvo::agent::worker {

// A run a trigger starts: an inline run of the binding's definition.
struct TriggeredRun {
    std::string definition;  // workflow JSON text
    core::JsonValue inputs;
    std::string trigger_type;    // "heartbeat", "watch", "folder"
    std::string trigger_detail;  // "{binding}", "{binding}:{slug}", "{binding}:folder"
    std::string agent_id;
    std::optional<std::string> emit_name;
};
// The run id, or why it did not start.
using TriggeredRunStarter = std::function<std::expected<std::string, std::string>(TriggeredRun)>;

// An event binding's subscription to one source pattern.
struct EventBindingSubscription {
    std::string pattern;
    std::string agent_id;
    std::string binding_name;
    std::optional<std::string> definition;
    std::optional<std::string> emit_name;
    core::JsonValue inputs;
};

// An event a watch plugin raised, for the event bus.
struct RaisedEvent {
    std::string source;  // "{slug}.{event}"
    std::string origin;  // "plugin:{slug}:{binding}"
    core::JsonValue payload;
};

// What the agents' channel bridges use besides the chat slot
// (AgentWorkers::set_channel_chat): the notifier of a lost sign-in, the
// registry of running bridges, the program's shared channel processes and
// the bridges' timings.
struct WorkerChannelServices {
    ChannelNoticeFn notify;
    ChannelRegistryHooks registry;
    std::shared_ptr<SharedBridgeRegistry> shared;  // none: shared channel plugins are skipped
    ChannelTimings timings;
};

struct WorkerServices {
    std::shared_ptr<db::Store> store;  // required
    std::shared_ptr<qapp::PluginStore> plugins;  // watch plugins; none: watch bindings are skipped
    TriggeredRunStarter start_run;     // required
    std::function<void(EventBindingSubscription)> subscribe_event;
    std::function<void(const std::string& agent_id)> unsubscribe_events;
    std::function<void(const std::string& agent_id)> cancel_agent_runs;
    // Whether a run of the agent is going (a heartbeat then skips its beat);
    // empty: never.
    std::function<bool(const std::string& agent_id)> agent_has_run;
    std::function<void(RaisedEvent)> raise_event;
    WorkerChannelServices channels;
    std::shared_ptr<WorkerClock> clock;  // none: the system's
    std::filesystem::path home;          // folder bindings watch only inside it; empty: $HOME
};

class AgentWorker;

class AgentWorkers {
public:
    explicit AgentWorkers(WorkerServices services);
    ~AgentWorkers();
    AgentWorkers(const AgentWorkers&) = delete;
    AgentWorkers& operator=(const AgentWorkers&) = delete;

    // Stops the agent's worker, if any, and starts a new one.
    void restart(const std::string& agent_id);
    // Stops the agent's worker and forgets it.
    void remove(const std::string& agent_id);
    // Stops every worker (shutdown).
    void stop_all();
    // A plugin update: ends the plugin's shared channel process and forgets
    // its agents (their workers, restarted after the update, join again).
    void stop_shared_bridge(const std::string& plugin);

    // Fills the chat slot the channel bridges answer through, once (false
    // when it was already set); the workers started before it, which could
    // not start their channel bindings, are restarted.
    bool set_channel_chat(ChannelChatFn chat);

    bool has_worker(const std::string& agent_id) const;
    // The number of bindings the agent's worker read (all rows), none without one.
    std::optional<std::size_t> binding_count(const std::string& agent_id) const;

private:
    std::shared_ptr<std::mutex> agent_lock(const std::string& agent_id);
    // Takes the agent's worker out of the table.
    std::unique_ptr<AgentWorker> take(const std::string& agent_id);

    ChannelChatFn channel_chat() const;

    WorkerServices services_;
    mutable std::mutex mu_;
    ChannelChatFn chat_;  // under mu_
    std::map<std::string, std::unique_ptr<AgentWorker>> workers_;
    std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

}  // namespace orvo::agent::worker
