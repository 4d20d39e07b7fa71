#include "server/chat/chat_handlers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/log.h"
#include "core/uuid.h"
#include "db/chat_queries.h"
#include "db/query_support.h"
#include "db/session_queries.h"
#include "server/app_state.h"
#include "server/chat/chat_companion.h"
#include "server/chat/chat_enrich.h"
#include "server/chat/chat_json.h"
#include "server/http/handler_glue.h"
#include "server/http/page_query.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using types::CoreError;

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::chat");
    return l;
}

json success_json() { return json{{"success", true}}; }

// The body member when it is a JSON string.
std::optional<std::string> string_member(const json& body, const char* name) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(name);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// ---- chats ----

net::Response list_chats(const AppState& state, net::Request& req) {
    auto page = extract_page_query(req);
    if (!page) return std::move(page.error());

    std::vector<db::Chat> chats;
    {
        auto conn = db::get_conn(*state.store);
        if (!conn) return core_error_response(conn.error());
        auto rows = (*conn)->query_all("SELECT * FROM chats ORDER BY updated_at DESC LIMIT ?1 OFFSET ?2",
                                       {page->limit, page->offset}, db::chat_from_row);
        if (!rows) return core_error_response(db::db_error(rows.error()));
        chats = std::move(*rows);
    }
    std::int64_t total = 0;
    if (auto conn = db::get_conn(*state.store)) {
        auto n = (*conn)->query_one("SELECT COUNT(*) FROM chats", {}, [](const db::Row& row) { return row.get_i64(0); });
        if (n) total = *n;
    }
    json list = json::array();
    for (const auto& c : chats) list.push_back(chat_json(c));
    return json_response(json{{"chats", std::move(list)}, {"total", total}});
}

net::Response new_chat(const AppState& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    std::string title = string_member(*body, "title").value_or("New Chat");
    auto chat = db::create_chat_with_title(*state.store, core::new_uuid_v4(), title);
    if (!chat) return core_error_response(chat.error());
    return json_response(chat_json(*chat));
}

net::Response show_chat(const AppState& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto chat = db::get_chat(*state.store, *id);
    if (!chat) return core_error_response(chat.error());
    if (!*chat) return core_error_response(CoreError::not_found());
    return json_response(chat_json(**chat));
}

net::Response update_chat(const AppState& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    if (auto title = string_member(*body, "title")) {
        if (auto r = db::rename_chat(*state.store, *id, *title, true); !r) return core_error_response(r.error());
    }
    return json_response(success_json());
}

net::Response remove_chat(const AppState& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    // One statement: the chat's messages, work documents and their versions
    // go with it through the foreign keys, so a failure leaves everything.
    if (auto r = db::delete_chat(*state.store, *id); !r) return core_error_response(r.error());
    return json_response(success_json());
}

// ---- messages ----

// The chat a listing reads: the chat of the session so named, else the id itself.
std::string listing_chat_id(const AppState& state, const std::string& id) {
    return session_chat_for_key(state, id).value_or(id);
}

net::Response get_chat_messages(const AppState& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto fields = extract_query_fields(req.query, {"before", "max_chars"});
    if (!fields) return std::move(fields.error());
    auto max_chars = query_i64(*fields, "max_chars", 12000);
    if (!max_chars) return std::move(max_chars.error());
    std::optional<std::string> before;
    if (auto it = fields->find("before"); it != fields->end()) before = it->second;

    const std::string chat_id = listing_chat_id(state, *id);
    log().info("[THREAD-DEBUG] get_chat_messages reading from", {{"raw_id", *id}, {"resolved_id", chat_id}});

    auto window = db::get_chat_messages_page(*state.store, chat_id, *max_chars,
                                             before ? std::optional<std::string_view>(*before) : std::nullopt);
    if (!window) return core_error_response(window.error());
    prepare_messages_for_display(*window);

    auto count = db::count_chat_messages(*state.store, chat_id);
    const std::int64_t total = count ? *count : static_cast<std::int64_t>(window->size());
    return json_response(json{{"messages", chat_messages_json(*window)}, {"totalMessages", total}});
}

struct ToolOutput {
    std::string output;
    bool is_error = false;
};

