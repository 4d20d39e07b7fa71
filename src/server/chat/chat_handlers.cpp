#include "server/chat/chat_handlers.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/log.h"
#include "server/chat/chat_enrich.h"
#include "server/chat/chat_json.h"
#include "server/chat/chat_service.h"
#include "server/http/handler_glue.h"
#include "server/http/page_query.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using types::CoreError;
namespace answers = wire::answers;

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::chat");
    return l;
}

// ---- chats ----

net::Response list_chats(const ChatRoutes& state, net::Request& req) {
    auto page = extract_page_query(req);
    if (!page) return std::move(page.error());
    auto listed = chat_service(state).list_chats(page->limit, page->offset);
    if (!listed) return core_error_response(listed.error());
    answers::ListChatsAnswer out{.total = listed->total};
    for (const auto& c : listed->chats) out.chats.push_back(chat_record(c));
    return json_response(json(out));
}

net::Response new_chat(const ChatRoutes& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    std::string title = BodyMembers(*body).string(wire::new_chat::title).value_or("New Chat");
    auto chat = chat_service(state).create_chat(title);
    if (!chat) return core_error_response(chat.error());
    return json_response(json(answers::NewChatAnswer(chat_record(*chat))));
}

net::Response show_chat(const ChatRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto chat = chat_service(state).get_chat(*id);
    if (!chat) return core_error_response(chat.error());
    return json_response(json(answers::ShowChatAnswer(chat_record(*chat))));
}

net::Response update_chat(const ChatRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    if (auto title = BodyMembers(*body).string(wire::update_chat::title)) {
        if (auto r = chat_service(state).rename_chat(*id, *title); !r) return core_error_response(r.error());
    }
    return json_response(json(answers::UpdateChatAnswer{.success = true}));
}

net::Response remove_chat(const ChatRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    if (auto r = chat_service(state).delete_chat(*id); !r) return core_error_response(r.error());
    return json_response(json(answers::RemoveChatAnswer{.success = true}));
}

// ---- messages ----

// {"messages": [...], "totalMessages": n}, the messages prepared for display.
net::Response window_answer(MessageWindow& window) {
    prepare_messages_for_display(window.messages);
    return json_response(json(answers::ListChatMessagesAnswer{.messages = chat_message_records(window.messages),
                                                              .total_messages = window.total}));
}

net::Response get_chat_messages(const ChatRoutes& state, net::Request& req) {
    namespace param = wire::list_chat_messages_query;
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto fields = extract_query_fields(req.query, {param::before, param::max_chars});
    if (!fields) return std::move(fields.error());
    auto max_chars = query_i64(*fields, param::max_chars, 12000);
    if (!max_chars) return std::move(max_chars.error());
    std::optional<std::string> before;
    if (auto it = fields->find(param::before); it != fields->end()) before = it->second;

    const ChatService chats = chat_service(state);
    const std::string chat_id = chats.listing_chat_id(*id);
    log().debug("[THREAD-DEBUG] get_chat_messages reading from", {{"raw_id", *id}, {"resolved_id", chat_id}});

    auto window = chats.message_window(chat_id, *max_chars,
                                       before ? std::optional<std::string_view>(*before) : std::nullopt);
    if (!window) return core_error_response(window.error());
    return window_answer(*window);
}

net::Response get_tool_output(const ChatRoutes& state, net::Request& req) {
    auto params = extract_path_params(req, {"chat_id", "tool_call_id"});
    if (!params) return std::move(params.error());
    ToolOutput out = chat_service(state).tool_output((*params)[0], (*params)[1]);
    return json_response(json(answers::GetToolOutputAnswer{.is_error = out.is_error, .output = out.output}));
}

// ---- sending and editing ----

using wire::EditMessageBody;

net::Response send_message(const ChatRoutes& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    const BodyMembers in(*body);
    auto chat_id = in.string(wire::send_chat_message::chat_id);
    if (!chat_id) return core_error_response(CoreError::validation("chatId required"));
    auto content = in.string(wire::send_chat_message::content);
    if (!content) return core_error_response(CoreError::validation("content required"));
    std::string role = in.string(wire::send_chat_message::role).value_or("user");

    auto stored = chat_service(state).post_message(*chat_id, role, *content);
    if (!stored) return core_error_response(stored.error());
    return json_response(json(answers::SendChatMessageAnswer(chat_message_record(*stored))));
}

