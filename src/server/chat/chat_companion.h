#pragma once
// The companion chat: the standing conversation with the owner, kept in
// chats whose `user_id` is the companion owner. The current one is the most
// recently updated. Its conversation belongs to the session named by its
// session key, whose messages may live in a newer chat (the message chat).
#include <optional>
#include <string>
#include <string_view>

#include "db/chat_queries.h"
#include "types/error.h"

namespace orvo::server {

struct AppState;

inline constexpr std::string_view kCompanionOwner = "companion-default";

// The most recently updated companion chat, if any.
types::Result<std::optional<db::Chat>> current_companion_chat(const AppState& state);

// A new companion chat: a new UUID, titled "Companion".
types::Result<db::Chat> create_companion(const AppState& state);

// Its session name when it has a non-empty one, else its id.
std::string companion_session_key(const db::Chat& chat);

// The chat that holds the messages of the session named by the key, found
// through the session manager; the companion chat itself when the session
// or its chat cannot be found.
std::string companion_message_chat(const AppState& state, const db::Chat& companion);

// The id of the chat that holds the messages of the session named `key`,
// when there is such a session.
std::optional<std::string> session_chat_for_key(const AppState& state, const std::string& key);

// Starts a fresh conversation for the session: a new chat (new UUID, the
// session's name as session name, "New Chat", owned by `owner`) made the
// session's active chat, the session's conversation counters and summary
// reset. The new chat's id. The first failing step ends it; earlier steps
// stay applied. NotFound when the session does not exist.
types::Result<std::string> new_session_chat(const AppState& state, const std::string& session_id,
                                            std::optional<std::string_view> owner);

}  // namespace orvo::server
