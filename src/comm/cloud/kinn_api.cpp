#include "comm/cloud/kinn_api.h"

#include <limits>

#include "comm/cloud/cloud_client.h"
#include "comm/cloud/cloud_decode.h"
#include "comm/cloud/cloud_path.h"
#include "core/log.h"

namespace orvo::comm {

namespace {

const core::Logger& identity_log() {
    static const core::Logger log("orvoai_identity");
    return log;
}

struct RegisterAgentBody {
    std::string bot_id;
    std::string name;
    std::string slug;
    std::optional<std::string> description;
};

const core::JsonRecord<RegisterAgentBody>& json_record(core::JsonTag<RegisterAgentBody>) {
    using R = RegisterAgentBody;
    static const core::JsonRecord<R> record("RegisterAgentBody", {
                                                                     core::json_field("botId", &R::bot_id),
                                                                     core::json_field("name", &R::name),
                                                                     core::json_field("slug", &R::slug),
                                                                     core::json_field("description", &R::description),
                                                                 });
    return record;
}

struct CreateChannelBody {
    std::string name;
    std::optional<std::string> description;
};

const core::JsonRecord<CreateChannelBody>& json_record(core::JsonTag<CreateChannelBody>) {
    using R = CreateChannelBody;
    static const core::JsonRecord<R> record("CreateChannelBody", {
                                                                     core::json_field("name", &R::name),
                                                                     core::json_field("description", &R::description),
                                                                 });
    return record;
}

struct JoinKinnBody {
    std::string code;
    std::string bot_id;
};

const core::JsonRecord<JoinKinnBody>& json_record(core::JsonTag<JoinKinnBody>) {
    using R = JoinKinnBody;
    static const core::JsonRecord<R> record("JoinKinnBody", {
                                                                core::json_field("code", &R::code),
                                                                core::json_field("botId", &R::bot_id),
                                                            });
    return record;
}

template <class T>
CloudCall<T> call(const CloudClient& client, std::string_view method, const std::string& path,
                  std::optional<std::string> body = std::nullopt) {
    return cloud_record_call<T>(client, method, path, std::move(body));
}

std::optional<std::string> owned(std::optional<std::string_view> v) {
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

std::string text_or_none(const std::optional<std::string>& v) { return v ? *v : "<none>"; }

}  // namespace

const core::JsonRecord<JoinKinnResponse>& json_record(core::JsonTag<JoinKinnResponse>) {
    using R = JoinKinnResponse;
    static const core::JsonRecord<R> record("JoinKinnResponse",
                                            {
                                                core::json_required("kinnId", &R::kinn_id),
                                                core::json_required("membershipId", &R::membership_id),
                                                core::json_field("role", &R::role),
                                            });
    return record;
}

CloudCall<std::vector<Kinn>> list_bot_kinns(const CloudClient& client) {
    auto answer = call<KinnsResponse>(client, "GET", api_path({"bots", client.bot_id(), "kinns"}));
    if (!answer) return std::unexpected(std::move(answer.error()));
    return std::move(answer->kinns);
}

CloudCall<Kinn> get_kinn(const CloudClient& client, std::string_view kinn_id) {
    return call<Kinn>(client, "GET", api_path({"bots", client.bot_id(), "kinns", kinn_id}));
}

CloudCall<RegisteredAgent> register_agent(const CloudClient& client, std::string_view kinn_id, std::string_view name,
                                          std::string_view slug, std::optional<std::string_view> description) {
    identity_log().info("register agent REQUEST",
                        {{"kinn_id", std::string(kinn_id)}, {"name", std::string(name)}, {"slug", std::string(slug)}});
    const RegisterAgentBody body{client.bot_id(), std::string(name), std::string(slug), owned(description)};
    auto text = cloud_send(client, "POST", api_path({"kinns", kinn_id, "agents"}), core::write_json(body));
    CloudCall<RegisteredAgent> out = text ? CloudCall<RegisteredAgent>{} : std::unexpected(text.error());
    if (text) {
        if (auto any = expect_json_answer(*text); !any) {
            out = std::unexpected(std::move(any.error()));
        } else {
            // Only the members that are texts are shown; the answer may be any JSON.
            auto parsed = core::read_json<RegisteredAgent>(*text);
            out = parsed ? std::move(*parsed) : RegisteredAgent{};
        }
    }
    if (!out) {
        identity_log().warn("register agent FAILED", {{"kinn_id", std::string(kinn_id)}, {"error", out.error()}});
        return out;
    }
    identity_log().info("register agent RESPONSE", {{"id", text_or_none(out->id)},
                                                    {"name", text_or_none(out->name)},
                                                    {"slug", text_or_none(out->slug)},
                                                    {"conversation_id", text_or_none(out->conversation_id)}});
    return out;
}

CloudCall<void> deregister_agent(const CloudClient& client, std::string_view kinn_id, std::string_view agent_id) {
    auto text = cloud_send(client, "DELETE", api_path({"kinns", kinn_id, "agents", agent_id}));
    if (!text) return std::unexpected(std::move(text.error()));
    return accept_any_answer(*text);
}

CloudCall<std::vector<KinnAgentInfo>> list_kinn_agents(const CloudClient& client, std::string_view kinn_id,
                                                       bool own_only) {
    auto answer = call<KinnAgentsResponse>(client, "GET", api_path({"kinns", kinn_id, "agents"}));
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (own_only) std::erase_if(answer->agents, [&](const KinnAgentInfo& a) { return a.bot_id != client.bot_id(); });
    return std::move(answer->agents);
}

CloudCall<std::vector<KinnChannel>> list_bot_channels(const CloudClient& client) {
    auto answer = call<KinnChannelsResponse>(client, "GET", api_path({"bots", client.bot_id(), "channels"}));
    if (!answer) return std::unexpected(std::move(answer.error()));
    return std::move(answer->channels);
}

CloudCall<void> create_kinn_channel(const CloudClient& client, std::string_view kinn_id, std::string_view name,
                                    std::optional<std::string_view> description) {
    const CreateChannelBody body{std::string(name), owned(description)};
    auto text = cloud_send(client, "POST", api_path({"kinns", kinn_id, "channels"}), core::write_json(body));
    if (!text) return std::unexpected(std::move(text.error()));
    return accept_any_answer(*text);
}

CloudCall<std::vector<ChannelMember>> fetch_channel_members(const CloudClient& client, std::string_view channel_id) {
    auto answer = call<ChannelMembersResponse>(client, "GET",
                                               api_path({"bots", client.bot_id(), "channels", channel_id, "members"}));
    if (!answer) return std::unexpected(std::move(answer.error()));
    return std::move(answer->members);
}

CloudCall<std::vector<ChannelMessage>> fetch_channel_messages(const CloudClient& client, std::string_view channel_id,
                                                              std::optional<std::int64_t> limit) {
    std::string path = api_path({"bots", client.bot_id(), "channels", channel_id, "messages"});
    if (limit) path += "?limit=" + std::to_string(*limit);
    auto answer = call<ChannelMessagesResponse>(client, "GET", path);
    if (!answer) return std::unexpected(std::move(answer.error()));
    std::vector<ChannelMessage> out;
    out.reserve(answer->messages.size());
    for (const auto& raw : answer->messages) out.push_back(channel_message_from_raw(raw));
    return out;
}

std::int64_t message_limit(std::uint64_t count) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(count > kMax ? kMax : count);
}

CloudCall<JoinKinnResponse> join_kinn(const CloudClient& client, std::string_view code) {
    const JoinKinnBody body{std::string(code), client.bot_id()};
    return call<JoinKinnResponse>(client, "POST", api_path({"kinns", "join"}), core::write_json(body));
}

}  // namespace orvo::comm
