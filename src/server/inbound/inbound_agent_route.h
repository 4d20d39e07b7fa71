#pragma once
// Which local agent answers a cloud message: the cloud names it only
// indirectly, by a handle or slug in the message, by the conversation, or by
// its own id for the agent. Tried in turn: a bot handle ("bot_{slug}", no
// further "_") goes to the primary agent at once; the cloud agent id the
// transport knows for the conversation, else the message's "agent_id", finds
// the row that carries it; else the slug (an agent handle
// "bot_{bot}_{agent}" gives its agent part) finds an active agent by its
// slugified name. Nothing found: the primary agent answers, with a warning.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::agent {
struct ActiveAgents;
}

namespace orvo::server {

struct InboundAgentRoute {
    std::string agent_id;     // empty when the primary agent answers
    bool to_primary = false;
    bool operator==(const InboundAgentRoute&) const = default;
};

struct InboundAgentLookups {
    // The cloud agent id the transport knows for a conversation; none without one.
    std::function<std::optional<std::string>(const std::string& conv_id)> cloud_agent_for_conversation;
    // The local agent id whose row carries that cloud agent id; none when none does.
    std::function<std::optional<std::string>(const std::string& cloud_agent_id)> local_by_cloud_id;
    // The active agent whose slugified name is the slug; empty when none.
    std::function<std::string(const std::string& slug)> find_by_slug;
};

bool is_bot_handle(std::string_view text);

// The slug an agent handle carries, else the text itself.
std::string_view slug_of_handle(std::string_view agent_slug);

InboundAgentRoute resolve_inbound_agent(std::string_view agent_slug, const std::string& conv_id,
                                        const std::map<std::string, std::string>& metadata,
                                        const InboundAgentLookups& lookups);

// The active agent whose slugified name equals the slug exactly (the lowest
// id when several do); empty for an empty slug or no match.
std::string find_agent_by_slug(const agent::ActiveAgents& active, std::string_view slug);

}  // namespace orvo::server
