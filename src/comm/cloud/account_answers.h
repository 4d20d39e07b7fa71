#pragma once
// The cloud answers the account link reads: the OAuth token answer and the
// chat sync answer, read strictly ("decode response: {}").
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/cloud/bot_api.h"
#include "core/json_record.h"

namespace orvo::comm {

// The answer of POST {api}/oauth/token; other members are ignored.
struct TokenAnswer {
    std::string access_token;
    std::optional<std::string> refresh_token;
};
const core::JsonRecord<TokenAnswer>& json_record(core::JsonTag<TokenAnswer>);

std::expected<TokenAnswer, std::string> parse_token_answer(std::string_view body);

// {"chats":[...]} of a chat sync; without "chats" an empty list.
std::expected<std::vector<AgentChatSyncResult>, std::string> parse_chat_sync_answer(std::string_view body);

}  // namespace orvo::comm
