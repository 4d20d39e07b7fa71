#include "server/inbound/inbound_agent_route.h"

#include "agent/definitions/active_agents.h"
#include "core/log.h"
#include "server/scheduler/orphan_crons.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

constexpr std::string_view kBotPrefix = "bot_";

}  // namespace

bool is_bot_handle(std::string_view text) {
    return text.starts_with(kBotPrefix) && text.substr(kBotPrefix.size()).find('_') == std::string_view::npos;
}

std::string_view slug_of_handle(std::string_view agent_slug) {
    if (!agent_slug.starts_with(kBotPrefix)) return agent_slug;
    const auto rest = agent_slug.substr(kBotPrefix.size());
    const auto cut = rest.find('_');
    return cut == std::string_view::npos ? agent_slug : rest.substr(cut + 1);
}

InboundAgentRoute resolve_inbound_agent(std::string_view agent_slug, const std::string& conv_id,
                                        const std::map<std::string, std::string>& metadata,
                                        const InboundAgentLookups& lookups) {
    if (is_bot_handle(agent_slug)) return {"", true};
    std::optional<std::string> cloud_id;
    if (lookups.cloud_agent_for_conversation) cloud_id = lookups.cloud_agent_for_conversation(conv_id);
    if (cloud_id && cloud_id->empty()) cloud_id.reset();
    if (!cloud_id) {
        if (auto it = metadata.find("agent_id"); it != metadata.end() && !it->second.empty()) cloud_id = it->second;
    }
    if (cloud_id && lookups.local_by_cloud_id) {
        if (auto local = lookups.local_by_cloud_id(*cloud_id); local && !local->empty()) return {*local, false};
    }
    if (lookups.find_by_slug) {
        if (auto id = lookups.find_by_slug(std::string(slug_of_handle(agent_slug))); !id.empty()) return {id, false};
    }
    log().warn("inbound: agent did not resolve locally, routing to primary bot",
               {{"agent_slug", std::string(agent_slug)}, {"conv_id", conv_id}});
    return {"", true};
}

std::string find_agent_by_slug(const agent::ActiveAgents& active, std::string_view slug) {
    if (slug.empty()) return {};
    std::string found;
    auto agents = active.agents.read();
    for (const auto& [id, entry] : *agents) {
        if (slugify_name(entry.name) == slug && (found.empty() || id < found)) found = id;
    }
    return found;
}

}  // namespace orvo::server
