#pragma once
// The conversation directory of one gateway link: what the gateway's JOIN
// answers said about streams, channels, direct peers, agent spaces and
// embeds, and how one answer is filed.
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

namespace orvo::comm {

struct ChannelEntry {
    std::string channel_id;
    std::string channel_name;
    std::string kinn_id;
    bool operator==(const ChannelEntry&) const = default;
};

struct DmPeerEntry {
    std::string peer_id;
    std::string peer_type;
    std::string kinn_id;
    bool operator==(const DmPeerEntry&) const = default;
};

struct AgentSpaceEntry {
    std::string agent_id;
    std::string agent_slug;
    std::string kinn_id;
    std::string chat_id;  // as received, possibly empty
    std::string chat_title;
    bool operator==(const AgentSpaceEntry&) const = default;
};

struct GatewayDirectory {
    std::deque<std::string> pending_joins;  // "bot:stream", oldest first
    std::unordered_map<std::string, std::string> stream_conversations;
    std::unordered_map<std::string, std::string> channel_conversations;
    std::unordered_map<std::string, std::string> conversation_channels;
    std::unordered_map<std::string, ChannelEntry> channels;
    std::unordered_map<std::string, DmPeerEntry> dm_peers;
    std::unordered_map<std::string, std::string> peer_conversations;
    std::unordered_map<std::string, AgentSpaceEntry> agent_spaces;
    std::unordered_map<std::string, std::string> agent_general_by_slug;
    std::unordered_map<std::string, std::string> agent_general_by_id;
    std::unordered_map<std::string, std::string> embed_conversations;
    std::map<std::pair<std::string, std::string>, std::string> agent_chat_conversations;
};

namespace directory_update {
struct Stream {
    std::string stream;
    std::string conversation_id;
};
struct Channel {
    std::string channel_id, channel_name, kinn_id, conversation_id;
};
struct Dm {
    std::string peer_id, peer_type, kinn_id, conversation_id;
};
struct AgentSpace {
    std::string agent_id, agent_slug, kinn_id, chat_id, chat_title, conversation_id;
};
struct Embed {
    std::string stream;
    std::string conversation_id;
};
}  // namespace directory_update

using DirectoryUpdate = std::variant<directory_update::Stream, directory_update::Channel, directory_update::Dm,
                                     directory_update::AgentSpace, directory_update::Embed>;

// A JOIN answer's payload as the update it asks for; none when it is no
// object of strings with a conversationId.
std::optional<DirectoryUpdate> join_result_update(std::string_view payload);

// Files one update. A stream answer without a stream name takes the oldest
// pending join as its key (answers come back in the order of the joins).
void apply_update(GatewayDirectory& dir, DirectoryUpdate update);

}  // namespace orvo::comm
