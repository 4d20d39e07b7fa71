#pragma once
// Pushing the bot's name, as the user set it in the agent profile, to the
// bot's record in the OrvoAI cloud.
#include <string>

namespace orvo::db {
class Store;
}

namespace orvo::comm {

// PUT /api/v1/bots/{bot} {"name"} with the profile's name: nothing without
// a name, a bot id or a linked account; the outcome only in the log.
void sync_bot_identity(const db::Store& store, const std::string& api_base_url);

}  // namespace orvo::comm
