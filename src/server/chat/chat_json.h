#pragma once
// The answer records of chats and chat messages as the chat routes (and the
// agent chat, channel and session routes) answer them: every member
// present, absent values as null.
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/chat_queries.h"
#include "wire/answers.h"

namespace orvo::server {

// {"createdAt", "id", "sessionName", "title", "updatedAt", "userId"}; the
// custom-title flag is not written.
wire::answers::Chat chat_record(const db::Chat& chat);

// {"chatId", "content", "createdAt", "dayMarker", "html", "id", "metadata",
// "role", "tokenEstimate", "toolCalls", "toolResults"}; the metadata and the
// tool texts are strings holding the stored text.
wire::answers::ChatMessage chat_message_record(const db::ChatMessage& message);

// The messages' records in list order.
std::vector<wire::answers::ChatMessage> chat_message_records(std::span<const db::ChatMessage> messages);

}  // namespace orvo::server
