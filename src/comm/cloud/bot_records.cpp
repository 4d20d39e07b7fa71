// The records of the bot calls (bot_api.h).
#include "comm/cloud/bot_api.h"

namespace orvo::comm {

const core::JsonRecord<ConnectCodeRedemption>& json_record(core::JsonTag<ConnectCodeRedemption>) {
    using R = ConnectCodeRedemption;
    static const core::JsonRecord<R> record("CodeRedeemResponse",
                                            {
                                                core::json_required("id", &R::id),
                                                core::json_required("name", &R::name),
                                                core::json_required("slug", &R::slug),
                                                core::json_required("purpose", &R::purpose),
                                                core::json_required("visibility", &R::visibility),
                                                core::json_required("connectionToken", &R::connection_token),
                                                core::json_required("ownerEmail", &R::owner_email),
                                                core::json_required("ownerDisplayName", &R::owner_display_name),
                                            });
    return record;
}

const core::JsonRecord<RedeemedArtifact>& json_record(core::JsonTag<RedeemedArtifact>) {
    using R = RedeemedArtifact;
    static const core::JsonRecord<R> record("RedeemedArtifact", {
                                                                    core::json_required("id", &R::id),
                                                                    core::json_required("name", &R::name),
                                                                    core::json_field("slug", &R::slug),
                                                                    core::json_required("type", &R::type),
                                                                    core::json_required("code", &R::code),
                                                                });
    return record;
}

const core::JsonRecord<ArtifactInstall>& json_record(core::JsonTag<ArtifactInstall>) {
    using R = ArtifactInstall;
    static const core::JsonRecord<R> record("ArtifactInstall", {
                                                                   core::json_required("botId", &R::bot_id),
                                                                   core::json_required("status", &R::status),
                                                               });
    return record;
}

const core::JsonRecord<CodeRedeemResponse>& json_record(core::JsonTag<CodeRedeemResponse>) {
    using R = CodeRedeemResponse;
    static const core::JsonRecord<R> record("RedeemCodeResponse", {
                                                                      core::json_required("status", &R::status),
                                                                      core::json_required("artifact", &R::artifact),
                                                                      core::json_field("installs", &R::installs),
                                                                      core::json_field("downloadUrl", &R::download_url),
                                                                  });
    return record;
}

const core::JsonRecord<AgentChatSyncItem>& json_record(core::JsonTag<AgentChatSyncItem>) {
    using R = AgentChatSyncItem;
    static const core::JsonRecord<R> record("AgentChatSyncItem",
                                            {
                                                core::json_required("chatId", &R::chat_id),
                                                core::json_field("title", &R::title),
                                                core::json_field("lastActivityAt", &R::last_activity_at),
                                            });
    return record;
}

const core::JsonRecord<AgentChatSyncResult>& json_record(core::JsonTag<AgentChatSyncResult>) {
    using R = AgentChatSyncResult;
    static const core::JsonRecord<R> record("AgentChatSyncResult",
                                            {
                                                core::json_required("chatId", &R::chat_id),
                                                core::json_required("conversationId", &R::conversation_id),
                                                core::json_field("headSeq", &R::head_seq),
                                                core::json_field("deleted", &R::deleted),
                                                core::json_field("created", &R::created),
                                            });
    return record;
}

}  // namespace orvo::comm