// The result of `call_id` among the chat's tool messages whose results
// mention it (every such message is looked at, in the order stored).
std::optional<ToolOutput> output_from_results(const AppState& state, const std::string& chat_id,
                                              const std::string& call_id) {
    auto conn = db::get_conn(*state.store);
    if (!conn) return std::nullopt;
    auto texts = (*conn)->query_all(
        "SELECT tool_results FROM chat_messages WHERE chat_id = ?1 AND role = 'tool' "
        "AND tool_results LIKE '%' || ?2 || '%' ORDER BY rowid",
        {chat_id, call_id}, [](const db::Row& row) { return row.get_opt_string(0); });
    if (!texts) return std::nullopt;
    for (const auto& text : *texts) {
        if (!text) continue;
        json results = json::parse(*text, nullptr, false);
        if (!results.is_array()) continue;
        for (const auto& r : results) {
            if (!r.is_object() || r.empty()) continue;
            auto id = r.find("tool_call_id");
            if (id == r.end() || !id->is_string() || id->get<std::string>() != call_id) continue;
            ToolOutput out;
            if (auto c = r.find("content"); c != r.end() && c->is_string()) out.output = c->get<std::string>();
            if (auto e = r.find("is_error"); e != r.end() && e->is_boolean()) out.is_error = e->get<bool>();
            return out;
        }
    }
    return std::nullopt;
}

// The output kept in the "toolCalls" metadata of the chat's last 100 messages.
std::optional<ToolOutput> output_from_metadata(const AppState& state, const std::string& chat_id,
                                               const std::string& call_id) {
    auto conn = db::get_conn(*state.store);
    if (!conn) return std::nullopt;
    auto rows = db::collect_chat_messages(
        **conn,
        "SELECT * FROM ( SELECT *, rowid AS _rn FROM chat_messages WHERE chat_id = ?1 "
        "ORDER BY created_at DESC, _rn DESC LIMIT ?2 ) sub ORDER BY created_at ASC, _rn ASC",
        {chat_id, std::int64_t{100}});
    if (!rows) return std::nullopt;
    for (const auto& m : *rows) {
        if (m.role != "assistant" || !m.metadata) continue;
        json meta = json::parse(*m.metadata, nullptr, false);
        if (!meta.is_object()) continue;
        auto calls = meta.find("toolCalls");
        if (calls == meta.end() || !calls->is_array()) continue;
        for (const auto& call : *calls) {
            if (!call.is_object() || call.empty()) continue;
            auto id = call.find("id");
            if (id == call.end() || !id->is_string() || id->get<std::string>() != call_id) continue;
            ToolOutput out;
            if (auto o = call.find("output"); o != call.end() && o->is_string()) out.output = o->get<std::string>();
            auto status = call.find("status");
            out.is_error = status != call.end() && status->is_string() && status->get<std::string>() == "error";
            return out;
        }
    }
    return std::nullopt;
}

net::Response get_tool_output(const AppState& state, net::Request& req) {
    auto params = extract_path_params(req, {"chat_id", "tool_call_id"});
    if (!params) return std::move(params.error());
    const std::string& chat_id = (*params)[0];
    const std::string& call_id = (*params)[1];
    auto found = output_from_results(state, chat_id, call_id);
    if (!found) found = output_from_metadata(state, chat_id, call_id);
    ToolOutput out = found.value_or(ToolOutput{});
    return json_response(json{{"isError", out.is_error}, {"output", out.output}});
}

// ---- sending and editing ----

struct EditMessageBody {
    std::string content;
};

const core::JsonRecord<EditMessageBody>& json_record(core::JsonTag<EditMessageBody>) {
    using R = EditMessageBody;
    static const core::JsonRecord<R> record("EditMessageBody", {core::json_required("content", &R::content)});
    return record;
}

