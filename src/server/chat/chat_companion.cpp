#include "server/chat/chat_companion.h"

#include "agent/runner.h"
#include "agent/session_manager.h"
#include "core/uuid.h"
#include "db/session_queries.h"
#include "server/app_state.h"

namespace orvo::server {

namespace {

agent::SessionManager* session_manager(const AppState& state) {
    if (!state.runner) return nullptr;
    return state.runner->services().sessions.get();
}

}  // namespace

types::Result<std::optional<db::Chat>> current_companion_chat(const AppState& state) {
    return db::get_latest_chat_for_user(*state.store, kCompanionOwner);
}

types::Result<db::Chat> create_companion(const AppState& state) {
    return db::create_companion_chat(*state.store, core::new_uuid_v4(), kCompanionOwner);
}

std::string companion_session_key(const db::Chat& chat) {
    if (chat.session_name && !chat.session_name->empty()) return *chat.session_name;
    return chat.id;
}

std::optional<std::string> session_chat_for_key(const AppState& state, const std::string& key) {
    auto* sessions = session_manager(state);
    if (!sessions) return std::nullopt;
    auto session_id = sessions->session_id_for_key(key);
    if (!session_id) return std::nullopt;
    auto chat_id = sessions->lookup_chat_id(*session_id);
    if (!chat_id || chat_id->empty()) return std::nullopt;
    return *chat_id;
}

std::string companion_message_chat(const AppState& state, const db::Chat& companion) {
    return session_chat_for_key(state, companion_session_key(companion)).value_or(companion.id);
}

types::Result<std::string> new_session_chat(const AppState& state, const std::string& session_id,
                                            std::optional<std::string_view> owner) {
    const db::Store& store = *state.store;
    auto session = db::get_session(store, session_id);
    if (!session) return std::unexpected(session.error());
    if (!*session) return std::unexpected(types::CoreError::not_found());

    const std::string chat_id = core::new_uuid_v4();
    auto chat = db::create_chat(store, chat_id, (*session)->name.value_or(""), "New Chat", owner);
    if (!chat) return std::unexpected(chat.error());
    if (auto r = db::set_session_active_chat_id(store, session_id, chat_id); !r) return std::unexpected(r.error());
    if (auto r = db::reset_session_conversation(store, session_id); !r) return std::unexpected(r.error());
    if (auto r = db::update_session_summary(store, session_id, ""); !r) return std::unexpected(r.error());
    if (auto* sessions = session_manager(state)) sessions->remember_chat_id(session_id, chat_id);
    return chat_id;
}

}  // namespace orvo::server
