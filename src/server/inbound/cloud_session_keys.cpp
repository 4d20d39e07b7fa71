#include "server/inbound/cloud_session_keys.h"

#include "core/log.h"
#include "db/chat_queries.h"
#include "db/store.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

std::string agent_fallback(std::string_view agent_id) {
    return agent_id.empty() ? std::string("web") : "agent:" + std::string(agent_id) + ":web";
}

}  // namespace

std::string resolve_agent_session_key(const db::Store& store, std::string_view agent_id) {
    auto conn = db::get_conn(store);
    if (!conn) return agent_fallback(agent_id);
    // A prefix test rather than LIKE: "_" and "%" in an agent id match only themselves.
    const std::string prefix = "agent:" + std::string(agent_id) + ":";
    auto row = db::query_chat_row(**conn,
                                  "SELECT * FROM chats WHERE substr(session_name, 1, length(?1)) = ?1 "
                                  "ORDER BY COALESCE((SELECT MAX(m.created_at) FROM chat_messages m "
                                  "WHERE m.chat_id = chats.id), updated_at) DESC LIMIT 1",
                                  {prefix});
    if (!row || !*row) return agent_fallback(agent_id);
    const auto& chat = **row;
    std::string key = chat.session_name && !chat.session_name->empty() ? *chat.session_name : agent_fallback(agent_id);
    log().debug("resolved agent session key for OrvoAI unification",
                {{"session_key", key}, {"agent_id", std::string(agent_id)}});
    return key;
}

std::string resolve_companion_session_key(const db::Store& store) {
    auto chat = db::get_latest_chat_for_user(store, "companion-default");
    if (!chat || !*chat) return "web";
    std::string key = (*chat)->session_name ? *(*chat)->session_name : (*chat)->id;
    log().debug("resolved companion session key for OrvoAI unification", {{"session_key", key}});
    return key;
}

}  // namespace orvo::server
