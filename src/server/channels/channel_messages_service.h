#pragma once
// A channel's conversation as the web interface posts into it and reads it:
// the channel's session (scope "channel", its id the scope id) and the one
// chat both routes resolve the same way, the session's chat (its active
// chat, else its name), created when it is missing.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "wire/answers.h"

#include "types/error.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

// The stored user message; Validation "content required"
// unless the body's "content" is a string.
types::Result<wire::answers::ChannelSendAnswer> send_channel_message(const db::Store& store,
                                                                     const std::string& channel_id,
                                                                     const nlohmann::json& body);

// The messages oldest first; none for a channel without a session.
types::Result<wire::answers::ChannelMessagesAnswer> channel_messages(const db::Store& store,
                                                                     const std::string& channel_id);

}  // namespace orvo::server
