#include "agent/agent_worker/channel_bridge.h"

#include <signal.h>

#include "agent/agent_worker/channel_process.h"

namespace orvo::agent {

AgentChannels::AgentChannels() = default;
AgentChannels::~AgentChannels() { stop(); }

void AgentChannels::stop() {
    for (auto& b : bridges_) b->stop();
    bridges_.clear();
}

std::unique_ptr<AgentChannels> start_agent_channels(AgentChannelsConfig config) {
    auto channels = std::make_unique<AgentChannels>();
    for (auto& channel : config.channels) {
        ChannelProcessSetup setup{.plugin = channel.plugin,
                                  .runner = std::move(channel.runner),
                                  .args = std::move(channel.args),
                                  .restart_delay = channel.restart_delay};
        setup.route = [target = ChannelTarget{config.agent_id, config.agent_name, config.chat}](std::string_view) {
            return std::optional(target);
        };
        setup.agent_id = config.agent_id;
        setup.notify = config.notify;
        setup.registry = config.registry;
        setup.timings = config.timings;
        channels->bridges_.push_back(std::make_unique<ChannelProcess>(std::move(setup)));
    }
    return channels;
}

}  // namespace orvo::agent
