#pragma once
// The records of the OrvoAI REST API about Kinns, their agents, channels,
// members and channel messages (Attachment and ChannelMessage are the comm
// plugin interface's records), read strictly: a known member twice is
// "duplicate field `k`", a required one absent "missing field `k`", null
// only where a member is optional, integers only from integer tokens.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/comm_plugin.h"
#include "core/json_record.h"

namespace orvo::comm {

struct Kinn {
    std::string kinn_id;
    std::string kinn_name;
    std::optional<std::string> description;  // absent or null: none
    std::int64_t member_count = 0;
    bool operator==(const Kinn&) const = default;
};

struct KinnsResponse {
    std::vector<Kinn> kinns;
};

// An agent registered in a Kinn; every member a text, none null.
struct KinnAgentInfo {
    std::string id;
    std::string slug;
    std::string name;
    std::string description;
    std::string kinn_id;
    std::string bot_id;
    std::string bot_name;
    std::string bot_slug;
    std::string status;
    bool operator==(const KinnAgentInfo&) const = default;
};

struct KinnAgentsResponse {
    std::vector<KinnAgentInfo> agents;
};

// What register_agent's answer tells about the new entry, when it says it.
struct RegisteredAgent {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> slug;
    std::optional<std::string> conversation_id;
};

struct KinnChannel {
    std::string channel_id;
    std::string channel_name;
    std::string kinn_id;
    std::string kinn_name;
    std::string conversation_id;  // "" when absent; null fails
    bool operator==(const KinnChannel&) const = default;
};

struct KinnChannelsResponse {
    std::vector<KinnChannel> channels;
};

struct ChannelMember {
    std::string bot_id;
    std::optional<std::string> bot_name;
    std::optional<std::string> bot_slug;
    std::optional<std::string> role;
    std::optional<bool> is_online;
    bool operator==(const ChannelMember&) const = default;
};

struct ChannelMembersResponse {
    std::vector<ChannelMember> members;
};

// One stored message as the cloud sends it; `payload` is the raw JSON text
// of the member (a string holding JSON, an object, or [content, metadata]).
struct ChannelMessageRaw {
    std::string msg_id;
    std::string sender_id;
    std::string payload;
    std::string created_at;
    std::int64_t seq = 0;
    std::string stream;  // "" when absent; null fails
};

struct ChannelMessagesResponse {
    std::vector<ChannelMessageRaw> messages;
};

const core::JsonRecord<Kinn>& json_record(core::JsonTag<Kinn>);
const core::JsonRecord<KinnsResponse>& json_record(core::JsonTag<KinnsResponse>);
const core::JsonRecord<KinnAgentInfo>& json_record(core::JsonTag<KinnAgentInfo>);
const core::JsonRecord<KinnAgentsResponse>& json_record(core::JsonTag<KinnAgentsResponse>);
const core::JsonRecord<RegisteredAgent>& json_record(core::JsonTag<RegisteredAgent>);
const core::JsonRecord<KinnChannel>& json_record(core::JsonTag<KinnChannel>);
const core::JsonRecord<KinnChannelsResponse>& json_record(core::JsonTag<KinnChannelsResponse>);
const core::JsonRecord<ChannelMember>& json_record(core::JsonTag<ChannelMember>);
const core::JsonRecord<ChannelMembersResponse>& json_record(core::JsonTag<ChannelMembersResponse>);
const core::JsonRecord<Attachment>& json_record(core::JsonTag<Attachment>);
const core::JsonRecord<ChannelMessageRaw>& json_record(core::JsonTag<ChannelMessageRaw>);
const core::JsonRecord<ChannelMessagesResponse>& json_record(core::JsonTag<ChannelMessagesResponse>);
const core::JsonRecord<ChannelMessage>& json_record(core::JsonTag<ChannelMessage>);

// The message of one raw record. Its payload may be a JSON string whose
// text is the document, the document itself, or the two-element array
// [content, metadata]; a payload that cannot be read gives the message
// with empty content, no attachments and no role (never a failure).
ChannelMessage channel_message_from_raw(const ChannelMessageRaw& raw);

}  // namespace orvo::comm
