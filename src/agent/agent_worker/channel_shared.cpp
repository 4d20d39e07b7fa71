/*
 * Shares one plugin process among several agents and picks the agent for each message.
 * register_agent fills a plugin's entry and starts the process, whose route callback comes back
 * into the registry for every message. stop_agent and stop_shared_bridge take the process out of
 * the entry again. One shared mutex guards the entries, and processes are destroyed after it is
 * released, because their loops may be waiting for it in route.
 */
#include "agent/agent_worker/channel_shared.h"

#include <algorithm>

#include "core/log.h"
#include "core/text.h"

namespace orvo::agent {
namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::channel_bridge");
    return logger;
}

}  // namespace

std::optional<ChannelTarget> select_target_agent(std::string_view text, const std::vector<ChannelTarget>& agents) {
    if (agents.empty()) return std::nullopt;
    const std::string lower = core::lowercase_unicode(text);
    // This is a plain substring test in registration order: with "Bot" ahead of "Botany", the text
    // "ask botany" goes to "Bot".
    for (const auto& a : agents)
        if (!a.agent_name.empty() && lower.find(core::lowercase_unicode(a.agent_name)) != std::string::npos) return a;
    return agents.front();
}

SharedBridgeRegistry::SharedBridgeRegistry() = default;

SharedBridgeRegistry::~SharedBridgeRegistry() {
    std::vector<std::unique_ptr<ChannelProcess>> ending;
    {
        std::unique_lock lock(mutex_);
        for (auto& [_, e] : entries_)
            if (e.process) ending.push_back(std::move(e.process));
    }
    // Outside the lock: the loops route through it until they end.
    ending.clear();
}

// Copies the agents under the shared lock and matches after releasing it, so the target stays
// usable even if its agent is taken off meanwhile.
std::optional<ChannelTarget> SharedBridgeRegistry::route(const std::string& plugin, std::string_view text) const {
    std::vector<ChannelTarget> agents;
    {
        std::shared_lock lock(mutex_);
        if (auto it = entries_.find(plugin); it != entries_.end()) agents = it->second.agents;
    }
    return select_target_agent(text, agents);
}

void SharedBridgeRegistry::register_agent(const std::string& plugin, ChannelTarget agent, SharedChannelLaunch launch) {
    // Declared outside the locked block so that a process that ended by itself is destroyed after
    // the unlock.
    std::unique_ptr<ChannelProcess> ended;
    {
        std::unique_lock lock(mutex_);
        auto& entry = entries_[plugin];
        auto same = std::find_if(entry.agents.begin(), entry.agents.end(),
                                 [&](const ChannelTarget& a) { return a.agent_id == agent.agent_id; });
        // Replacing in place keeps the agent's position, and with it which agent is the fallback
        // for texts that name nobody.
        if (same != entry.agents.end())
            *same = std::move(agent);
        else
            entry.agents.push_back(std::move(agent));
        // An agent joining a live process changes only the list; its launch settings go unused.
        if (entry.process && !entry.process->ended()) return;
        ended = std::move(entry.process);
        ChannelProcessSetup setup{.plugin = plugin,
                                  .runner = std::move(launch.runner),
                                  .args = std::move(launch.args),
                                  .restart_delay = launch.restart_delay,
                                  .shared = true};
        // Holds the registry by pointer, so the process must not outlive it; the destructor ends
        // them all first. Looking the agents up per message lets later registrations take effect
        // without a restart.
        setup.route = [this, plugin](std::string_view text) {
            auto target = route(plugin, text);
            if (!target) log().warn("shared channel has no agents, dropping the message", {{"channel", plugin}});
            return target;
        };
        setup.notify = std::move(launch.notify);
        setup.timings = launch.timings;
        entry.process = std::make_unique<ChannelProcess>(std::move(setup));
        log().info("shared channel bridge started", {{"channel", plugin}});
    }
}

void SharedBridgeRegistry::stop_agent(const std::string& plugin, const std::string& agent_id) {
    std::unique_ptr<ChannelProcess> ending;
    {
        std::unique_lock lock(mutex_);
        auto it = entries_.find(plugin);
        if (it == entries_.end()) return;
        std::erase_if(it->second.agents, [&](const ChannelTarget& a) { return a.agent_id == agent_id; });
        // The entry stays behind without agents or process, and a later register_agent starts a
        // new process in it. The old one is destroyed on return, after the unlock.
        if (it->second.agents.empty()) ending = std::move(it->second.process);
    }
    if (ending) log().info("shared channel bridge ended with its last agent", {{"channel", plugin}});
}

void SharedBridgeRegistry::stop_shared_bridge(const std::string& plugin) {
    std::unique_ptr<ChannelProcess> ending;
    {
        std::unique_lock lock(mutex_);
        auto it = entries_.find(plugin);
        if (it == entries_.end()) return;
        ending = std::move(it->second.process);
        entries_.erase(it);
    }
    if (ending) log().info("shared bridge stopped (plugin update)", {{"plugin", plugin}});
}

bool SharedBridgeRegistry::running(const std::string& plugin) const {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(plugin);
    // A process that ended by itself still sits in its entry, so its presence alone does not count
    // as running.
    return it != entries_.end() && it->second.process && !it->second.process->ended();
}

std::vector<std::string> SharedBridgeRegistry::agents(const std::string& plugin) const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> ids;
    if (auto it = entries_.find(plugin); it != entries_.end())
        for (const auto& a : it->second.agents) ids.push_back(a.agent_id);
    return ids;
}

}  // namespace orvo::agent
