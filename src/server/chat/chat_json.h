#pragma once
// JSON forms of chats and chat messages as the chat routes (and the agent
// chat routes) answer them: values whose members are held sorted by name,
// every member present, absent values as null.
#include <span>

#include <nlohmann/json_fwd.hpp>

#include "db/chat_queries.h"

namespace orvo::server {

// {"createdAt", "id", "sessionName", "title", "updatedAt", "userId"}; the
// custom-title flag is not written.
nlohmann::json chat_json(const db::Chat& chat);

// {"chatId", "content", "createdAt", "dayMarker", "html", "id", "metadata",
// "role", "tokenEstimate", "toolCalls", "toolResults"}; the metadata and the
// tool texts are strings holding the stored text.
nlohmann::json chat_message_json(const db::ChatMessage& message);

// The messages' objects in list order.
nlohmann::json chat_messages_json(std::span<const db::ChatMessage> messages);

}  // namespace orvo::server
