#pragma once
// The OrvoAI REST calls about the bot's Kinns, their agents, channels,
// members and messages. Ids are passed raw; each goes into the path as one
// percent-encoded segment. Failures are the texts of cloud_send
// (cloud_client.h) and "decode response: {}".
//
//   auto channels = comm::list_bot_channels(*client);
//   auto messages = comm::fetch_channel_messages(*client, channel_id, 50);
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/cloud/kinn_records.h"

namespace orvo::comm {

class CloudClient;

template <class T>
using CloudCall = std::expected<T, std::string>;

// GET /api/v1/bots/{bot}/kinns.
CloudCall<std::vector<Kinn>> list_bot_kinns(const CloudClient& client);
// GET /api/v1/bots/{bot}/kinns/{kinn}.
CloudCall<Kinn> get_kinn(const CloudClient& client, std::string_view kinn_id);

// POST /api/v1/kinns/{kinn}/agents {"botId","name","slug"[,"description"]};
// the answer is any JSON document (an empty body fails). Logged under
// "orvoai_identity": the request, the answer's id/name/slug/conversationId,
// or the failure.
CloudCall<RegisteredAgent> register_agent(const CloudClient& client, std::string_view kinn_id, std::string_view name,
                                          std::string_view slug,
                                          std::optional<std::string_view> description = std::nullopt);
// DELETE /api/v1/kinns/{kinn}/agents/{agent}; an empty 2xx body is success.
CloudCall<void> deregister_agent(const CloudClient& client, std::string_view kinn_id, std::string_view agent_id);

// GET /api/v1/kinns/{kinn}/agents; with `own_only` only the entries whose
// botId is this client's bot id, byte for byte.
CloudCall<std::vector<KinnAgentInfo>> list_kinn_agents(const CloudClient& client, std::string_view kinn_id,
                                                       bool own_only);

// GET /api/v1/bots/{bot}/channels.
CloudCall<std::vector<KinnChannel>> list_bot_channels(const CloudClient& client);
// POST /api/v1/kinns/{kinn}/channels {"name"[,"description"]}, the name as
// given; the answer is dropped (an empty 2xx body is success).
CloudCall<void> create_kinn_channel(const CloudClient& client, std::string_view kinn_id, std::string_view name,
                                    std::optional<std::string_view> description = std::nullopt);

// GET /api/v1/bots/{bot}/channels/{channel}/members.
CloudCall<std::vector<ChannelMember>> fetch_channel_members(const CloudClient& client, std::string_view channel_id);

// GET /api/v1/bots/{bot}/channels/{channel}/messages, with "?limit=N" when
// a count is given; the messages in the answer's order, each payload
// unpacked by channel_message_from_raw.
CloudCall<std::vector<ChannelMessage>> fetch_channel_messages(const CloudClient& client, std::string_view channel_id,
                                                              std::optional<std::int64_t> limit);
// The count of a caller that holds it unsigned: above INT64_MAX it is
// clamped.
std::int64_t message_limit(std::uint64_t count);

struct JoinKinnResponse {
    std::string kinn_id;
    std::string membership_id;
    std::optional<std::string> role;
};
const core::JsonRecord<JoinKinnResponse>& json_record(core::JsonTag<JoinKinnResponse>);

// POST /api/v1/kinns/join {"code","botId"}.
CloudCall<JoinKinnResponse> join_kinn(const CloudClient& client, std::string_view code);

}  // namespace orvo::comm
