#pragma once
// An automatic chat title shown in the Kinn too: the title of a chat of an
// agent registered in the bot's personal Kinn goes to the cloud.
#include <string>
#include <string_view>

namespace orvo::db {
class Store;
}

namespace orvo::comm {

// The agent id of a session key "agent:{id}" or "agent:{id}:...", exactly
// that prefix; empty for any other key.
std::string_view agent_of_session_key(std::string_view session_key);

// For a chat of an agent with a Kinn registration, PUT
// /api/v1/agents/{registration}/chats/sync with the one item
// {"chatId","title"}; logs "kinn chat title pushed" or "kinn chat title
// push failed". Nothing, without a line, for another session key, an agent
// without a registration, or no linked account.
void push_chat_title(const db::Store& store, const std::string& api_base_url, std::string_view session_key,
                     const std::string& chat_id, const std::string& title);

}  // namespace orvo::comm
