#pragma once
// What the automatic chat title reads and writes.
#include <cstdint>
#include <string_view>

#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

// The chat's messages of role "user".
types::Result<std::int64_t> count_user_messages(const Store& store, std::string_view chat_id);

// Stores an automatic title (title_custom stays false, updated_at stamped)
// unless the user named the chat meanwhile: false when nothing was written
// (a custom title, or no such chat).
types::Result<bool> store_automatic_chat_title(const Store& store, std::string_view chat_id, std::string_view title);

}  // namespace orvo::db
