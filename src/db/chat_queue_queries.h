#pragma once
// `queued_chat_messages`: a user's chat message from the moment it is
// acknowledged until its run has stored it in the conversation, so that a
// crash in between loses nothing. Rows come back in the order they were
// queued.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

struct QueuedChatMessage {
    std::string id;
    std::string session_key;
    std::string user_id;
    std::string content;
    std::optional<std::string> metadata;
    std::int64_t created_at = 0;  // Unix seconds, the database's clock

    bool operator==(const QueuedChatMessage&) const = default;
};

types::Result<void> queue_chat_message(const Store& store, std::string_view id, std::string_view session_key,
                                       std::string_view user_id, std::string_view content,
                                       std::optional<std::string_view> metadata);
// Succeeds (and changes nothing) when no row has the id.
types::Result<void> remove_queued_chat_message(const Store& store, std::string_view id);
// Oldest first; rows of the same second in the order they were queued.
types::Result<std::vector<QueuedChatMessage>> list_queued_chat_messages(const Store& store);

}  // namespace orvo::db
