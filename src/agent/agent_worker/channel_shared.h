#pragma once
// Channel plugins whose one process serves every agent bound to them. The
// registry keeps, per plugin, its agents in registration order and its
// running process; a message goes to the first agent whose name occurs in
// its text, else to the first agent.
//
//   SharedBridgeRegistry shared;                       // one for the program
//   shared.register_agent("chat", {"A", "Bot", chat}, launch);   // starts it
//   shared.register_agent("chat", {"B", "Helper", chat}, launch); // joins it
//   shared.stop_agent("chat", "A");   // still serving B
//   shared.stop_shared_bridge("chat");  // an update: ends it, forgets its agents
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_worker/channel_process.h"

namespace orvo::agent {

struct SharedChannelLaunch {
    qapp::PluginRunner runner;
    std::vector<std::string> args;
    std::chrono::milliseconds restart_delay{5'000};
    ChannelNoticeFn notify;
    ChannelTimings timings;
};

// The agent chosen for a message: the first (in order) whose lower-cased,
// non-empty name occurs in the lower-cased text, else the first; none when
// there are no agents.
std::optional<ChannelTarget> select_target_agent(std::string_view text, const std::vector<ChannelTarget>& agents);

class SharedBridgeRegistry {
public:
    SharedBridgeRegistry();
    ~SharedBridgeRegistry();  // ends every process
    SharedBridgeRegistry(const SharedBridgeRegistry&) = delete;
    SharedBridgeRegistry& operator=(const SharedBridgeRegistry&) = delete;

    // Adds the agent (again: replaces its name and runner) and starts the
    // plugin's process when none is running.
    void register_agent(const std::string& plugin, ChannelTarget agent, SharedChannelLaunch launch);
    // Takes the agent off; the process ends with its last agent.
    void stop_agent(const std::string& plugin, const std::string& agent_id);
    // A plugin update: takes the plugin's entry out and ends its process;
    // the workers of its agents, restarted after the update, register again
    // and start the new version. No entry: nothing.
    void stop_shared_bridge(const std::string& plugin);

    bool running(const std::string& plugin) const;
    std::vector<std::string> agents(const std::string& plugin) const;

private:
    struct Entry {
        std::vector<ChannelTarget> agents;
        std::unique_ptr<ChannelProcess> process;
    };
    std::optional<ChannelTarget> route(const std::string& plugin, std::string_view text) const;

    mutable std::shared_mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace orvo::agent
