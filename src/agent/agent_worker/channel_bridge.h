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

#include "qapp/plugin_runner.h"

namespace orvo::agent {

struct ChannelChatRequest {
    std::string agent_id;
    std::string session_key;  // "agent:{agent}:{plugin}:{channel}"
    std::string plugin;
    std::string channel_id;  // "default" when the message named none
    std::optional<std::string> thread_ts;
    std::string text;
};

// Why a chat run gave no answer; `started` false when the run could not
// even start (only that is tried again).
struct ChannelChatFailure {
    std::string error;
    bool started = true;
};

// Runs the agent on the message and gives its answer (empty: no reply).
using ChannelChatFn = std::function<std::expected<std::string, ChannelChatFailure>(const ChannelChatRequest&)>;

struct ChannelNotice {
    std::string id;  // "auth-required:{agent}:{plugin}"
    std::string title;
    std::string body;
};
using ChannelNoticeFn = std::function<void(const ChannelNotice&)>;

// Queues one operation for the plugin; false once the bridge cannot take it.
using ChannelOpSender = std::function<bool(const nlohmann::json& op)>;

// Where running bridges are listed under "{agent}:{plugin}" (the scheduler's
// registry); either hook may be empty.
struct ChannelRegistryHooks {
    std::function<void(const std::string& key, ChannelOpSender sender)> add;
    std::function<void(const std::string& key)> remove;
};

struct ChannelTimings {
    std::chrono::milliseconds watchdog_period{10'000};
    std::chrono::milliseconds stale_after{30'000};
    std::chrono::milliseconds exit_grace{5'000};  // after the output closed
    std::chrono::milliseconds term_grace{2'000};  // SIGTERM to SIGKILL
    std::chrono::milliseconds write_timeout{10'000};
    std::chrono::milliseconds retry_wait{1'000};  // a run that could not start
    std::chrono::milliseconds long_run{30'000};   // resets the back-off
    std::chrono::milliseconds backoff_cap{300'000};
};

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

    struct Bridge;

private:
    friend std::unique_ptr<AgentChannels> start_agent_channels(AgentChannelsConfig config);
    std::vector<std::unique_ptr<Bridge>> bridges_;
};

std::unique_ptr<AgentChannels> start_agent_channels(AgentChannelsConfig config);

// The notification of a plugin that lost its sign-in.
ChannelNotice channel_auth_notice(std::string_view agent_id, std::string_view plugin);

}  // namespace orvo::agent
