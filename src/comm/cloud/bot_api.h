#pragma once
// The OrvoAI REST calls about the bot itself: redeeming a connect code (no
// token) or an install code, the bot's display identity and the chat sync
// of one registered agent.
//
//   auto linked = comm::redeem_bot_connect_code(api_url, code, bot_id);
//   auto redeemed = comm::redeem_install_code(*client, "SKIL-ABCD-EFGH");
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"

namespace orvo::comm {

class CloudClient;

// The answer of a connect-code redemption. It holds the account's token:
// it has no printer and is never logged.
struct ConnectCodeRedemption {
    std::string id;
    std::string name;
    std::string slug;
    std::string purpose;
    std::string visibility;
    std::string connection_token;
    std::string owner_email;
    std::string owner_display_name;
};

// POST {api}/api/v1/bots/connect/redeem {"code","name":"orvo-rs",
// "purpose":"desktop"[,"botId"]} without a token, on a client of its own
// (5 s to connect, 30 s in all). `bot_id` is left out when empty.
std::expected<ConnectCodeRedemption, std::string> redeem_bot_connect_code(std::string_view api_base_url,
                                                                          std::string_view code,
                                                                          std::string_view bot_id);

struct RedeemedArtifact {
    std::string id;
    std::string name;
    std::string slug;  // "" when absent
    std::string type;
    std::string code;
};

struct ArtifactInstall {
    std::string bot_id;
    std::string status;
};

struct CodeRedeemResponse {
    std::string status;
    RedeemedArtifact artifact;
    std::vector<ArtifactInstall> installs;  // absent: none; null fails
    std::optional<std::string> download_url;
};

// POST /api/v1/codes/redeem {"botIds":[bot],"code","platform"} with the
// platform key of this build.
std::expected<CodeRedeemResponse, std::string> redeem_install_code(const CloudClient& client, std::string_view code);
// The same call under the name some callers know it by.
inline std::expected<CodeRedeemResponse, std::string> redeem_artifact_code(const CloudClient& client,
                                                                           std::string_view code) {
    return redeem_install_code(client, code);
}

// PUT /api/v1/bots/{bot} {"name"}; the answer (204 included) is not read.
std::expected<void, std::string> update_bot_identity(const CloudClient& client, std::string_view name);

struct AgentChatSyncItem {
    std::string chat_id;
    std::string title;
    std::optional<std::string> last_activity_at;  // left out when absent
};

struct AgentChatSyncResult {
    std::string chat_id;
    std::string conversation_id;
    std::uint64_t head_seq = 0;
    bool deleted = false;
    bool created = false;
    bool operator==(const AgentChatSyncResult&) const = default;
};

// PUT /api/v1/agents/{kinn agent}/chats/sync {"chats":[...]}; an answer
// without "chats" is an empty list.
std::expected<std::vector<AgentChatSyncResult>, std::string> sync_agent_chats(
    const CloudClient& client, std::string_view kinn_agent_id, const std::vector<AgentChatSyncItem>& chats);

const core::JsonRecord<ConnectCodeRedemption>& json_record(core::JsonTag<ConnectCodeRedemption>);
const core::JsonRecord<RedeemedArtifact>& json_record(core::JsonTag<RedeemedArtifact>);
const core::JsonRecord<ArtifactInstall>& json_record(core::JsonTag<ArtifactInstall>);
const core::JsonRecord<CodeRedeemResponse>& json_record(core::JsonTag<CodeRedeemResponse>);
const core::JsonRecord<AgentChatSyncItem>& json_record(core::JsonTag<AgentChatSyncItem>);
const core::JsonRecord<AgentChatSyncResult>& json_record(core::JsonTag<AgentChatSyncResult>);

}  // namespace orvo::comm
