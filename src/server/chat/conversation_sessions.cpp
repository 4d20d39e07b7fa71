#include "server/chat/conversation_sessions.h"

#include <memory>
#include <optional>
#include <string_view>

#include "agent/runner.h"
#include "agent/session_manager.h"
#include "core/uuid.h"
#include "db/chat_queries.h"
#include "db/session_queries.h"
#include "server/app_state.h"

namespace orvo::server {
namespace {

using types::CoreError;

std::shared_ptr<agent::SessionManager> session_manager(const AppState& state) {
    return state.runner ? state.runner->services().sessions : nullptr;
}

}  // namespace

types::Result<std::string> find_session_id(const AppState& state, const std::string& session_key) {
    if (auto sessions = session_manager(state)) return sessions->session_id_for_key(session_key);
    if (!state.store) return std::unexpected(CoreError::not_found());
    auto row = db::get_session_by_name(*state.store, session_key);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(CoreError::not_found());
    return (*row)->id;
}

types::Result<std::string> start_new_session_chat(const AppState& state, const std::string& session_id) {
    if (!state.store) return std::unexpected(CoreError::not_found());
    auto session = db::get_session(*state.store, session_id);
    if (!session) return std::unexpected(session.error());
    if (!*session) return std::unexpected(CoreError::not_found());
    std::optional<std::string_view> user_id;
    if ((*session)->scope == "user" && (*session)->scope_id && !(*session)->scope_id->empty()) {
        user_id = *(*session)->scope_id;
    }
    auto chat_id = core::new_uuid_v4();
    if (auto made = db::create_chat(*state.store, chat_id, (*session)->name.value_or(""), "New Chat", user_id); !made) {
        return std::unexpected(made.error());
    }
    if (auto set = db::set_session_active_chat_id(*state.store, session_id, chat_id); !set) {
        return std::unexpected(set.error());
    }
    if (auto reset = db::reset_session_conversation(*state.store, session_id); !reset) {
        return std::unexpected(reset.error());
    }
    // The runner keeps each session's chat in memory: point it at the new one.
    if (auto sessions = session_manager(state)) sessions->remember_chat_id(session_id, chat_id);
    return chat_id;
}

}  // namespace orvo::server
