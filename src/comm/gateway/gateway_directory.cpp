#include "comm/gateway/gateway_directory.h"

#include <array>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"

namespace orvo::comm {
namespace {

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

constexpr std::array<std::string_view, 13> kJoinKeys{"conversationId", "botId",  "stream",   "channelId", "channelName",
                                                     "kinnId",         "peerId", "peerType", "agentId",   "agentSlug",
                                                     "type",           "chatId", "chatTitle"};

}  // namespace

std::optional<DirectoryUpdate> join_result_update(std::string_view payload) {
    auto doc = core::parse_json_strict(payload);
    if (!doc || !doc->is_object() || !doc->contains("conversationId")) return std::nullopt;
    std::map<std::string_view, std::string> v;
    for (auto key : kJoinKeys) {
        auto it = doc->find(key);
        if (it == doc->end()) continue;
        if (!it->is_string()) return std::nullopt;
        v[key] = it->get<std::string>();
    }
    auto take = [&](std::string_view k) { return std::move(v[k]); };
    if (v["type"] == "embed") return directory_update::Embed{take("stream"), take("conversationId")};
    if (!v["agentId"].empty())
        return directory_update::AgentSpace{take("agentId"), take("agentSlug"), take("kinnId"),
                                            take("chatId"),  take("chatTitle"), take("conversationId")};
    if (!v["peerId"].empty())
        return directory_update::Dm{take("peerId"), take("peerType"), take("kinnId"), take("conversationId")};
    if (!v["channelId"].empty())
        return directory_update::Channel{take("channelId"), take("channelName"), take("kinnId"),
                                         take("conversationId")};
    return directory_update::Stream{{}, take("conversationId")};
}

void apply_update(GatewayDirectory& dir, DirectoryUpdate update) {
    std::visit(
        Overload{
            [&](directory_update::Stream& u) {
                std::string key = std::move(u.stream);
                if (key.empty()) {
                    if (dir.pending_joins.empty()) return;
                    key = std::move(dir.pending_joins.front());
                    dir.pending_joins.pop_front();
                }
                dir.stream_conversations[std::move(key)] = std::move(u.conversation_id);
            },
            [&](directory_update::Channel& u) {
                auto known = dir.channel_conversations.find(u.channel_id);
                if (known != dir.channel_conversations.end() && known->second == u.conversation_id) return;
                dir.conversation_channels[u.conversation_id] = u.channel_id;
                dir.channel_conversations[u.channel_id] = u.conversation_id;
                dir.channels[u.channel_id] =
                    ChannelEntry{u.channel_id, std::move(u.channel_name), std::move(u.kinn_id)};
            },
            [&](directory_update::Dm& u) {
                dir.peer_conversations[u.peer_id] = u.conversation_id;
                dir.dm_peers[u.conversation_id] =
                    DmPeerEntry{std::move(u.peer_id), std::move(u.peer_type), std::move(u.kinn_id)};
            },
            [&](directory_update::AgentSpace& u) {
                const bool general = u.chat_id.empty() || u.chat_id == "general";
                if (general) {
                    dir.agent_general_by_slug[u.agent_slug] = u.conversation_id;
                    dir.agent_general_by_id[u.agent_id] = u.conversation_id;
                }
                dir.agent_chat_conversations[{u.agent_slug, general && u.chat_id.empty() ? "general" : u.chat_id}] =
                    u.conversation_id;
                dir.agent_spaces[u.conversation_id] =
                    AgentSpaceEntry{std::move(u.agent_id), std::move(u.agent_slug), std::move(u.kinn_id),
                                    std::move(u.chat_id), std::move(u.chat_title)};
            },
            [&](directory_update::Embed& u) {
                dir.embed_conversations[std::move(u.conversation_id)] = std::move(u.stream);
            },
        },
        update);
}

}  // namespace orvo::comm
