#include "comm/cloud/account_answers.h"

#include "comm/cloud/cloud_decode.h"

namespace orvo::comm {

namespace {

struct ChatSyncResponse {
    std::vector<AgentChatSyncResult> chats;
};

const core::JsonRecord<ChatSyncResponse>& json_record(core::JsonTag<ChatSyncResponse>) {
    using R = ChatSyncResponse;
    static const core::JsonRecord<R> record("AgentChatSyncResponse", {core::json_field("chats", &R::chats)});
    return record;
}

}  // namespace

const core::JsonRecord<TokenAnswer>& json_record(core::JsonTag<TokenAnswer>) {
    using R = TokenAnswer;
    static const core::JsonRecord<R> record("RefreshResponse",
                                            {
                                                core::json_required("access_token", &R::access_token),
                                                core::json_field("refresh_token", &R::refresh_token),
                                            });
    return record;
}

std::expected<TokenAnswer, std::string> parse_token_answer(std::string_view body) {
    return decode_cloud_answer<TokenAnswer>(body);
}

std::expected<std::vector<AgentChatSyncResult>, std::string> parse_chat_sync_answer(std::string_view body) {
    auto answer = decode_cloud_answer<ChatSyncResponse>(body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return std::move(answer->chats);
}

}  // namespace orvo::comm
