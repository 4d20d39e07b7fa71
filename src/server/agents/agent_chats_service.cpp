#include "server/agents/agent_chats_service.h"

#include "agent/sessions/session_manager.h"
#include "core/log.h"
#include "core/uuid.h"
#include "db/session_queries.h"
#include "server/chat/chat_enrich.h"
#include "server/chat/chat_service.h"
#include "server/chat/mention_delegation.h"

namespace orvo::server {

using types::CoreError;
using types::Result;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::agents");
    return l;
}

std::string prefix_of(const std::string& agent_id) { return "agent:" + agent_id + ":"; }

// The most messages an activation shows.
constexpr std::size_t kShownMessages = 12'000;

}  // namespace

AgentChatList AgentChatsService::list(const std::string& agent_id) const {
    AgentChatList out;
    const std::string prefix = prefix_of(agent_id);
    const std::string web_key = agent_session_key(agent_id, "web");
    if (auto session = find_session_id(sessions_.get(), store_.get(), web_key)) {
        if (auto sessions = sessions_) {
            if (auto chat = sessions->lookup_chat_id(*session)) out.active_chat_id = *chat;
        } else {
            out.active_chat_id = db::session_chat_id_or_default(*store_, *session);
        }
    }
    auto rows = db::list_chats_by_session_prefix(*store_, prefix);
    if (!rows) {
        log().warn("failed to list agent chats", {{"agent", agent_id}, {"error", rows.error().to_string()}});
        return out;
    }
    if (rows->empty()) {
        // A conversation from before chats had rows: its messages carry the
        // web session's chat id (or the web key itself).
        const std::string legacy = out.active_chat_id.empty() ? web_key : out.active_chat_id;
        auto n = db::count_chat_messages(*store_, legacy);
        if (n && *n > 0) {
            // Two listings adopting at once: the second insert changes nothing
            // and both list the adopted chat.
            auto made = db::create_chat_if_absent(*store_, legacy, web_key, "Chat 1");
            if (!made) {
                log().warn("failed to adopt legacy agent chat", {{"agent", agent_id}, {"error", made.error().to_string()}});
            }
            rows = db::list_chats_by_session_prefix(*store_, prefix);
            if (!rows) {
                log().warn("failed to list agent chats", {{"agent", agent_id}, {"error", rows.error().to_string()}});
                return out;
            }
            // The adopting listing shows what it counted: the user and
            // assistant messages (tool rows are not messages a reader
            // sees), and no preview.
            if (made && *made) {
                for (auto& row : *rows) {
                    if (row.chat.id != legacy) continue;
                    row.msg_count = *n;
                    row.last_content.clear();
                }
            }
        } else if (!n) {
            log().warn("failed to count legacy agent messages", {{"agent", agent_id}, {"error", n.error().to_string()}});
        }
    }
    out.chats = std::move(*rows);
    return out;
}

Result<NewAgentChat> AgentChatsService::create(const std::string& agent_id) const {
    const std::string id = core::new_uuid_v4();
    const std::string key = prefix_of(agent_id) + "thread:" + id;
    if (auto sessions = sessions_) {
        if (auto s = sessions->get_or_create(key, ""); !s) return std::unexpected(s.error());
    }
    auto chat = db::create_chat(*store_, id, key, "New Chat", std::nullopt);
    if (!chat) return std::unexpected(chat.error());
    return NewAgentChat{std::move(*chat), key};
}

Result<ActivatedAgentChat> AgentChatsService::activate(const std::string& agent_id, const std::string& chat_id) const {
    const std::string web_key = agent_session_key(agent_id, "web");
    auto session = find_session_id(sessions_.get(), store_.get(), web_key);
    if (!session) return std::unexpected(session.error());
    // Only a chat of this agent may take the web session's messages.
    auto chat = db::get_chat(*store_, chat_id);
    if (!chat) return std::unexpected(chat.error());
    if (!*chat || !(**chat).session_name || !(**chat).session_name->starts_with(prefix_of(agent_id))) {
        return std::unexpected(CoreError::not_found());
    }
    if (auto r = db::set_session_active_chat_id(*store_, *session, chat_id); !r) {
        return std::unexpected(r.error());
    }
    if (auto sessions = sessions_) sessions->remember_chat_id(*session, chat_id);
    ActivatedAgentChat out;
    out.session_key = web_key;
    if (auto messages = db::get_chat_messages(*store_, chat_id)) {
        if (messages->size() > kShownMessages) {
            messages->erase(messages->begin(), messages->end() - static_cast<std::ptrdiff_t>(kShownMessages));
        }
        out.messages = std::move(*messages);
    }
    prepare_messages_for_display(out.messages);
    auto total = db::count_chat_messages(*store_, chat_id);
    out.total = total ? *total : static_cast<std::int64_t>(out.messages.size());
    return out;
}

}  // namespace orvo::server
