#pragma once
// An agent's channel bridges: one plugin process per channel binding, kept
// running (restarted with a doubling back-off, killed and restarted when its
// keepalives stop), its message lines answered through a chat run on the
// channel's session and the answers written back as reply lines.
//
//   auto channels = start_agent_channels(std::move(config));  // returns at once
//   ...
//   channels->stop();  // ends every process, waits for the bridges
//
// The caller hands in only what the bridges use: the runners of the plugins,
// the chat-run starter, the notifier and the registry hooks.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/agent_worker/channel_types.h"
#include "qapp/plugins/plugin_runner.h"

namespace orvo::agent {

class ChannelProcess;

struct AgentChannel {
    std::string plugin;  // the plugin's slug
    qapp::PluginRunner runner;
    std::vector<std::string> args;  // the manifest's command words
    std::chrono::milliseconds restart_delay{5'000};
};

struct AgentChannelsConfig {
    std::string agent_id;
    std::string agent_name;
    std::vector<AgentChannel> channels;
    ChannelChatFn chat;
    ChannelNoticeFn notify;
    ChannelRegistryHooks registry;
    ChannelTimings timings;
};

class AgentChannels {
public:
    AgentChannels();
    ~AgentChannels();  // stops
    AgentChannels(const AgentChannels&) = delete;
    AgentChannels& operator=(const AgentChannels&) = delete;

    // Ends every plugin process and waits for the bridges to finish; the
    // runs in progress are waited for, queued messages are dropped.
    void stop();

private:
    friend std::unique_ptr<AgentChannels> start_agent_channels(AgentChannelsConfig config);
    std::vector<std::unique_ptr<ChannelProcess>> bridges_;
};

std::unique_ptr<AgentChannels> start_agent_channels(AgentChannelsConfig config);

}  // namespace orvo::agent