net::Response edit_message(const ChatRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body_as<EditMessageBody>(req);
    if (!body) return std::move(body.error());
    auto chat_id = chat_service(state).edit_user_message(*id, body->content);
    if (!chat_id) return core_error_response(chat_id.error());
    return json_response(json(answers::EditChatMessageAnswer{.chat_id = *chat_id, .success = true}));
}

// ---- search, companion and day history ----

net::Response search_messages(const ChatRoutes& state, net::Request& req) {
    namespace param = wire::search_chats_query;
    auto fields = extract_query_fields(req.query, {param::q, param::chat_id, param::limit, param::offset});
    if (!fields) return std::move(fields.error());
    auto limit = query_i64(*fields, param::limit, 50);
    if (!limit) return std::move(limit.error());
    auto offset = query_i64(*fields, param::offset, 0);
    if (!offset) return std::move(offset.error());
    const std::string q = fields->contains(param::q) ? fields->find(param::q)->second : std::string();
    const std::string chat_id = fields->contains(param::chat_id) ? fields->find(param::chat_id)->second : std::string();

    auto rows = chat_service(state).search_messages(chat_id, q, *limit, *offset);
    if (!rows) return core_error_response(rows.error());
    return json_response(json(answers::SearchChatsAnswer{.messages = chat_message_records(*rows)}));
}

// The companion's chat and its latest messages; starting a new conversation
// answers alike, without messages.
template <class Answer>
json companion_answer(const CompanionChat& companion, const std::vector<db::ChatMessage>& messages,
                      std::int64_t total) {
    return json(Answer{.chat = chat_record(companion.chat),
                       .messages = chat_message_records(messages),
                       .session_key = companion.session_key,
                       .total_messages = total});
}

net::Response get_companion_chat(const ChatRoutes& state, net::Request& req) {
    namespace param = wire::companion_chat_query;
    auto fields = extract_query_fields(req.query, {param::max_chars});
    if (!fields) return std::move(fields.error());
    auto max_chars = query_i64(*fields, param::max_chars, 12000);
    if (!max_chars) return std::move(max_chars.error());

    auto found = chat_service(state).companion_window(*max_chars);
    if (!found) return core_error_response(found.error());
    prepare_messages_for_display(found->window.messages);
    return json_response(
        companion_answer<answers::CompanionChatAnswer>(found->companion, found->window.messages, found->window.total));
}

net::Response new_companion_chat(const ChatRoutes& state, net::Request&) {
    auto started = chat_service(state).start_companion_conversation();
    if (!started) return core_error_response(started.error());
    return json_response(companion_answer<answers::NewCompanionChatAnswer>(*started, {}, 0));
}

net::Response list_chat_days(const ChatRoutes& state, net::Request& req) {
    auto page = extract_page_query(req);
    if (!page) return std::move(page.error());
    auto rows = chat_service(state).companion_days(page->limit, page->offset);
    if (!rows) return core_error_response(rows.error());
    answers::ChatDaysAnswer out;
    for (const auto& d : *rows) out.days.push_back({.day = d.day, .message_count = d.message_count});
    return json_response(json(out));
}

net::Response get_day_history(const ChatRoutes& state, net::Request& req) {
    auto day = extract_path_param(req);
    if (!day) return std::move(day.error());
    auto rows = chat_service(state).companion_day(*day);
    if (!rows) return core_error_response(rows.error());
    prepare_messages_for_display(*rows);
    return json_response(json(answers::ChatHistoryDayAnswer{.messages = chat_message_records(*rows)}));
}

}  // namespace

void register_chat_handlers(const ChatRoutes& parts, ApiHandlers& api) {
    // Every handler below shares this one copy of the parts.
    const auto shared = std::make_shared<const ChatRoutes>(parts);
    using Fn = net::Response (*)(const ChatRoutes&, net::Request&);
    const std::pair<const char*, Fn> routes[] = {
        {"list_chats", list_chats},
        {"new_chat", new_chat},
        {"show_chat", show_chat},
        {"update_chat", update_chat},
        {"remove_chat", remove_chat},
        {"list_chat_messages", get_chat_messages},
        {"get_tool_output", get_tool_output},
        {"send_chat_message", send_message},
        {"edit_chat_message", edit_message},
        {"search_chats", search_messages},
        {"companion_chat", get_companion_chat},
        {"new_companion_chat", new_companion_chat},
        {"chat_days", list_chat_days},
        {"chat_history_day", get_day_history},
    };
    if (!parts.store) return;  // no database in this build: the routes keep their stubs
    for (const auto& [name, fn] : routes) {
        api.set(name, [state = shared, fn](net::Request& req) { return fn(*state, req); });
    }
}

}  // namespace orvo::server