net::Response send_message(const AppState& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    auto chat_id = string_member(*body, "chatId");
    if (!chat_id) return core_error_response(CoreError::validation("chatId required"));
    auto content = string_member(*body, "content");
    if (!content) return core_error_response(CoreError::validation("content required"));
    std::string role = string_member(*body, "role").value_or("user");

    auto stored = db::create_chat_message(*state.store, core::new_uuid_v4(), *chat_id, role, *content, std::nullopt);
    if (!stored) return core_error_response(stored.error());
    // The chat moves to the top of the lists; a failure here changes nothing.
    if (auto conn = db::get_conn(*state.store)) {
        (void)(*conn)->execute("UPDATE chats SET updated_at = unixepoch() WHERE id = ?1", {*chat_id});
    }
    return json_response(chat_message_json(*stored));
}

net::Response edit_message(const AppState& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body_as<EditMessageBody>(req);
    if (!body) return std::move(body.error());

    std::string chat_id;
    {
        auto conn = db::get_conn(*state.store);
        if (!conn) return core_error_response(conn.error());
        auto message = db::query_chat_message_row(**conn, "SELECT * FROM chat_messages WHERE id = ?1", {*id});
        if (!message) return core_error_response(db::db_error(message.error()));
        if (!*message) return core_error_response(CoreError::not_found());
        if ((*message)->role != "user") return core_error_response(CoreError::validation("can only edit user messages"));
        chat_id = (*message)->chat_id;
    }

    // The new text and the cut of everything stored after the message in its
    // chat hold together: either both are applied or neither.
    auto conn = db::get_conn(*state.store);
    if (!conn) return core_error_response(conn.error());
    auto tx = db::Transaction::begin_immediate(**conn);
    if (!tx) return core_error_response(db::db_error(tx.error()));
    auto updated = (*conn)->execute("UPDATE chat_messages SET content = ?2, metadata = ?3 WHERE id = ?1",
                                    {*id, body->content, nullptr});
    if (!updated) return core_error_response(db::db_error(updated.error()));
    auto cut = (*conn)->execute(
        "DELETE FROM chat_messages WHERE chat_id = ?1 AND rowid > "
        "(SELECT rowid FROM chat_messages WHERE id = ?2 AND chat_id = ?1)",
        {chat_id, *id});
    if (!cut) return core_error_response(db::db_error(cut.error()));
    if (auto r = tx->commit(); !r) return core_error_response(db::db_error(r.error()));
    return json_response(json{{"chatId", chat_id}, {"success", true}});
}

// ---- search, companion and day history ----

net::Response search_messages(const AppState& state, net::Request& req) {
    auto fields = extract_query_fields(req.query, {"q", "chat_id", "limit", "offset"});
    if (!fields) return std::move(fields.error());
    auto limit = query_i64(*fields, "limit", 50);
    if (!limit) return std::move(limit.error());
    auto offset = query_i64(*fields, "offset", 0);
    if (!offset) return std::move(offset.error());
    const std::string q = fields->contains("q") ? fields->at("q") : std::string();
    const std::string chat_id = fields->contains("chat_id") ? fields->at("chat_id") : std::string();

    auto conn = db::get_conn(*state.store);
    if (!conn) return core_error_response(conn.error());
    auto rows = db::collect_chat_messages(
        **conn,
        "SELECT * FROM chat_messages WHERE chat_id = ?1 AND content LIKE '%' || ?2 || '%' "
        "ORDER BY created_at DESC, rowid DESC LIMIT ?3 OFFSET ?4",
        {chat_id, q, *limit, *offset});
    if (!rows) return core_error_response(db::db_error(rows.error()));
    return json_response(json{{"messages", chat_messages_json(*rows)}});
}

json companion_answer(const db::Chat& chat, const std::vector<db::ChatMessage>& messages, std::int64_t total,
                      const std::string& session_key) {
    return json{{"chat", chat_json(chat)},
                {"messages", chat_messages_json(messages)},
                {"sessionKey", session_key},
                {"totalMessages", total}};
}

