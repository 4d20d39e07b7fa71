#include "comm/cloud/bot_api.h"

#include <chrono>

#include "comm/cloud/account_answers.h"
#include "comm/cloud/cloud_client.h"
#include "comm/cloud/cloud_decode.h"
#include "comm/cloud/cloud_path.h"
#include "core/log.h"
#include "net/http_client.h"
#include "qapp/package/package_files.h"

namespace orvo::comm {

namespace {

const core::Logger& api_log() {
    static const core::Logger log("orvo_comm::api");
    return log;
}

struct ConnectRedeemBody {
    std::string code;
    std::string name;
    std::string purpose;
    std::string bot_id;
};

const core::JsonRecord<ConnectRedeemBody>& json_record(core::JsonTag<ConnectRedeemBody>) {
    using R = ConnectRedeemBody;
    static const core::JsonRecord<R> record("ConnectRedeemBody", {
                                                                     core::json_field("code", &R::code),
                                                                     core::json_field("name", &R::name),
                                                                     core::json_field("purpose", &R::purpose),
                                                                     core::json_field("botId", &R::bot_id).omit_empty(),
                                                                 });
    return record;
}

struct InstallRedeemBody {
    std::vector<std::string> bot_ids;
    std::string code;
    std::string platform;
};

const core::JsonRecord<InstallRedeemBody>& json_record(core::JsonTag<InstallRedeemBody>) {
    using R = InstallRedeemBody;
    static const core::JsonRecord<R> record("InstallRedeemBody", {
                                                                     core::json_field("botIds", &R::bot_ids),
                                                                     core::json_field("code", &R::code),
                                                                     core::json_field("platform", &R::platform),
                                                                 });
    return record;
}

struct IdentityBody {
    std::string name;
};

const core::JsonRecord<IdentityBody>& json_record(core::JsonTag<IdentityBody>) {
    using R = IdentityBody;
    static const core::JsonRecord<R> record("IdentityBody", {core::json_field("name", &R::name)});
    return record;
}

struct ChatSyncBody {
    std::vector<AgentChatSyncItem> chats;
};

const core::JsonRecord<ChatSyncBody>& json_record(core::JsonTag<ChatSyncBody>) {
    using R = ChatSyncBody;
    static const core::JsonRecord<R> record("ChatSyncBody", {core::json_field("chats", &R::chats)});
    return record;
}

}  // namespace

std::expected<ConnectCodeRedemption, std::string> redeem_bot_connect_code(std::string_view api_base_url,
                                                                          std::string_view code,
                                                                          std::string_view bot_id) {
    net::HttpRequest req = net::HttpRequest::post_json(
        std::string(api_base_url) + api_path({"bots", "connect", "redeem"}),
        core::write_json(ConnectRedeemBody{std::string(code), "orvo-rs", "desktop", std::string(bot_id)}));
    api_log().debug("orvoai api", {{"method", req.method}, {"url", url_for_log(req.url)}});
    auto resp = account_setup_http_client().send(req);
    if (!resp) return std::unexpected("request failed: " + resp.error().message);
    if (!resp->ok()) return std::unexpected("OrvoAI returned " + cloud_status_text(resp->status) + ": " + resp->body);
    return decode_cloud_answer<ConnectCodeRedemption>(resp->body);
}

std::expected<CodeRedeemResponse, std::string> redeem_install_code(const CloudClient& client, std::string_view code) {
    const InstallRedeemBody body{{client.bot_id()}, std::string(code), std::string(qapp::current_platform_key())};
    return cloud_record_call<CodeRedeemResponse>(client, "POST", api_path({"codes", "redeem"}), core::write_json(body));
}

std::expected<void, std::string> update_bot_identity(const CloudClient& client, std::string_view name) {
    auto text = cloud_send(client, "PUT", api_path({"bots", client.bot_id()}),
                           core::write_json(IdentityBody{std::string(name)}));
    if (!text) return std::unexpected(std::move(text.error()));
    return {};
}

std::expected<std::vector<AgentChatSyncResult>, std::string> sync_agent_chats(
    const CloudClient& client, std::string_view kinn_agent_id, const std::vector<AgentChatSyncItem>& chats) {
    auto text = cloud_send(client, "PUT", api_path({"agents", kinn_agent_id, "chats", "sync"}),
                           core::write_json(ChatSyncBody{chats}));
    if (!text) return std::unexpected(std::move(text.error()));
    return parse_chat_sync_answer(*text);
}

}  // namespace orvo::comm
