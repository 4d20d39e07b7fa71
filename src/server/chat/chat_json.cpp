/*
 * Copies stored chat rows into the wire records that the routes answer with. Field values pass
 * through unchanged; only the optional metadata and tool texts are converted, and the list form
 * applies the single-message form to each row in turn.
 */
#include "server/chat/chat_json.h"

#include <nlohmann/json.hpp>

namespace orvo::server {

namespace {

template <class T>
nlohmann::json or_null(const std::optional<T>& v) {
    // Both arms are spelled as json so that the conditional has one type; a stored text becomes a
    // JSON string and is not parsed.
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

wire::answers::Chat chat_record(const db::Chat& chat) {
    return {.created_at = chat.created_at,
            .id = chat.id,
            .session_name = chat.session_name,
            .title = chat.title,
            .updated_at = chat.updated_at,
            .user_id = chat.user_id};
}

wire::answers::ChatMessage chat_message_record(const db::ChatMessage& m) {
    return {.chat_id = m.chat_id,
            .content = m.content,
            .created_at = m.created_at,
            .day_marker = m.day_marker,
            .html = m.html,
            .id = m.id,
            .metadata = or_null(m.metadata),
            .role = m.role,
            .token_estimate = m.token_estimate,
            .tool_calls = or_null(m.tool_calls),
            .tool_results = or_null(m.tool_results)};
}

std::vector<wire::answers::ChatMessage> chat_message_records(std::span<const db::ChatMessage> messages) {
    std::vector<wire::answers::ChatMessage> out;
    out.reserve(messages.size());
    for (const auto& m : messages) out.push_back(chat_message_record(m));
    return out;
}

}  // namespace orvo::server
