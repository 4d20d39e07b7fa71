#include "server/chat/chat_service.h"

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "core/uuid.h"
#include "db/integration_queries.h"
#include "db/query_support.h"
#include "db/session_queries.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using types::CoreError;

// The result of `call_id` among the chat's tool messages whose results
// mention it (every such message is looked at, in the order stored).
std::optional<ToolOutput> output_from_results(const db::Store& store, const std::string& chat_id,
                                              const std::string& call_id) {
    auto conn = db::get_conn(store);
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
std::optional<ToolOutput> output_from_metadata(const db::Store& store, const std::string& chat_id,
                                               const std::string& call_id) {
    auto conn = db::get_conn(store);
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

}  // namespace

ChatService::ChatService(const db::Store& store, std::shared_ptr<agent::SessionManager> sessions)
    : store_(&store), sessions_(std::move(sessions)) {}

// ---- chats ----

types::Result<ChatList> ChatService::list_chats(std::int64_t limit, std::int64_t offset) const {
    ChatList list;
    {
        auto conn = db::get_conn(*store_);
        if (!conn) return std::unexpected(conn.error());
        auto rows = (*conn)->query_all("SELECT * FROM chats ORDER BY updated_at DESC LIMIT ?1 OFFSET ?2",
                                       {limit, offset}, db::chat_from_row);
        if (!rows) return std::unexpected(db::db_error(rows.error()));
        list.chats = std::move(*rows);
    }
    if (auto conn = db::get_conn(*store_)) {
        auto n = (*conn)->query_one("SELECT COUNT(*) FROM chats", {}, [](const db::Row& row) { return row.get_i64(0); });
        if (n) list.total = *n;
    }
    return list;
}

types::Result<db::Chat> ChatService::create_chat(std::string_view title) const {
    return db::create_chat_with_title(*store_, core::new_uuid_v4(), title);
}

types::Result<db::Chat> ChatService::get_chat(std::string_view id) const {
    auto chat = db::get_chat(*store_, id);
    if (!chat) return std::unexpected(chat.error());
    if (!*chat) return std::unexpected(CoreError::not_found());
    return std::move(**chat);
}

types::Result<void> ChatService::rename_chat(std::string_view id, std::string_view title) const {
    return db::rename_chat(*store_, id, title, true);
}

types::Result<void> ChatService::delete_chat(std::string_view id) const { return db::delete_chat(*store_, id); }

// ---- messages ----

std::string ChatService::listing_chat_id(const std::string& id) const { return session_chat_for_key(id).value_or(id); }

types::Result<MessageWindow> ChatService::message_window(std::string_view chat_id, std::int64_t max_chars,
                                                         std::optional<std::string_view> before) const {
    auto page = db::get_chat_messages_page(*store_, chat_id, max_chars, before);
    if (!page) return std::unexpected(page.error());
    MessageWindow window;
    window.messages = std::move(*page);
    auto count = db::count_chat_messages(*store_, chat_id);
    window.total = count ? *count : static_cast<std::int64_t>(window.messages.size());
    return window;
}

ToolOutput ChatService::tool_output(const std::string& chat_id, const std::string& call_id) const {
    auto found = output_from_results(*store_, chat_id, call_id);
    if (!found) found = output_from_metadata(*store_, chat_id, call_id);
    return found.value_or(ToolOutput{});
}

types::Result<db::ChatMessage> ChatService::post_message(std::string_view chat_id, std::string_view role,
                                                         std::string_view content) const {
    // A chat that does not exist is not found, not a failed constraint.
    auto chat = db::get_chat(*store_, chat_id);
    if (!chat) return std::unexpected(chat.error());
    if (!*chat) return std::unexpected(CoreError::not_found());
    auto stored = db::create_chat_message(*store_, core::new_uuid_v4(), chat_id, role, content, std::nullopt);
    if (!stored) return std::unexpected(stored.error());
    // The chat moves to the top of the lists; a failure here changes nothing.
    if (auto conn = db::get_conn(*store_)) {
        (void)(*conn)->execute("UPDATE chats SET updated_at = unixepoch() WHERE id = ?1", {chat_id});
    }
    return stored;
}

types::Result<std::string> ChatService::edit_user_message(const std::string& message_id,
                                                          std::string_view content) const {
    std::string chat_id;
    {
        auto conn = db::get_conn(*store_);
        if (!conn) return std::unexpected(conn.error());
        auto message = db::query_chat_message_row(**conn, "SELECT * FROM chat_messages WHERE id = ?1", {message_id});
        if (!message) return std::unexpected(db::db_error(message.error()));
        if (!*message) return std::unexpected(CoreError::not_found());
        if ((*message)->role != "user") return std::unexpected(CoreError::validation("can only edit user messages"));
        chat_id = (*message)->chat_id;
    }

    // The new text and the cut of everything stored after the message in its
    // chat hold together: either both are applied or neither.
    auto conn = db::get_conn(*store_);
    if (!conn) return std::unexpected(conn.error());
    auto tx = db::Transaction::begin_immediate(**conn);
    if (!tx) return std::unexpected(db::db_error(tx.error()));
    auto updated = (*conn)->execute("UPDATE chat_messages SET content = ?2, metadata = ?3 WHERE id = ?1",
                                    {message_id, content, nullptr});
    if (!updated) return std::unexpected(db::db_error(updated.error()));
    auto cut = (*conn)->execute(
        "DELETE FROM chat_messages WHERE chat_id = ?1 AND rowid > "
        "(SELECT rowid FROM chat_messages WHERE id = ?2 AND chat_id = ?1)",
        {chat_id, message_id});
    if (!cut) return std::unexpected(db::db_error(cut.error()));
    if (auto r = tx->commit(); !r) return std::unexpected(db::db_error(r.error()));
    return chat_id;
}

types::Result<std::vector<db::ChatMessage>> ChatService::search_messages(const std::string& chat_id,
                                                                         const std::string& query, std::int64_t limit,
                                                                         std::int64_t offset) const {
    auto conn = db::get_conn(*store_);
    if (!conn) return std::unexpected(conn.error());
    // An empty chat id searches every chat.
    auto rows = db::collect_chat_messages(
        **conn,
        "SELECT * FROM chat_messages WHERE (?1 = '' OR chat_id = ?1) AND content LIKE '%' || ?2 || '%' "
        "ORDER BY created_at DESC, rowid DESC LIMIT ?3 OFFSET ?4",
        {chat_id, query, limit, offset});
    if (!rows) return std::unexpected(db::db_error(rows.error()));
    return std::move(*rows);
}

// ---- the companion chat ----

std::function<types::Result<std::string>(const std::string& session_id)> session_chat_starter(
    std::shared_ptr<db::Store> store, std::shared_ptr<agent::SessionManager> sessions) {
    if (!store) return {};
    return [store = std::move(store), sessions = std::move(sessions)](const std::string& id) {
        return ChatService(*store, sessions).start_session_chat(id);
    };
}

std::string companion_session_key(const db::Chat& chat) {
    if (chat.session_name && !chat.session_name->empty()) return *chat.session_name;
    return chat.id;
}

types::Result<std::optional<db::Chat>> ChatService::current_companion() const {
    return db::get_latest_chat_for_user(*store_, kCompanionOwner);
}

types::Result<db::Chat> ChatService::create_companion() const {
    return db::create_companion_chat(*store_, core::new_uuid_v4(), kCompanionOwner);
}

std::optional<std::string> ChatService::session_chat_for_key(const std::string& key) const {
    if (!sessions_) return std::nullopt;
    auto session_id = sessions_->session_id_for_key(key);
    if (!session_id) return std::nullopt;
    auto chat_id = sessions_->lookup_chat_id(*session_id);
    if (!chat_id || chat_id->empty()) return std::nullopt;
    return *chat_id;
}

std::string ChatService::companion_message_chat(const db::Chat& companion) const {
    return session_chat_for_key(companion_session_key(companion)).value_or(companion.id);
}

types::Result<CompanionWindow> ChatService::companion_window(std::int64_t max_chars) const {
    std::optional<db::Chat> chat;
    if (auto found = current_companion(); found && *found) chat = std::move(**found);
    if (!chat) {
        auto made = create_companion();
        if (!made) return std::unexpected(made.error());
        chat = std::move(*made);
    }
    CompanionWindow out;
    out.companion.session_key = companion_session_key(*chat);
    const std::string message_chat = companion_message_chat(*chat);
    out.companion.chat = std::move(*chat);

    if (auto page = db::get_chat_messages_page(*store_, message_chat, max_chars, std::nullopt)) {
        out.window.messages = std::move(*page);
    }
    auto count = db::count_chat_messages(*store_, message_chat);
    out.window.total = count ? *count : static_cast<std::int64_t>(out.window.messages.size());
    return out;
}

types::Result<CompanionChat> ChatService::start_companion_conversation() const {
    std::optional<db::Chat> current;
    if (auto found = current_companion(); found && *found) current = std::move(**found);

    if (current) {
        std::string key = companion_session_key(*current);
        auto session = db::get_session_by_name(*store_, key);
        if (session && *session) {
            auto chat_id = new_session_chat((*session)->id, true);
            if (!chat_id) return std::unexpected(chat_id.error());
            auto chat = get_chat(*chat_id);
            if (!chat) return std::unexpected(chat.error());
            return CompanionChat{std::move(*chat), std::move(key)};
        }
    }
    auto made = create_companion();
    if (!made) return std::unexpected(made.error());
    std::string key = made->id;
    return CompanionChat{std::move(*made), std::move(key)};
}

types::Result<std::vector<ChatDay>> ChatService::companion_days(std::int64_t limit, std::int64_t offset) const {
    auto companion = current_companion();
    if (!companion) return std::unexpected(companion.error());
    if (!*companion) return std::vector<ChatDay>{};
    const std::string message_chat = companion_message_chat(**companion);

    auto conn = db::get_conn(*store_);
    if (!conn) return std::unexpected(conn.error());
    auto rows = (*conn)->query_all(
        "SELECT day_marker, COUNT(*) as cnt FROM chat_messages WHERE chat_id = ?1 AND day_marker IS NOT NULL "
        "GROUP BY day_marker ORDER BY day_marker DESC LIMIT ?2 OFFSET ?3",
        {message_chat, limit, offset}, [](const db::Row& row) -> db::DbResult<ChatDay> {
            db::RowReader r(row);
            ChatDay day{r.string(0), r.i64(1)};
            return r.finish(std::move(day));
        });
    if (!rows) return std::unexpected(db::db_error(rows.error()));
    return std::move(*rows);
}

types::Result<std::vector<db::ChatMessage>> ChatService::companion_day(const std::string& day) const {
    auto companion = current_companion();
    if (!companion) return std::unexpected(companion.error());
    if (!*companion) return std::vector<db::ChatMessage>{};
    const std::string message_chat = companion_message_chat(**companion);

    auto conn = db::get_conn(*store_);
    if (!conn) return std::unexpected(conn.error());
    auto rows = db::collect_chat_messages(
        **conn,
        "SELECT * FROM chat_messages WHERE chat_id = ?1 AND day_marker = ?2 ORDER BY created_at ASC, rowid ASC",
        {message_chat, day});
    if (!rows) return std::unexpected(db::db_error(rows.error()));
    return std::move(*rows);
}

// ---- sessions ----

types::Result<std::string> ChatService::new_session_chat(const std::string& session_id, bool companion) const {
    auto session = db::get_session(*store_, session_id);
    if (!session) return std::unexpected(session.error());
    if (!*session) return std::unexpected(CoreError::not_found());
    std::optional<std::string_view> owner;
    if (companion) {
        owner = kCompanionOwner;
    } else if ((*session)->scope == "user" && (*session)->scope_id && !(*session)->scope_id->empty()) {
        owner = *(*session)->scope_id;
    }

    const std::string chat_id = core::new_uuid_v4();
    auto chat = db::create_chat(*store_, chat_id, (*session)->name.value_or(""), "New Chat", owner);
    if (!chat) return std::unexpected(chat.error());
    if (auto r = db::set_session_active_chat_id(*store_, session_id, chat_id); !r) return std::unexpected(r.error());
    if (auto r = db::reset_session_conversation(*store_, session_id); !r) return std::unexpected(r.error());
    // The new chat starts from an empty summary, compacted as of now.
    if (auto r = db::update_session_summary(*store_, session_id, ""); !r) return std::unexpected(r.error());
    // The runner keeps each session's chat in memory: point it at the new one.
    if (sessions_) sessions_->remember_chat_id(session_id, chat_id);
    return chat_id;
}

types::Result<std::string> ChatService::start_session_chat(const std::string& session_id) const {
    return new_session_chat(session_id, false);
}

types::Result<void> ChatService::clear_session_chat(const std::string& session_id) const {
    auto session = db::get_session(*store_, session_id);
    if (!session) return std::unexpected(session.error());
    if (!*session) return std::unexpected(CoreError::not_found());
    const std::string chat_id =
        sessions_ ? sessions_->resolve_chat_id(session_id) : db::session_chat_id_or_default(*store_, session_id);
    if (auto r = db::delete_chat_messages(*store_, chat_id); !r) return std::unexpected(r.error());
    return db::reset_session_conversation(*store_, session_id);
}

types::Result<std::string> find_session_id(agent::SessionManager* sessions, const db::Store* store,
                                           const std::string& session_key) {
    if (sessions) return sessions->session_id_for_key(session_key);
    if (!store) return std::unexpected(CoreError::not_found());
    auto row = db::get_session_by_name(*store, session_key);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(CoreError::not_found());
    return (*row)->id;
}

// ---- work documents ----

std::expected<db::ChatMessage, RestoreFailure> ChatService::restore_document_version(const std::string& document_id,
                                                                                     std::int64_t version) const {
    using Step = RestoreFailure::Step;
    auto doc = db::get_work_document(*store_, document_id);
    if (!doc) return std::unexpected(RestoreFailure{Step::document, doc.error()});
    if (!*doc) return std::unexpected(RestoreFailure{Step::document, CoreError::not_found()});
    // The chosen state becomes the document's newest version (appended,
    // nothing rewritten); NotFound when the document never had it.
    auto restored = db::restore_work_document_version(*store_, document_id, version);
    if (!restored) return std::unexpected(RestoreFailure{Step::version, restored.error()});

    // The message points at the version the user chose; its url is the
    // restored copy's, which is the same.
    json artifact = json::object();
    artifact["documentId"] = (*doc)->id;
    artifact["filename"] = (*doc)->filename;
    artifact["kind"] = (*doc)->kind;
    artifact["version"] = version;
    artifact["url"] = restored->url;
    json metadata = json::object();
    metadata["artifacts"] = json::array({artifact});
    auto content = "Restored " + (*doc)->filename + " to version " + std::to_string(version);
    auto stored = db::create_chat_message(*store_, core::new_uuid_v4(), (*doc)->chat_id, "assistant", content,
                                          metadata.dump());
    if (!stored) return std::unexpected(RestoreFailure{Step::message, stored.error()});
    return std::move(*stored);
}

}  // namespace orvo::server