net::Response get_companion_chat(const AppState& state, net::Request& req) {
    auto fields = extract_query_fields(req.query, {"max_chars"});
    if (!fields) return std::move(fields.error());
    auto max_chars = query_i64(*fields, "max_chars", 12000);
    if (!max_chars) return std::move(max_chars.error());

    std::optional<db::Chat> chat;
    if (auto found = current_companion_chat(state); found && *found) chat = std::move(**found);
    if (!chat) {
        auto made = create_companion(state);
        if (!made) return core_error_response(made.error());
        chat = std::move(*made);
    }
    const std::string key = companion_session_key(*chat);
    const std::string message_chat = companion_message_chat(state, *chat);

    std::vector<db::ChatMessage> messages;
    if (auto window = db::get_chat_messages_page(*state.store, message_chat, *max_chars, std::nullopt)) {
        messages = std::move(*window);
    }
    prepare_messages_for_display(messages);
    auto count = db::count_chat_messages(*state.store, message_chat);
    const std::int64_t total = count ? *count : static_cast<std::int64_t>(messages.size());
    return json_response(companion_answer(*chat, messages, total, key));
}

net::Response new_companion_chat(const AppState& state, net::Request&) {
    std::optional<db::Chat> current;
    if (auto found = current_companion_chat(state); found && *found) current = std::move(**found);

    if (current) {
        const std::string key = companion_session_key(*current);
        auto session = db::get_session_by_name(*state.store, key);
        if (session && *session) {
            auto chat_id = new_session_chat(state, (*session)->id, kCompanionOwner);
            if (!chat_id) return core_error_response(chat_id.error());
            auto chat = db::get_chat(*state.store, *chat_id);
            if (!chat) return core_error_response(chat.error());
            if (!*chat) return core_error_response(CoreError::not_found());
            return json_response(companion_answer(**chat, {}, 0, key));
        }
    }
    auto made = create_companion(state);
    if (!made) return core_error_response(made.error());
    return json_response(companion_answer(*made, {}, 0, made->id));
}

net::Response list_chat_days(const AppState& state, net::Request& req) {
    auto page = extract_page_query(req);
    if (!page) return std::move(page.error());
    auto companion = current_companion_chat(state);
    if (!companion) return core_error_response(companion.error());
    if (!*companion) return json_response(json{{"days", json::array()}});
    const std::string message_chat = companion_message_chat(state, **companion);

    auto conn = db::get_conn(*state.store);
    if (!conn) return core_error_response(conn.error());
    auto rows = (*conn)->query_all(
        "SELECT day_marker, COUNT(*) as cnt FROM chat_messages WHERE chat_id = ?1 AND day_marker IS NOT NULL "
        "GROUP BY day_marker ORDER BY day_marker DESC LIMIT ?2 OFFSET ?3",
        {message_chat, page->limit, page->offset}, [](const db::Row& row) -> db::DbResult<json> {
            db::RowReader r(row);
            json day{{"day", r.string(0)}, {"messageCount", r.i64(1)}};
            return r.finish(std::move(day));
        });
    if (!rows) return core_error_response(db::db_error(rows.error()));
    json days = json::array();
    for (auto& d : *rows) days.push_back(std::move(d));
    return json_response(json{{"days", std::move(days)}});
}

net::Response get_day_history(const AppState& state, net::Request& req) {
    auto day = extract_path_param(req);
    if (!day) return std::move(day.error());
    auto companion = current_companion_chat(state);
    if (!companion) return core_error_response(companion.error());
    if (!*companion) return json_response(json{{"messages", json::array()}});
    const std::string message_chat = companion_message_chat(state, **companion);

    auto conn = db::get_conn(*state.store);
    if (!conn) return core_error_response(conn.error());
    auto rows = db::collect_chat_messages(
        **conn,
        "SELECT * FROM chat_messages WHERE chat_id = ?1 AND day_marker = ?2 ORDER BY created_at ASC, rowid ASC",
        {message_chat, *day});
    if (!rows) return core_error_response(db::db_error(rows.error()));
    prepare_messages_for_display(*rows);
    return json_response(json{{"messages", chat_messages_json(*rows)}});
}

}  // namespace

void register_chat_handlers(const AppState& state, ApiHandlers& api) {
    using Fn = net::Response (*)(const AppState&, net::Request&);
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
    if (!state.store) return;  // no database in this build: the routes keep their stubs
    for (const auto& [name, fn] : routes) {
        api.set(name, [state, fn](net::Request& req) { return fn(state, req); });
    }
}

}  // namespace orvo::server
