#include "server/chat/chat_json.h"

#include <nlohmann/json.hpp>

namespace orvo::server {

namespace {

template <class T>
nlohmann::json or_null(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json chat_json(const db::Chat& chat) {
    nlohmann::json j = nlohmann::json::object();
    j["id"] = chat.id;
    j["title"] = chat.title;
    j["createdAt"] = chat.created_at;
    j["updatedAt"] = chat.updated_at;
    j["userId"] = or_null(chat.user_id);
    j["sessionName"] = or_null(chat.session_name);
    return j;
}

nlohmann::json chat_message_json(const db::ChatMessage& m) {
    nlohmann::json j = nlohmann::json::object();
    j["id"] = m.id;
    j["chatId"] = m.chat_id;
    j["role"] = m.role;
    j["content"] = m.content;
    j["metadata"] = or_null(m.metadata);
    j["createdAt"] = m.created_at;
    j["dayMarker"] = or_null(m.day_marker);
    j["toolCalls"] = or_null(m.tool_calls);
    j["toolResults"] = or_null(m.tool_results);
    j["tokenEstimate"] = or_null(m.token_estimate);
    j["html"] = or_null(m.html);
    return j;
}

nlohmann::json chat_messages_json(std::span<const db::ChatMessage> messages) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& m : messages) out.push_back(chat_message_json(m));
    return out;
}

}  // namespace orvo::server
