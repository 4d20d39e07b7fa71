#include "comm/cloud/kinn_records.h"

namespace orvo::comm {

namespace {

struct ChannelContent {
    std::string text;
    std::vector<Attachment> attachments;
};

struct ChannelMetadata {
    std::string role;
};

struct ChannelPayload {
    ChannelContent content;
    ChannelMetadata metadata;
};

const core::JsonRecord<ChannelContent>& json_record(core::JsonTag<ChannelContent>) {
    using R = ChannelContent;
    static const core::JsonRecord<R> record("ChannelContent", {
                                                                  core::json_field("text", &R::text),
                                                                  core::json_field("attachments", &R::attachments),
                                                              });
    return record;
}

const core::JsonRecord<ChannelMetadata>& json_record(core::JsonTag<ChannelMetadata>) {
    using R = ChannelMetadata;
    static const core::JsonRecord<R> record("ChannelMetadata", {core::json_field("role", &R::role)});
    return record;
}

const core::JsonRecord<ChannelPayload>& json_record(core::JsonTag<ChannelPayload>) {
    using R = ChannelPayload;
    static const core::JsonRecord<R> record("ChannelPayload", {
                                                                  core::json_field("content", &R::content),
                                                                  core::json_field("metadata", &R::metadata),
                                                              });
    return record;
}

// The raw text of the member, kept for channel_message_from_raw.
core::JsonStatus capture_payload(core::JsonReader& r, std::string& out) {
    auto text = r.capture_value();
    if (!text) return std::unexpected(std::move(text.error()));
    out.assign(*text);
    return {};
}

}  // namespace

const core::JsonRecord<Kinn>& json_record(core::JsonTag<Kinn>) {
    using R = Kinn;
    static const core::JsonRecord<R> record("Kinn", {
                                                        core::json_required("kinnId", &R::kinn_id),
                                                        core::json_required("kinnName", &R::kinn_name),
                                                        core::json_field("description", &R::description),
                                                        core::json_field("memberCount", &R::member_count),
                                                    });
    return record;
}

const core::JsonRecord<KinnsResponse>& json_record(core::JsonTag<KinnsResponse>) {
    using R = KinnsResponse;
    static const core::JsonRecord<R> record("KinnsResponse", {core::json_required("kinns", &R::kinns)});
    return record;
}

const core::JsonRecord<KinnAgentInfo>& json_record(core::JsonTag<KinnAgentInfo>) {
    using R = KinnAgentInfo;
    static const core::JsonRecord<R> record("AgentInfo", {
                                                             core::json_required("id", &R::id),
                                                             core::json_required("slug", &R::slug),
                                                             core::json_required("name", &R::name),
                                                             core::json_field("description", &R::description),
                                                             core::json_required("kinnId", &R::kinn_id),
                                                             core::json_required("botId", &R::bot_id),
                                                             core::json_field("botName", &R::bot_name),
                                                             core::json_field("botSlug", &R::bot_slug),
                                                             core::json_field("status", &R::status),
                                                         });
    return record;
}

const core::JsonRecord<KinnAgentsResponse>& json_record(core::JsonTag<KinnAgentsResponse>) {
    using R = KinnAgentsResponse;
    static const core::JsonRecord<R> record("AgentsResponse", {core::json_required("agents", &R::agents)});
    return record;
}

const core::JsonRecord<RegisteredAgent>& json_record(core::JsonTag<RegisteredAgent>) {
    using R = RegisteredAgent;
    static const core::JsonRecord<R> record("RegisteredAgent",
                                            {
                                                core::json_field("id", &R::id),
                                                core::json_field("name", &R::name),
                                                core::json_field("slug", &R::slug),
                                                core::json_field("conversationId", &R::conversation_id),
                                            });
    return record;
}

const core::JsonRecord<KinnChannel>& json_record(core::JsonTag<KinnChannel>) {
    using R = KinnChannel;
    static const core::JsonRecord<R> record("KinnChannel",
                                            {
                                                core::json_required("channelId", &R::channel_id),
                                                core::json_required("channelName", &R::channel_name),
                                                core::json_required("kinnId", &R::kinn_id),
                                                core::json_required("kinnName", &R::kinn_name),
                                                core::json_field("conversationId", &R::conversation_id).omit_empty(),
                                            });
    return record;
}

const core::JsonRecord<KinnChannelsResponse>& json_record(core::JsonTag<KinnChannelsResponse>) {
    using R = KinnChannelsResponse;
    static const core::JsonRecord<R> record("ChannelsResponse", {core::json_required("channels", &R::channels)});
    return record;
}

const core::JsonRecord<ChannelMember>& json_record(core::JsonTag<ChannelMember>) {
    using R = ChannelMember;
    static const core::JsonRecord<R> record("ChannelMember", {
                                                                 core::json_required("botId", &R::bot_id),
                                                                 core::json_field("botName", &R::bot_name),
                                                                 core::json_field("botSlug", &R::bot_slug),
                                                                 core::json_field("role", &R::role),
                                                                 core::json_field("isOnline", &R::is_online),
                                                             });
    return record;
}

const core::JsonRecord<ChannelMembersResponse>& json_record(core::JsonTag<ChannelMembersResponse>) {
    using R = ChannelMembersResponse;
    static const core::JsonRecord<R> record("ChannelMembersResponse", {core::json_required("members", &R::members)});
    return record;
}

const core::JsonRecord<Attachment>& json_record(core::JsonTag<Attachment>) {
    using R = Attachment;
    static const core::JsonRecord<R> record("Attachment", {
                                                              core::json_required("fileId", &R::file_id),
                                                              core::json_required("filename", &R::filename),
                                                              core::json_required("mimeType", &R::mime_type),
                                                              core::json_required("size", &R::size),
                                                              core::json_required("url", &R::url),
                                                              core::json_field("thumbnailUrl", &R::thumbnail_url),
                                                              core::json_field("width", &R::width),
                                                              core::json_field("height", &R::height),
                                                              core::json_field("duration", &R::duration),
                                                          });
    return record;
}

const core::JsonRecord<ChannelMessageRaw>& json_record(core::JsonTag<ChannelMessageRaw>) {
    using R = ChannelMessageRaw;
    static const core::JsonRecord<R> record("ChannelMessageRaw",
                                            {
                                                core::json_required("msgId", &R::msg_id),
                                                core::json_required("senderId", &R::sender_id),
                                                core::json_required("payload", &R::payload).read_with(capture_payload),
                                                core::json_required("createdAt", &R::created_at),
                                                core::json_field("seq", &R::seq),
                                                core::json_field("stream", &R::stream),
                                            });
    return record;
}

const core::JsonRecord<ChannelMessagesResponse>& json_record(core::JsonTag<ChannelMessagesResponse>) {
    using R = ChannelMessagesResponse;
    static const core::JsonRecord<R> record("ChannelMessagesResponse", {core::json_required("messages", &R::messages)});
    return record;
}

const core::JsonRecord<ChannelMessage>& json_record(core::JsonTag<ChannelMessage>) {
    using R = ChannelMessage;
    static const core::JsonRecord<R> record("ChannelMessage",
                                            {
                                                core::json_required("id", &R::id),
                                                core::json_required("from", &R::from),
                                                core::json_field("content", &R::content),
                                                core::json_field("created_at", &R::created_at),
                                                core::json_field("role", &R::role),
                                                core::json_field("attachments", &R::attachments).omit_empty(),
                                            });
    return record;
}

ChannelMessage channel_message_from_raw(const ChannelMessageRaw& raw) {
    ChannelMessage out{raw.msg_id, raw.sender_id, "", raw.created_at, std::nullopt, {}};
    core::JsonResult<ChannelPayload> payload;
    if (raw.payload.starts_with('"')) {
        auto text = core::read_json<std::string>(raw.payload);
        if (!text) return out;
        payload = core::read_json<ChannelPayload>(*text);
    } else {
        payload = core::read_json<ChannelPayload>(raw.payload);
    }
    if (!payload) return out;
    out.content = std::move(payload->content.text);
    out.attachments = std::move(payload->content.attachments);
    if (!payload->metadata.role.empty()) out.role = std::move(payload->metadata.role);
    return out;
}

}  // namespace orvo::comm
