#pragma once
// One channel plugin kept running as a child: started, read line by line,
// its accepted messages routed to an agent and answered, killed when its
// keepalives stop, restarted after a doubling wait, ended for good when it
// lost its sign-in. The per-agent bridges and the shared process both run
// on it; they differ in the reader's kind, the routing and the registry.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_worker/channel_types.h"
#include "qapp/plugins/plugin_runner.h"

namespace orvo::agent {

// The agent that answers a message.
struct ChannelTarget {
    std::string agent_id;
    std::string agent_name;
    ChannelChatFn chat;
};

struct ChannelProcessSetup {
    std::string plugin;
    qapp::PluginRunner runner;
    std::vector<std::string> args;
    std::chrono::milliseconds restart_delay{5'000};
    bool shared = false;
    // The agent that answers a message with this text; none drops it.
    std::function<std::optional<ChannelTarget>(std::string_view text)> route;
    std::string agent_id;  // the bridge's agent (log field, notice); empty when shared
    ChannelNoticeFn notify;
    ChannelRegistryHooks registry;  // per-agent bridges only
    ChannelTimings timings;
};

class ChannelProcess {
public:
    explicit ChannelProcess(ChannelProcessSetup setup);  // starts at once
    ~ChannelProcess();                                   // stops
    ChannelProcess(const ChannelProcess&) = delete;
    ChannelProcess& operator=(const ChannelProcess&) = delete;

    // Ends the process and waits for the loop and the runs in progress.
    void stop();
    // True once the loop has ended by itself (a lost sign-in) or was stopped.
    bool ended() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvo::agent
